#include "platform/win32_path.h"

#include <algorithm>
#include <initializer_list>

namespace varnock {
namespace {

// This prefix and the next two must stay equally long (four characters): absolute_route cuts
// whichever one matched by the size of this one.
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLinkPrefix = L"\\??\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kShareInLongForm = L"UNC\\";

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool starts_with_drive(std::wstring_view path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// The route of "server\share\rest": the share is its root.
std::optional<Route> share_route(std::wstring_view rest) {
  std::vector<std::wstring> parts = parts_of(rest);
  if (parts.size() < 2) return std::nullopt;
  // The root is rebuilt with backslashes and a closing one, so "server/share/x" gives
  // "\\server\share\" and the name "x".
  Route route{L"\\\\" + parts[0] + L"\\" + parts[1] + L"\\", {}};
  for (std::size_t i = 2; i < parts.size(); ++i) route.step(parts[i]);
  return route;
}

bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    // Folds only A to Z, so the result doesn't depend on a locale.
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    if (lower(text[i]) != lower(start[i])) return false;
  }
  return true;
}

// The kind of what follows a device prefix ("\??\", "\\?\", "\\.\"):
// a drive or volume with a path on it, a share, a pipe, a mailslot, or a
// device (a drive or volume without a path on it is the raw volume).
LinkTargetKind kind_after_device_prefix(std::wstring_view rest) {
  if (starts_with_drive(rest)) {
    return rest.size() > 2 && is_separator(rest[2]) ? LinkTargetKind::kLocal
                                                    : LinkTargetKind::kDevice;
  }
  if (starts_with_ignoring_case(rest, L"Volume{")) {
    // In "Volume{1234}" the brace is the last character, so it is the raw volume; "Volume{1234}\"
    // already has a path on it.
    const std::size_t end = rest.find(L'}');
    return end != std::wstring_view::npos && end + 1 < rest.size() && is_separator(rest[end + 1])
               ? LinkTargetKind::kLocal
               : LinkTargetKind::kDevice;
  }
  if (starts_with_ignoring_case(rest, L"UNC\\")) return LinkTargetKind::kShare;
  if (starts_with_ignoring_case(rest, L"pipe\\")) return LinkTargetKind::kPipe;
  if (starts_with_ignoring_case(rest, L"mailslot\\")) return LinkTargetKind::kMailslot;
  return LinkTargetKind::kDevice;
}

Route route_below(std::wstring root, std::wstring_view rest) {
  Route route{std::move(root), {}};
  for (const std::wstring& part : parts_of(rest)) route.step(part);
  return route;
}

}  // namespace

Route Route::parent() const {
  Route up = *this;
  if (!up.parts.empty()) up.parts.pop_back();
  return up;
}

void Route::step(std::wstring_view part) {
  if (part.empty() || part == L".") return;
  if (part == L"..") {
    // At the root there is nothing to drop, so "C:\..\..\bbs" still ends up as "C:\bbs".
    if (!parts.empty()) parts.pop_back();
    return;
  }
  parts.emplace_back(part);
}

std::vector<std::wstring> parts_of(std::wstring_view path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  // Runs one past the end so that the last name is closed without a separator after it. In "a//b"
  // the second slash finds i equal to start and adds nothing.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::optional<Route> absolute_route(std::wstring_view path) {
  // Must come before the test for two leading separators, or "\\?\C:\x" would be taken for share
  // "C:" on server "?".
  if (path.starts_with(kLongPrefix) || path.starts_with(kLinkPrefix) ||
      path.starts_with(kDevicePrefix)) {
    std::wstring_view rest = path.substr(kLongPrefix.size());
    if (starts_with_ignoring_case(rest, kShareInLongForm)) {
      return share_route(rest.substr(kShareInLongForm.size()));
    }
    if (starts_with_drive(rest)) {
      return route_below(std::wstring(rest.substr(0, 2)) + L"\\", rest.substr(2));
    }
    // A volume by its name: only the long form reaches it.
    std::vector<std::wstring> parts = parts_of(rest);
    if (parts.empty()) return std::nullopt;
    // For "Volume{1234}\lists" the name takes 12 characters, so the rest starts at 13. Without a
    // separator after the name, 13 would lie past the end and substr would throw, hence the min.
    return route_below(std::wstring(kLongPrefix) + parts[0] + L"\\",
                       rest.substr(std::min(rest.size(), parts[0].size() + 1)));
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    return share_route(path.substr(2));
  }
  // "C:x" depends on the drive's current folder, so without the separator it is not absolute.
  if (starts_with_drive(path) && path.size() >= 3 && is_separator(path[2])) {
    return route_below(std::wstring(path.substr(0, 2)) + L"\\", path.substr(2));
  }
  return std::nullopt;
}

bool is_on_share(const Route& route) {
  // A volume root "\\?\Volume{...}\" also starts with two separators; the third character tells it
  // from a server name.
  return route.root.size() > 2 && is_separator(route.root[0]) && is_separator(route.root[1]) &&
         route.root[2] != L'?' && route.root[2] != L'.';
}

std::wstring nt_path(const Route& route) {
  std::wstring path(kLinkPrefix);
  if (route.root.starts_with(kLongPrefix)) {
    path += route.root.substr(kLongPrefix.size());
  } else if (is_on_share(route)) {
    path += std::wstring(kShareInLongForm) + route.root.substr(2);
  } else {
    path += route.root;
  }
  for (std::size_t i = 0; i < route.parts.size(); ++i) {
    // The root already ends in a backslash, so the first name gets none before it.
    if (i > 0) path += L'\\';
    path += route.parts[i];
  }
  return path;
}

LinkTargetKind kind_of_link_target(std::wstring_view target, bool relative) {
  // Comes first because the flag outweighs the text: a relative "\lists" would otherwise count as
  // a device.
  if (relative) return LinkTargetKind::kRelative;
  // These go before the share test, which "\\?\" and "\\.\" would also pass.
  for (const std::wstring_view prefix : {kLinkPrefix, kLongPrefix, kDevicePrefix}) {
    if (target.starts_with(prefix)) return kind_after_device_prefix(target.substr(prefix.size()));
  }
  if (target.size() >= 2 && is_separator(target[0]) && is_separator(target[1])) {
    return LinkTargetKind::kShare;
  }
  if (starts_with_drive(target)) {
    return target.size() > 2 && is_separator(target[2]) ? LinkTargetKind::kLocal
                                                        : LinkTargetKind::kUnknown;
  }
  // Any other name from the root of the system's object space
  // ("\Device\NamedPipe\x", "\GLOBAL??\NUL") is a device's.
  if (!target.empty() && is_separator(target[0])) return LinkTargetKind::kDevice;
  return LinkTargetKind::kUnknown;
}

bool route_to_target(Route& route, std::deque<std::wstring>& pending, std::wstring_view target,
                     bool relative) {
  // The last name is the link itself, so a relative target starts from the folder holding it.
  Route from = route.parent();
  std::vector<std::wstring> parts = parts_of(target);
  if (!relative) {
    std::optional<Route> root = absolute_route(target);
    // Returns before anything is changed, so on failure the caller's route and pending names are
    // as they were.
    if (!root) return false;
    // These names have had "." and ".." settled by absolute_route, while those of a relative
    // target keep them for the caller to step through.
    parts = std::move(root->parts);
    from = Route{std::move(root->root), {}};
  } else if (!target.empty() && is_separator(target[0])) {
    from.parts.clear();
  }
  route = std::move(from);
  // With "rest" pending, target "lists\dos.bbs" leaves "lists", "dos.bbs", "rest".
  pending.insert(pending.begin(), parts.begin(), parts.end());
  return true;
}

}  // namespace varnock
