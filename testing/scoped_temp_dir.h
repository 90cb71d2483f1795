#pragma once

#include <filesystem>
#include <string>

namespace varnock {

// A new empty directory, made the current one for as long as the object
// lives, as the program runs in the board's directory. Afterwards the
// previous current directory comes back and the new one goes, with all it
// holds.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The whole of file `name`, written or read as bytes.
void put_file(const std::string& name, const std::string& content);
std::string content_of(const std::string& name);

}  // namespace varnock
