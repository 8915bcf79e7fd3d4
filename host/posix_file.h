// Files on the POSIX host: how a placed name is opened, and the open file itself.
//
// A name in the target is opened only as a regular file. Whatever else is there (a FIFO, a
// socket, a device, a directory) is refused before it is opened, so that nothing can make the
// installer wait in an open or read or write a device; the opening is non-blocking and checked
// again on the descriptor, so a swap of the name in between is refused too. A link at the name
// is followed for reading and for the test whether a file may be written (it is replaced, never
// written through); new files are created exclusively, never over anything that is there.

#pragma once

#include <sys/stat.h>

#include "host/dos_stamp.h"
#include "host/host.h"
#include "host/posix_paths.h"

namespace jex::posix {

// Opens the placed name: the descriptor, or -1 with the error (an errno value) in error. A
// file that nobody may write is read-only, as the DOS attribute would make it, even for the
// superuser, whom the system lets through: it is refused for writing (EACCES). info receives
// what fstat found on the descriptor.
int open_placed(const PlacedName& placed, OpenMode mode, struct stat& info, int& error);

// An open file. Writes go straight to the system, each as the stream hands it over, so that a
// full disk shows at the byte where the stream's buffer could not be written. Except when the
// file's space has been set aside (reserve): no write can then run out of room, and the
// stream's pieces are gathered into whole, aligned blocks, which the page cache takes in about
// half the time that it takes pieces that start and end inside pages.
class PosixFile : public FileHandle {
 public:
  PosixFile(Host& host, int fd, const struct stat& info, StampConverter& stamps)
      : host_(host), fd_(fd), info_(info), stamps_(stamps) {}
  ~PosixFile() override;

  long read(uint8_t* data, size_t size) override;
  long read_at(uint64_t offset, uint8_t* data, size_t size) override;
  std::unique_ptr<FileHandle> duplicate() override;
  long write(const uint8_t* data, size_t size) override;
  bool reserve(uint64_t size) override;
  long copy_from(FileHandle& source, uint64_t offset, size_t size) override;
  int seek(uint32_t offset) override;
  int64_t length() override;
  int get_time(FileStamp& stamp) override;
  int set_time(const FileStamp& stamp) override;
  int make_runnable() override;
  int close() override;

 private:
  long write_through(const uint8_t* data, size_t size);
  // Writes out what was gathered; false (the last error set) when not all of it went out.
  bool write_gathered();
  long fail();

  Host& host_;
  int fd_;
  struct stat info_;  // as opened: a file opened for reading answers its length and stamp so
  StampConverter& stamps_;
  off_t position_ = 0;  // of a file opened for reading, which only reads and seeks move
  off_t end_ = 0;       // bytes written, where the next write goes in a file made afresh
  std::unique_ptr<uint8_t[]> gathered_;  // set once the file's space is reserved
  size_t held_ = 0;                      // bytes gathered, not yet written
};

}  // namespace jex::posix
