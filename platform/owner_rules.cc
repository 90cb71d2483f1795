/*
 * Weighs plain facts about a link, a file and the folder that holds it, and answers with the words
 * of a refusal or an empty string. The checks for links and files compare owners first and end in
 * hard_link_refusal, so a wrong owner is reported before a surplus of names. No state is kept
 * here: the caller carries the foreign link's owner from one step of the walk to the next.
 */
#include "platform/owner_rules.h"

#include <string>

namespace varnock::owner_rules {

// Testing a.key alone is enough: once it is known to be non-empty, an empty b.key can't equal it.
bool same_account(const Account& a, const Account& b) { return !a.key.empty() && a.key == b.key; }

std::string stranger_link_refusal(const Account& link_owner) {
  return "a link of " + link_owner.words + " leads to no file of its owner's";
}

std::string hard_link_refusal(const EntryFacts& entry, const FolderFacts& folder) {
  if (entry.hard_links <= 1) return {};
  if (same_account(entry.owner, folder.owner) && !folder.others_may_write) return {};
  std::string why = entry.is_link ? "a link of " : "a file of ";
  why += entry.owner.words + " with " + std::to_string(entry.hard_links) +
         " hard links in a folder of " + folder.owner.words;
  if (folder.others_may_write) why += " that others may write";
  return why;
}

std::string link_refusal(const EntryFacts& link, const FolderFacts& folder,
                         const ForeignLinkOwner& foreign_link_owner) {
  if (!link.owner_is_running_user && !same_account(link.owner, folder.owner)) {
    return "a link of " + link.owner.words + " in a folder of " + folder.owner.words +
           " is not followed";
  }
  // A link that belongs to its own folder's owner passes the check above, yet may still differ
  // from the owner of the earlier link.
  if (foreign_link_owner && !link.owner_is_running_user &&
      !same_account(link.owner, *foreign_link_owner)) {
    return stranger_link_refusal(*foreign_link_owner);
  }
  return hard_link_refusal(link, folder);
}

std::string file_refusal(const EntryFacts& file, const FolderFacts& folder,
                         const ForeignLinkOwner& foreign_link_owner) {
  if (foreign_link_owner && !same_account(file.owner, *foreign_link_owner)) {
    return stranger_link_refusal(*foreign_link_owner);
  }
  if (folder.takes_uploads && !file.owner_is_running_user &&
      !same_account(file.owner, folder.owner)) {
    return "a file of " + file.owner.words + " in an upload folder of " + folder.owner.words;
  }
  return hard_link_refusal(file, folder);
}

std::string creation_refusal(const ForeignLinkOwner& foreign_link_owner) {
  if (!foreign_link_owner) return {};
  return stranger_link_refusal(*foreign_link_owner);
}

}  // namespace varnock::owner_rules
