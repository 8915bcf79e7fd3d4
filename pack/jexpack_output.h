// A file that appears complete or not at all: it is written under a temporary name in the
// target's own directory (so the final rename stays on one file system and is atomic) and
// renamed over the target by commit(). Until then an exception, a return or an interrupt
// (SIGINT, SIGTERM, SIGHUP) deletes the temporary file.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jex {

class AtomicFile {
 public:
  // Throws PackError when no file can be made beside path.
  explicit AtomicFile(const std::string& path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // deletes the temporary file unless committed

  void write_at(uint64_t offset, const uint8_t* data, size_t size);
  // Flushes the file to disk, gives it the usual permissions (0666 less the umask) and renames
  // it over the target.
  void commit();

  const std::string& temporary_path() const { return temp_path_; }

 private:
  void discard();

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
};

}  // namespace jex
