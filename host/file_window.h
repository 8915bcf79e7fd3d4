// A part of an open file seen as a file of its own: the archive inside a self-extracting
// installer. Offsets are counted from the part's first byte and its length is the part's, so
// that everything above reads the archive as it would read a .JEX file.

#pragma once

#include <cstdint>
#include <memory>

#include "host/stream.h"

namespace jex {

// Read-only: writes fail, as on a file opened for reading.
class FileWindow : public FileHandle {
 public:
  // The part of file from start, length bytes of it. The file is positioned at start.
  FileWindow(std::unique_ptr<FileHandle> file, uint64_t start, uint64_t length);

  long read(uint8_t* data, size_t size) override;
  long read_at(uint64_t offset, uint8_t* data, size_t size) override;
  // A window on the file's duplicate, for read_at: it is not positioned, since positioning it
  // would move this window's file too (FileHandle::duplicate).
  std::unique_ptr<FileHandle> duplicate() override;
  long write(const uint8_t* data, size_t size) override;
  int seek(uint32_t offset) override;
  int64_t length() override { return static_cast<int64_t>(length_); }
  int get_time(FileStamp& stamp) override { return file_->get_time(stamp); }
  int set_time(const FileStamp& stamp) override { return file_->set_time(stamp); }
  int close() override { return file_->close(); }

  // The whole file and where the part begins in it, for a host that copies from the file
  // inside the system (FileHandle::copy_from).
  FileHandle& whole_file() { return *file_; }
  uint64_t start() const { return start_; }

 private:
  struct Unpositioned {};
  FileWindow(std::unique_ptr<FileHandle> file, uint64_t start, uint64_t length, Unpositioned)
      : file_(std::move(file)), start_(start), length_(length) {}

  std::unique_ptr<FileHandle> file_;
  uint64_t start_;
  uint64_t length_;
  uint64_t position_ = 0;  // in the part
  bool positioned_ = false;  // the file stands at start_ + position_
};

}  // namespace jex
