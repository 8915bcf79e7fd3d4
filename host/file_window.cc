/*
 * Maps a byte range of an open file to offsets from 0 by adding start_ and cutting reads at
 * length_. Sequential reads use the file's own position, which seek sets and position_ follows;
 * read_at leaves position_ alone.
 */
#include "host/file_window.h"

#include <algorithm>
#include <limits>

namespace jex {

FileWindow::FileWindow(std::unique_ptr<FileHandle> file, uint64_t start, uint64_t length)
    : file_(std::move(file)), start_(start), length_(length) {
  // A failure here shows only later, as -1 from read.
  seek(0);
}

long FileWindow::read(uint8_t* data, size_t size) {
  if (!positioned_) return -1;
  // seek accepts offsets past the end; the inner min then gives 0 bytes instead of a wrapped
  // difference (length 100, position 150).
  size = static_cast<size_t>(std::min<uint64_t>(size, length_ - std::min(position_, length_)));
  if (size == 0) return 0;
  const long got = file_->read(data, size);
  if (got > 0) position_ += static_cast<uint64_t>(got);
  return got;
}

long FileWindow::read_at(uint64_t offset, uint8_t* data, size_t size) {
  if (offset >= length_) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, length_ - offset));
  return file_->read_at(start_ + offset, data, size);
}

std::unique_ptr<FileHandle> FileWindow::duplicate() {
  std::unique_ptr<FileHandle> copy = file_->duplicate();
  if (!copy) return nullptr;
  // On the copy, read fails until a seek succeeds.
  return std::unique_ptr<FileHandle>(new FileWindow(std::move(copy), start_, length_, Unpositioned{}));
}

long FileWindow::write(const uint8_t* /*data*/, size_t /*size*/) { return -1; }

int FileWindow::seek(uint32_t offset) {
  // The file's own seek reaches 4 GiB; a program with an archive beyond that is not made.
  positioned_ = start_ + offset <= std::numeric_limits<uint32_t>::max() &&
                file_->seek(static_cast<uint32_t>(start_ + offset)) == 0;
  if (!positioned_) return -1;
  position_ = offset;
  return 0;
}

}  // namespace jex
