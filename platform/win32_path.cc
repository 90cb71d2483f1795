#include "platform/win32_path.h"

#include <algorithm>

namespace varnock {
namespace {

// MAX_PATH of <windows.h>: a path of 260 characters with its end.
constexpr std::size_t kLongestPlainPath = 259;

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLinkPrefix = L"\\??\\";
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
  Route route{L"\\\\" + parts[0] + L"\\" + parts[1] + L"\\", {}};
  for (std::size_t i = 2; i < parts.size(); ++i) route.step(parts[i]);
  return route;
}

Route route_below(std::wstring root, std::wstring_view rest) {
  Route route{std::move(root), {}};
  for (const std::wstring& part : parts_of(rest)) route.step(part);
  return route;
}

}  // namespace

std::wstring Route::path() const {
  std::wstring path = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path += L'\\';
    path += parts[i];
  }
  return long_path_form(std::move(path));
}

Route Route::parent() const {
  Route up = *this;
  if (!up.parts.empty()) up.parts.pop_back();
  return up;
}

void Route::step(std::wstring_view part) {
  if (part.empty() || part == L".") return;
  if (part == L"..") {
    if (!parts.empty()) parts.pop_back();
    return;
  }
  parts.emplace_back(part);
}

std::vector<std::wstring> parts_of(std::wstring_view path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::optional<Route> absolute_route(std::wstring_view path) {
  if (path.starts_with(kLongPrefix) || path.starts_with(kLinkPrefix)) {
    std::wstring_view rest = path.substr(kLongPrefix.size());
    if (rest.starts_with(kShareInLongForm)) {
      return share_route(rest.substr(kShareInLongForm.size()));
    }
    if (starts_with_drive(rest)) {
      return route_below(std::wstring(rest.substr(0, 2)) + L"\\", rest.substr(2));
    }
    // A volume by its name: only the long form reaches it.
    std::vector<std::wstring> parts = parts_of(rest);
    if (parts.empty()) return std::nullopt;
    return route_below(std::wstring(kLongPrefix) + parts[0] + L"\\",
                       rest.substr(std::min(rest.size(), parts[0].size() + 1)));
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    return share_route(path.substr(2));
  }
  if (starts_with_drive(path) && path.size() >= 3 && is_separator(path[2])) {
    return route_below(std::wstring(path.substr(0, 2)) + L"\\", path.substr(2));
  }
  return std::nullopt;
}

bool follow_link(Route& route, std::deque<std::wstring>& pending, std::wstring_view target,
                 bool relative) {
  Route from = route.parent();
  std::vector<std::wstring> parts = parts_of(target);
  if (!relative) {
    std::optional<Route> root = absolute_route(target);
    if (!root) return false;
    parts = std::move(root->parts);
    from = Route{std::move(root->root), {}};
  } else if (!target.empty() && is_separator(target[0])) {
    from.parts.clear();
  }
  route = std::move(from);
  pending.insert(pending.begin(), parts.begin(), parts.end());
  return true;
}

std::wstring long_path_form(std::wstring path) {
  if (path.size() <= kLongestPlainPath || path.starts_with(kLongPrefix)) return path;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    return std::wstring(kLongPrefix) + std::wstring(kShareInLongForm) + path.substr(2);
  }
  return std::wstring(kLongPrefix) + path;
}

}  // namespace varnock
