// A fresh directory under the system's temporary directory for one test, removed with all it
// holds when the test ends.

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace jex {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes a file of the given bytes (directories made as needed) and returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  std::string write(const std::string& name, const std::vector<uint8_t>& content) const;
  // The names in the directory, sorted; hidden ones included.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file, empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace jex
