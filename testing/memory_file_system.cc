/*
 * Keeps files as strings in a map and answers file calls from them, so tests need no disk. Opening
 * or creating turns a name into a numbered handle, and later calls act on the file that handle
 * holds. Opens, creates, length changes, reads, writes and closes are recorded before a configured
 * fault takes effect, so a test also sees the attempts that failed.
 */
#include "testing/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace varnock {

// Follows one link only: a name that stands for another link is not resolved further.
std::string MemoryFileSystem::file_named(const std::string& name) const {
  const auto other = other_names.find(name);
  return other == other_names.end() ? name : other->second;
}

// An exact name, a link's included, wins over matches that ignore case, which are sought among the
// files alone. With README and Readme held, readme finds README, since capitals sort first.
std::optional<std::string> MemoryFileSystem::find_name(std::string_view name) const {
  if (files.count(std::string(name)) != 0 || other_names.count(std::string(name)) != 0) {
    return std::string(name);
  }
  // The map is in byte order, so the first match is the one the real
  // directory lookup prefers.
  for (const auto& [existing, content] : files) {
    if (equal_ignoring_ascii_case(existing, name)) return existing;
  }
  return std::nullopt;
}

// The handle keeps the name with its link resolved, while the result carries the name as opened.
// Numbers only go up, so a closed handle never comes to mean a later file.
OpenResult MemoryFileSystem::add_handle(const std::string& name, AccessMode mode) {
  if (handles_.size() >= max_open_files) return {FsFailure::kTooManyOpenFiles, {}, name, {}};
  const FileHandle handle = FileHandle::of(next_handle_++);
  handles_.emplace(handle, Handle{file_named(name), mode});
  return {FsFailure::kNone, handle, name, {}};
}

const MemoryFileSystem::Handle* MemoryFileSystem::handle_for(FileHandle handle) const {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

OpenResult MemoryFileSystem::open_existing(std::string_view name, AccessMode mode) {
  events.push_back((mode == AccessMode::kReadOnly ? "open-read " : "open-write ") +
                   std::string(name));
  // Looked up by the name as asked for, before any search, so a fault can be set for a file that
  // doesn't exist.
  if (const auto fault = open_fails.find(std::string(name)); fault != open_fails.end()) {
    return {fault->second, {}, std::string(name), {}};
  }
  const std::optional<std::string> found = find_name(name);
  if (!found) return {FsFailure::kNotFound, {}, std::string(name), {}};
  return add_handle(*found, mode);
}

OpenResult MemoryFileSystem::create_file(std::string_view name) {
  events.push_back("create " + std::string(name));
  if (create_fails) return {*create_fails, {}, std::string(name), {}};
  OpenResult opened = add_handle(std::string(name), AccessMode::kWriteOnly);
  // Emptied only once a handle is granted: a create refused for too many open files leaves the old
  // content.
  if (opened.failure == FsFailure::kNone) files[file_named(std::string(name))].clear();
  return opened;
}

FsFailure MemoryFileSystem::set_length(FileHandle handle, std::uint64_t length) {
  const Handle* open = handle_for(handle);
  if (open == nullptr) return FsFailure::kInvalidHandle;
  events.push_back("set-length " + open->name + " " + std::to_string(length));
  if (set_length_fails) return *set_length_fails;
  files[open->name].resize(length, '\0');
  return FsFailure::kNone;
}

IoResult MemoryFileSystem::read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                                   std::size_t size) {
  const Handle* open = handle_for(handle);
  if (open == nullptr || open->mode != AccessMode::kReadOnly) return {FsFailure::kInvalidHandle, 0};
  reads.push_back({open->name, offset, size});
  // Judged by the size asked for, not by what the file holds. With the limit at 100, 10 bytes from
  // offset 90 succeed and 11 fail.
  if (read_fails_from && offset + size > *read_fails_from) return {read_failure, 0};
  const std::string& content = files[open->name];
  // The end of the file is a success with no bytes; this also keeps the subtraction below from
  // wrapping.
  if (offset >= content.size()) return {FsFailure::kNone, 0};
  const std::size_t count = std::min<std::uint64_t>(size, content.size() - offset);
  std::memcpy(buffer, content.data() + offset, count);
  return {FsFailure::kNone, count};
}

IoResult MemoryFileSystem::write(FileHandle handle, std::string_view bytes) {
  const Handle* open = handle_for(handle);
  if (open == nullptr || open->mode != AccessMode::kWriteOnly) {
    return {FsFailure::kInvalidHandle, 0};
  }
  const std::size_t index = writes.size();
  writes.push_back({open->name, std::string(bytes)});
  std::string& content = files[open->name];
  // Comes before the space check, and the bytes taken here don't reduce space_left.
  if (write_fails_at && *write_fails_at == index) {
    const std::size_t taken = std::min(write_failure_takes, bytes.size());
    content.append(bytes.substr(0, taken));
    return {write_failure, taken};
  }
  std::size_t taken = bytes.size();
  // With 10 bytes left, a write of 4 leaves 6; a following write of 8 takes 6 and reports
  // kDiskFull.
  if (space_left) {
    taken = std::min<std::uint64_t>(taken, *space_left);
    *space_left -= taken;
  }
  content.append(bytes.substr(0, taken));
  if (taken < bytes.size()) return {FsFailure::kDiskFull, taken};
  return {FsFailure::kNone, taken};
}

// Numbers shift when a name is added ahead, so compare identities taken over the same set of
// names.
IdentityResult MemoryFileSystem::identity_of(FileHandle handle) {
  const Handle* open = handle_for(handle);
  if (open == nullptr) return {FsFailure::kInvalidHandle, {}};
  // The file's place among the names, which no other file shares.
  const auto file = files.find(open->name);
  return {FsFailure::kNone,
          {1, static_cast<std::uint64_t>(std::distance(files.begin(), file)) + 1, 0}};
}

bool MemoryFileSystem::hold_the_same_data(FileHandle a, FileHandle b) {
  const Handle* first = handle_for(a);
  const Handle* second = handle_for(b);
  if (first == nullptr || second == nullptr) return false;
  return same_data.count({first->name, second->name}) +
             same_data.count({second->name, first->name}) >
         0;
}

FsFailure MemoryFileSystem::close_checked(FileHandle handle) {
  const Handle* open = handle_for(handle);
  if (open == nullptr) return FsFailure::kNone;
  events.push_back("close " + open->name);
  const auto fault = close_fails.find(open->name);
  const FsFailure failure = fault == close_fails.end() ? FsFailure::kNone : fault->second;
  // The handle goes even when the close fails; the erase comes last because `open` points into the
  // map.
  handles_.erase(handle);
  return failure;
}

}  // namespace varnock
