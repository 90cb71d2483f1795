// Paths as the Win32 file system is walked: absolute paths in each form
// the system writes them (also inside a link), "." and ".." by their text.
#include "platform/win32_path.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace varnock {
namespace {

TEST(AbsoluteRouteTest, EveryFormOfAnAbsolutePathGivesItsRootAndNames) {
  const struct {
    const wchar_t* path;
    const wchar_t* root;
    std::vector<std::wstring> parts;
  } cases[] = {
      {L"C:\\BBS\\FILES", L"C:\\", {L"BBS", L"FILES"}},
      {L"c:/bbs//files/", L"c:\\", {L"bbs", L"files"}},
      {L"\\\\server\\share\\bbs", L"\\\\server\\share\\", {L"bbs"}},
      {L"\\\\?\\C:\\bbs", L"C:\\", {L"bbs"}},
      {L"\\\\?\\UNC\\server\\share\\bbs", L"\\\\server\\share\\", {L"bbs"}},
      {L"\\\\?\\unc\\server\\share\\bbs", L"\\\\server\\share\\", {L"bbs"}},
      {L"\\\\.\\UNC\\server\\share\\bbs", L"\\\\server\\share\\", {L"bbs"}},
      {L"\\\\.\\C:\\bbs", L"C:\\", {L"bbs"}},
      // As a link keeps its target.
      {L"\\??\\D:\\lists\\dos.bbs", L"D:\\", {L"lists", L"dos.bbs"}},
      {L"\\??\\Volume{1234}\\lists", L"\\\\?\\Volume{1234}\\", {L"lists"}},
      // "." and ".." by their text, never above the root.
      {L"C:\\bbs\\.\\old\\..\\files", L"C:\\", {L"bbs", L"files"}},
      {L"C:\\..\\..\\bbs", L"C:\\", {L"bbs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    const std::optional<Route> route = absolute_route(c.path);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->root, c.root);
    EXPECT_EQ(route->parts, c.parts);
  }
  for (const wchar_t* relative : {L"files.bbs", L"lists\\dos.bbs", L"..\\x", L"\\x", L"C:x"}) {
    EXPECT_FALSE(absolute_route(relative)) << testing::PrintToString(std::wstring(relative));
  }
}

TEST(RouteTest, ParentStopsAtTheRoot) {
  const Route route{L"C:\\", {L"bbs", L"files.bbs"}};
  EXPECT_EQ(route.parent().parts, std::vector<std::wstring>{L"bbs"});
  EXPECT_EQ(route.parent().parent().parts, std::vector<std::wstring>{});
  EXPECT_EQ(route.parent().parent().parent().parts, std::vector<std::wstring>{});
  EXPECT_EQ(route.parent().parent().root, L"C:\\");
}

// Every name of a link's target is walked after the link, from where the
// target starts, so a link or junction among its folders is checked too.
TEST(RouteToTargetTest, TheTargetsNamesAreWalkedFromWhereItStarts) {
  const struct {
    const char* what;
    const wchar_t* target;
    bool relative;
    const wchar_t* walk_from;
    std::vector<std::wstring> walked;
  } cases[] = {
      {"beside the link",
       L"lists\\dos.bbs",
       true,
       L"\\??\\C:\\bbs",
       {L"lists", L"dos.bbs", L"rest"}},
      {"up first",
       L"..\\lists\\dos.bbs",
       true,
       L"\\??\\C:\\bbs",
       {L"..", L"lists", L"dos.bbs", L"rest"}},
      {"from the drive's root",
       L"\\lists\\dos.bbs",
       true,
       L"\\??\\C:\\",
       {L"lists", L"dos.bbs", L"rest"}},
      {"absolute",
       L"\\??\\D:\\lists\\dos.bbs",
       false,
       L"\\??\\D:\\",
       {L"lists", L"dos.bbs", L"rest"}},
      {"a share",
       L"\\??\\UNC\\server\\share\\dos.bbs",
       false,
       L"\\??\\UNC\\server\\share\\",
       {L"dos.bbs", L"rest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Route route{L"C:\\", {L"bbs", L"files.bbs"}};  // the link
    std::deque<std::wstring> pending{L"rest"};
    ASSERT_TRUE(route_to_target(route, pending, c.target, c.relative));
    EXPECT_EQ(nt_path(route), c.walk_from);
    EXPECT_EQ(std::vector<std::wstring>(pending.begin(), pending.end()), c.walked);
  }
  Route route{L"C:\\", {L"files.bbs"}};
  std::deque<std::wstring> pending;
  EXPECT_FALSE(route_to_target(route, pending, L"no root", false));
}

// Where a link leads is decided on its target's text, before anything is
// opened: a pipe, a mailslot, a device or a share would be reached by the
// open itself (a pipe server or a remote host would meet the run's
// account), so each has a kind of its own, in every form a link can keep
// it.
TEST(KindOfLinkTargetTest, EachFormOfATargetGivesItsKind) {
  const struct {
    const wchar_t* target;
    bool relative;
    LinkTargetKind kind;
  } cases[] = {
      {L"lists\\dos.bbs", true, LinkTargetKind::kRelative},
      {L"..\\dos.bbs", true, LinkTargetKind::kRelative},
      {L"\\lists\\dos.bbs", true, LinkTargetKind::kRelative},
      {L"NUL", true, LinkTargetKind::kRelative},  // a file of the link's folder
      {L"\\??\\C:\\bbs\\dos.bbs", false, LinkTargetKind::kLocal},
      {L"\\??\\c:\\", false, LinkTargetKind::kLocal},
      {L"\\??\\Volume{1234}\\lists", false, LinkTargetKind::kLocal},
      {L"\\\\?\\C:\\bbs", false, LinkTargetKind::kLocal},
      {L"C:\\bbs\\dos.bbs", false, LinkTargetKind::kLocal},
      {L"\\??\\UNC\\host\\share\\dos.bbs", false, LinkTargetKind::kShare},
      {L"\\\\?\\UNC\\host\\share", false, LinkTargetKind::kShare},
      {L"\\\\host\\share\\dos.bbs", false, LinkTargetKind::kShare},
      {L"\\??\\pipe\\x", false, LinkTargetKind::kPipe},
      {L"\\\\.\\PIPE\\x", false, LinkTargetKind::kPipe},
      {L"\\??\\MailSlot\\x", false, LinkTargetKind::kMailslot},
      {L"\\\\.\\NUL", false, LinkTargetKind::kDevice},
      {L"\\??\\NUL", false, LinkTargetKind::kDevice},
      {L"\\??\\COM1", false, LinkTargetKind::kDevice},
      {L"\\??\\GLOBALROOT\\Device\\NamedPipe\\x", false, LinkTargetKind::kDevice},
      {L"\\??\\C:", false, LinkTargetKind::kDevice},  // the raw volume
      {L"\\??\\Volume{1234}", false, LinkTargetKind::kDevice},
      {L"\\??\\PhysicalDrive0", false, LinkTargetKind::kDevice},
      {L"\\Device\\NamedPipe\\x", false, LinkTargetKind::kDevice},
      {L"C:bbs", false, LinkTargetKind::kUnknown},
      {L"dos.bbs", false, LinkTargetKind::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.target)));
    EXPECT_EQ(kind_of_link_target(c.target, c.relative), c.kind);
  }
}

// The system's own name of a route keeps every name as it is, and tells
// a share from a drive.
TEST(NtPathTest, EachRootGetsTheSystemsForm) {
  EXPECT_EQ(nt_path({L"C:\\", {L"bbs", L"board."}}), L"\\??\\C:\\bbs\\board.");
  EXPECT_EQ(nt_path({L"C:\\", {}}), L"\\??\\C:\\");
  EXPECT_EQ(nt_path({L"\\\\server\\share\\", {L"bbs"}}), L"\\??\\UNC\\server\\share\\bbs");
  EXPECT_EQ(nt_path({L"\\\\?\\Volume{1234}\\", {L"bbs"}}), L"\\??\\Volume{1234}\\bbs");
  EXPECT_TRUE(is_on_share({L"\\\\server\\share\\", {}}));
  for (const wchar_t* share : {L"\\\\?\\unc\\server\\share\\bbs", L"\\\\.\\UNC\\server\\share"}) {
    EXPECT_TRUE(is_on_share(*absolute_route(share))) << testing::PrintToString(std::wstring(share));
  }
  EXPECT_FALSE(is_on_share({L"C:\\", {}}));
  EXPECT_FALSE(is_on_share({L"\\\\?\\Volume{1234}\\", {}}));
}

}  // namespace
}  // namespace varnock
