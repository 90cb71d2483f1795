#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnock {

// A path as the Win32 file system is walked, one name at a time: a root
// that can't be a link, and the names below it. Windows takes "." and ".."
// in a path by its text, not by the folders it passes, and so does a route.
struct Route {
  std::wstring root;                // "C:\", "\\server\share\" or "\\?\Volume{...}\"
  std::vector<std::wstring> parts;  // none of them empty, "." or ".."

  // The route of the folder that holds the last name.
  Route parent() const;
  // One name further: "." stays where it is, ".." goes up, but never
  // above the root.
  void step(std::wstring_view part);
};

// The names of `path` in order, split at "\" and "/", empty ones left out.
std::vector<std::wstring> parts_of(std::wstring_view path);

// The route of an absolute path: a drive ("C:\x"), a share
// ("\\server\share\x") or either in the long form ("\\?\C:\x",
// "\\?\UNC\server\share\x"), also as the system keeps it in a link
// ("\??\C:\x", a volume "\??\Volume{...}\x"). None for a relative path.
std::optional<Route> absolute_route(std::wstring_view path);

// Takes a walk from the link that ends `route` to the link's `target`
// (`relative` to the link's folder, or absolute): `route` becomes where
// the target starts (the link's folder, the root of its drive for a
// target that starts with "\", or the target's own root), and the names
// of the target go before those still `pending`, so that each of them is
// walked, and checked, in its turn. False for an absolute target of no
// form a route knows.
bool route_to_target(Route& route, std::deque<std::wstring>& pending, std::wstring_view target,
                     bool relative);

// Whether the route is on a network share ("\\server\share\...").
bool is_on_share(const Route& route);

// The route's path as the system's own name of it ("\??\C:\x",
// "\??\UNC\server\share\x"), which no Win32 clean-up changes: a name
// ending in a dot or a blank stays as it is.
std::wstring nt_path(const Route& route);

// What a link's target text leads to, decided on the text alone, before
// anything is opened: a name relative to the link, a path on a local
// drive or volume, a network share, a named pipe or mailslot, or another
// device (NUL, COM1, a raw volume, anything of the system's object
// space such as "\??\GLOBALROOT\..."); kUnknown for no form a link can
// take.
enum class LinkTargetKind { kRelative, kLocal, kShare, kPipe, kMailslot, kDevice, kUnknown };
LinkTargetKind kind_of_link_target(std::wstring_view target, bool relative);

}  // namespace varnock
