// Files on the Windows host: how a name is opened, and the open file itself.
//
// Only a file on a disk is opened: a directory, a device or a pipe at the name is refused
// before a byte moves. Writing never goes through a reparse point (a symbolic link or a
// junction) in the target: a name is created exclusively, or, when it is there already, opened
// as the reparse point itself and refused when it is one; a link is replaced as a whole instead
// (MoveFileExW), and followed only for reading and for the test whether the file it leads to
// may be written. A file with the read-only attribute is never written, replaced or deleted.
// Stamps are local time, through the shared DOS stamp rules, set with SetFileTime.

#pragma once

#include <cstdint>
#include <string>

#include "host/dos_stamp.h"
#include "host/host.h"

namespace jex::windows {

// Identifies a file across names: its volume and its index on the volume.
struct FileIdentity {
  uint32_t volume = 0;
  uint64_t index = 0;
  bool operator<(const FileIdentity& other) const {
    return volume != other.volume ? volume < other.volume : index < other.index;
  }
};

struct OpenedFile {
  void* handle = nullptr;  // HANDLE; nullptr on failure
  int error = 0;           // the host error number on failure
  bool created = false;    // the file was made by this open
  FileIdentity identity;
};

// Opens the file at the full system path in the mode.
OpenedFile open_file_at(const std::wstring& path, OpenMode mode);

class WindowsFile : public FileHandle {
 public:
  WindowsFile(Host& host, void* handle, StampConverter& stamps)
      : host_(host), handle_(handle), stamps_(stamps) {}
  ~WindowsFile() override;

  long read(uint8_t* data, size_t size) override;
  long write(const uint8_t* data, size_t size) override;
  int seek(uint32_t offset) override;
  int64_t length() override;
  int get_time(FileStamp& stamp) override;
  int set_time(const FileStamp& stamp) override;
  int close() override;

 private:
  int fail();

  Host& host_;
  void* handle_;
  StampConverter& stamps_;
};

// Whether the file at the path (not what a link there leads to) has the read-only attribute.
bool is_read_only(const std::wstring& path);

}  // namespace jex::windows
