#pragma once

#include <optional>
#include <string>

// The rules for whose link may be followed, where it may lead, which hard
// links and which files of a folder others write may be used: decided
// here once, on plain facts that each system's walk gathers from its own
// calls, with the words a refusal says. Each function gives why the step
// is refused, in plain words after the name ("a link of user 65534 in a
// folder of root is not followed"), or nothing when it is not.
namespace varnock::owner_rules {

// An account, as the rules weigh it: `key` tells accounts apart (a user
// ID, a SID as text), `words` names it in a refusal ("root", "user 65534",
// "user BOARD\sysop"). An account without a key, as on a file system that
// keeps no owners, is the same as no account, itself included.
struct Account {
  std::string key;
  std::string words;
};

bool same_account(const Account& a, const Account& b);

// What the rules weigh of the folder that holds a name.
struct FolderFacts {
  Account owner;
  // An account other than its owner may make, remove or rename names in it.
  bool others_may_write = false;
  // Others may write it, and a file there counts only by its owner: a
  // sticky folder on POSIX; on Windows, which has no sticky bit, any
  // folder others may write.
  bool takes_uploads = false;
};

// What they weigh of a link or file the walk meets.
struct EntryFacts {
  Account owner;
  bool owner_is_running_user = false;
  bool is_link = false;
  unsigned hard_links = 1;
};

// The owner of the first link the walk followed that is not the running
// user's; none while it has followed none.
using ForeignLinkOwner = std::optional<Account>;

// The one answer for whatever a link not the running user's leads to when
// that is not a regular file of the link's owner: none, a folder, a FIFO,
// another account's file, a link of someone else's, a way that goes
// nowhere. It names the link's owner only, so that what a run refuses
// tells that account nothing of the files and folders it may not see.
std::string stranger_link_refusal(const Account& link_owner);

// A link or file with other names besides this one is used only when it
// belongs to the folder's owner and no one else may write the folder: a
// hard link shows no one who made it, and where nothing stops it anyone
// who may write a folder can link any file into it.
std::string hard_link_refusal(const EntryFacts& entry, const FolderFacts& folder);

// A link is followed only when it belongs to the running user or to the
// owner of the folder that holds it (anyone else's link would steer the
// run to a file of their choosing); after a link not the running user's,
// only through links of that same owner or the running user; and only
// when hard_link_refusal has nothing against it.
std::string link_refusal(const EntryFacts& link, const FolderFacts& folder,
                         const ForeignLinkOwner& foreign_link_owner);

// The file a walk ends at is used only when it belongs to the owner of
// the foreign link that led there, if any (so a board's own link can't
// name root's files); in a folder that takes uploads, only when it belongs
// to the running user or to the folder's owner (an uploader's files.bbs
// beside the sysop's FILES.BBS is no listing); and only when
// hard_link_refusal has nothing against it.
std::string file_refusal(const EntryFacts& file, const FolderFacts& folder,
                         const ForeignLinkOwner& foreign_link_owner);

// No file is made through a link not the running user's: it would make a
// file anywhere its owner likes.
std::string creation_refusal(const ForeignLinkOwner& foreign_link_owner);

}  // namespace varnock::owner_rules
