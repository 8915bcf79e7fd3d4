// The packer's files on the system: the sources it reads, and the archive it writes.
//
// The archive appears complete or not at all: it is written under a temporary name in the
// target's own directory (so the final rename stays on one file system and is atomic) and
// renamed over the target by commit(). Until then an exception, a return or an interrupt
// (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break or a closed console on Windows) deletes the
// temporary file. jexpack_output.cc serves POSIX systems, jexpack_output_windows.cc Windows.

#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace jex {

// One regular file, held open and read in order: the size and time are those of the file that
// was opened (a directory or device in its place is refused), and so are the bytes, however
// the name changes meanwhile. Throws PackError naming the path.
class SourceFile {
 public:
  explicit SourceFile(const std::string& path);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  uint64_t size() const { return size_; }
  time_t mtime() const { return mtime_; }  // the file's modification time
  // The next count bytes; throws when the file ends before them (it shrank since it was opened).
  void read(uint8_t* to, size_t count);
  // Goes back to the start, to read the bytes again.
  void rewind();

 private:
  std::string path_;
  uint64_t size_ = 0;
  time_t mtime_ = 0;
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE
#else
  int fd_ = -1;
#endif
};

// A new file holding text, created exclusively: throws PackError when the file exists or can't
// be written, and leaves no part of it behind. mode: its POSIX permissions (0600 for a secret
// key); on Windows the file takes the permissions its directory hands down.
void write_new_file(const std::string& path, const std::string& text, unsigned mode);

#ifdef _WIN32
// The command line's arguments in UTF-8, the program's name first.
std::vector<std::string> command_line_utf8();
#endif

// The directory that holds the running jexpack program; empty when the system does not say.
std::string program_directory();

// A password: from the terminal without echo when standard input is one (the prompt on
// standard error), otherwise the next line of standard input.
std::string read_password(const std::string& prompt);

class AtomicFile {
 public:
  // Throws PackError when no file can be made beside path.
  explicit AtomicFile(const std::string& path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // deletes the temporary file unless committed

  void write_at(uint64_t offset, const uint8_t* data, size_t size);
  // Reads back what was written: the bytes read, fewer only at the end of the file.
  size_t read_at(uint64_t offset, uint8_t* data, size_t size);
  // Flushes the file to disk, gives it the usual permissions (0666 less the umask; 0777 less
  // it for a program) and renames it over the target.
  void commit(bool program = false);

  const std::string& temporary_path() const { return temp_path_; }

 private:
  void discard();

  std::string path_;
  std::string temp_path_;
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE; the header stays free of <windows.h>
#else
  int fd_ = -1;
#endif
};

}  // namespace jex
