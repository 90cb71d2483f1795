// The rules for owners, on plain facts, with the words of each refusal:
// the same on every system, whose walks only gather the facts.
#include "platform/owner_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace varnock::owner_rules {
namespace {

const Account kRoot{"0", "root"};
const Account kSysop{"1000", "user 1000"};
const Account kUploader{"65534", "user 65534"};
// The empty key makes same_account false even when both sides are this account, while the words
// still appear in refusals.
const Account kNobodyKnows{"", "user S-1-0-0"};  // a file system that keeps no owners

const FolderFacts kSysopsFolder{kSysop, false, false};
// Differs from kUploadFolder in takes_uploads alone, so the uploader's file with one name passes
// here and is refused there.
const FolderFacts kSharedFolder{kSysop, true, false};  // others write, not sticky
const FolderFacts kUploadFolder{kSysop, true, true};
const FolderFacts kRootsFolder{kRoot, false, false};

// A run as root: root's own entries are the running user's.
EntryFacts link_of(const Account& owner, unsigned hard_links = 1) {
  // The fields are filled by position, so a reordering of EntryFacts must be matched here. Only
  // key "0" counts as the running user; the empty key of kNobodyKnows does not.
  return {owner, owner.key == kRoot.key, true, hard_links};
}
EntryFacts file_of(const Account& owner, unsigned hard_links = 1) {
  // The false is is_link, which the rules read only to choose between "a link of" and "a file of"
  // in a hard link refusal.
  return {owner, owner.key == kRoot.key, false, hard_links};
}

// The uploader's link in the uploader's own folder shows the order of the checks: 65534 equals the
// folder's key, so the first check lets it through, then 65534 against the earlier 1000 refuses
// it. The words name user 1000, the earlier link's owner, and not the uploader.
TEST(OwnerRulesTest, WhoseLinkIsFollowed) {
  const struct {
    const char* what;
    EntryFacts link;
    FolderFacts folder;
    // A row's {} leaves this empty, meaning no foreign link came before; an Account in its place
    // fills it.
    ForeignLinkOwner before;
    std::string refusal;
  } cases[] = {
      {"the running user's link", link_of(kRoot), kSysopsFolder, {}, ""},
      {"the folder owner's link", link_of(kSysop), kSysopsFolder, {}, ""},
      {"the folder owner's link where others write", link_of(kSysop), kUploadFolder, {}, ""},
      {"an uploader's link",
       link_of(kUploader),
       kSysopsFolder,
       {},
       "a link of user 65534 in a folder of user 1000 is not followed"},
      {"the sysop's link in root's folder",
       link_of(kSysop),
       kRootsFolder,
       {},
       "a link of user 1000 in a folder of root is not followed"},
      {"after the sysop's link, another of the sysop's", link_of(kSysop), kSysopsFolder, kSysop,
       ""},
      {"after the sysop's link, one of the running user's", link_of(kRoot), kSysopsFolder, kSysop,
       ""},
      {"after the sysop's link, the uploader's in the uploader's folder",
       link_of(kUploader),
       {kUploader, false, false},
       kSysop,
       "a link of user 1000 leads to no file of its owner's"},
      {"a link with two names of the folder's owner", link_of(kSysop, 2), kSysopsFolder, {}, ""},
      {"a link with two names where others write",
       link_of(kSysop, 2),
       kSharedFolder,
       {},
       "a link of user 1000 with 2 hard links in a folder of user 1000 that others may write"},
      {"a link of no known owner",
       link_of(kNobodyKnows),
       {kNobodyKnows, false, false},
       {},
       "a link of user S-1-0-0 in a folder of user S-1-0-0 is not followed"},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace is what tells which row failed. EXPECT_EQ lets
    // the remaining rows run after a failure.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(link_refusal(c.link, c.folder, c.before), c.refusal);
  }
}

// Root's file behind the sysop's link is refused although root is the running user: file_refusal
// compares 0 with 1000 and, unlike link_refusal, makes no exception for the running user there. On
// a drive without owners, one name passes because hard_link_refusal returns at a count of 1, while
// two names go on to same_account, which is false for two empty keys.
TEST(OwnerRulesTest, WhichFileAWalkMayEndAt) {
  const struct {
    const char* what;
    EntryFacts file;
    FolderFacts folder;
    // Set where a foreign link led to the file; it is compared with the file's owner before the
    // folder is looked at.
    ForeignLinkOwner link_owner;
    std::string refusal;
  } cases[] = {
      {"the sysop's file", file_of(kSysop), kSysopsFolder, {}, ""},
      {"another's file in the sysop's folder", file_of(kUploader), kSysopsFolder, {}, ""},
      {"the sysop's link to the sysop's file", file_of(kSysop), kSysopsFolder, kSysop, ""},
      {"the sysop's link to a root file", file_of(kRoot), kSysopsFolder, kSysop,
       "a link of user 1000 leads to no file of its owner's"},
      {"the sysop's link to another's file", file_of(kUploader), kSysopsFolder, kSysop,
       "a link of user 1000 leads to no file of its owner's"},
      {"the sysop's file in an upload folder", file_of(kSysop), kUploadFolder, {}, ""},
      {"the running user's file in an upload folder", file_of(kRoot), kUploadFolder, {}, ""},
      {"an uploader's file in an upload folder",
       file_of(kUploader),
       kUploadFolder,
       {},
       "a file of user 65534 in an upload folder of user 1000"},
      {"an uploader's file where others write, not sticky",
       file_of(kUploader),
       kSharedFolder,
       {},
       ""},
      {"a hard link of the sysop's", file_of(kSysop, 2), kSysopsFolder, {}, ""},
      {"a hard link of the running user's",
       file_of(kRoot, 2),
       kSysopsFolder,
       {},
       "a file of root with 2 hard links in a folder of user 1000"},
      {"a hard link of another's",
       file_of(kUploader, 3),
       kRootsFolder,
       {},
       "a file of user 65534 with 3 hard links in a folder of root"},
      {"a hard link of the sysop's where others write",
       file_of(kSysop, 2),
       kSharedFolder,
       {},
       "a file of user 1000 with 2 hard links in a folder of user 1000 that others may write"},
      {"a file of a drive that keeps no owners", file_of(kNobodyKnows), {}, {}, ""},
      {"a hard link on a drive that keeps no owners",
       file_of(kNobodyKnows, 2),
       {kNobodyKnows, false, false},
       {},
       "a file of user S-1-0-0 with 2 hard links in a folder of user S-1-0-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file_refusal(c.file, c.folder, c.link_owner), c.refusal);
  }
}

// Only the presence of a foreign owner decides here, as there is no file yet whose owner could be
// compared.
TEST(OwnerRulesTest, NothingIsMadeThroughALinkNotTheRunningUsers) {
  // The {} is an empty optional, so a walk that followed no link, or only the running user's, may
  // create the file.
  EXPECT_EQ(creation_refusal({}), "");
  EXPECT_EQ(creation_refusal(kSysop), "a link of user 1000 leads to no file of its owner's");
}

}  // namespace
}  // namespace varnock::owner_rules
