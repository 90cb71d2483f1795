#include "testing/scoped_temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace varnock {
namespace {

// A directory of a name nobody else has taken yet.
std::filesystem::path new_directory() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    std::filesystem::path candidate = base / ("varnock-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("no new temporary directory");
}

}  // namespace

ScopedTempDir::ScopedTempDir()
    : previous_(std::filesystem::current_path()), path_(new_directory()) {
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  // A file a test made read-only (on Windows, with the read-only
  // attribute) can't be removed until it may be written again. Links are
  // left as they are: through one, that would change what it points to.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    if (!entry.is_symlink(ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void put_file(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}

std::string content_of(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace varnock
