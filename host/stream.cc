// Buffered file streams. A stream either reads or writes; the byte paths of the other direction
// always take the slow branch and fail there, so the fast paths need no mode test.

#include "host/stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "host/file_window.h"

namespace jex {

std::unique_ptr<uint8_t[]> StreamHome::allocate_buffer(size_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
}

Stream::Stream(StreamHome& home, std::unique_ptr<FileHandle> handle, bool writing)
    : home_(home), handle_(std::move(handle)), writing_(writing) {
  home_.register_stream(this);
}

Stream::~Stream() {
  if (handle_) close();
}

int Stream::set_buffer(int size) {
  if (size > STREAM_MAX_BUFFER || size < 0) return -1;
  if (writing_ && flush() != 0) return -1;
  // What was read ahead is given up; the file position follows the last byte returned.
  if (!writing_ && read_pos_ < read_end_) {
    buffer_start_ += read_pos_;
    as_source_.behind = false;
    if (handle_->seek(static_cast<uint32_t>(buffer_start_)) != 0) return -1;
  } else {
    buffer_start_ += read_end_;
  }
  read_pos_ = read_end_ = 0;
  owned_.reset();
  buffer_ = &single_;
  capacity_ = 0;
  write_limit_ = 0;
  std::unique_ptr<uint8_t[]> block = home_.allocate_buffer(static_cast<size_t>(size));
  if (!block) return -1;
  owned_ = std::move(block);
  buffer_ = owned_.get();
  capacity_ = size;
  if (writing_) write_limit_ = static_cast<size_t>(size);
  return 0;
}

int Stream::refill_and_get() {
  if (writing_ || !handle_ || !catch_up()) return -1;
  buffer_start_ += read_end_;
  read_pos_ = read_end_ = 0;
  const size_t want = capacity_ > 0 ? static_cast<size_t>(capacity_) : 1;
  const long got = handle_->read(buffer_, want);
  if (got <= 0) return -1;
  read_end_ = static_cast<size_t>(got);
  return buffer_[read_pos_++];
}

int Stream::flush() {
  if (copy_.source != nullptr) return flush_copy();
  if (!writing_) return 0;
  write_limit_ = static_cast<size_t>(capacity_);  // a block shortened by settle() ends here
  if (write_pos_ == 0) return 0;
  const size_t pending = write_pos_;
  const long wrote = handle_->write(buffer_, pending);
  write_pos_ = 0;
  if (wrote > 0) written_ += static_cast<uint64_t>(wrote);
  if (wrote < 0 || static_cast<size_t>(wrote) != pending) {
    write_failed_ = true;
    return -1;
  }
  return 0;
}

int Stream::flush_and_put(int byte) {
  if (!writing_ || !handle_) return -1;
  const uint8_t one = static_cast<uint8_t>(byte);
  if (copy_.source != nullptr) {
    if (settle() != 0) return -1;
    if (write_pos_ < write_limit_) {
      buffer_[write_pos_++] = one;
      return one;
    }
  }
  if (capacity_ == 0) {
    if (handle_->write(&one, 1) != 1) {
      write_failed_ = true;
      return -1;
    }
    ++written_;
    return one;
  }
  const int flushed = flush();
  buffer_[write_pos_++] = one;
  return flushed == 0 ? one : -1;
}

size_t Stream::take_bytes(const uint8_t*& data, size_t size) {
  if (size == 0) return 0;
  if (read_pos_ == read_end_) {
    if (refill_and_get() < 0) return 0;
    read_pos_--;  // refill_and_get consumed one byte; it is handed out below
  }
  const size_t take = std::min(size, read_end_ - read_pos_);
  data = buffer_ + read_pos_;
  read_pos_ += take;
  return take;
}

int Stream::put_bytes(const uint8_t* data, size_t size) {
  if (reserved_ && write_pos_ == 0 && copy_.source == nullptr && size > 0) {
    const long wrote = handle_->write(data, size);
    if (wrote > 0) written_ += static_cast<uint64_t>(wrote);
    if (wrote < 0 || static_cast<size_t>(wrote) != size) {
      write_failed_ = true;
      return -1;
    }
    return 0;
  }
  while (size > 0) {
    if (write_pos_ < write_limit_) {
      const size_t take = std::min(size, write_limit_ - write_pos_);
      std::memcpy(buffer_ + write_pos_, data, take);
      write_pos_ += take;
      data += take;
      size -= take;
    } else {
      if (flush_and_put(*data) < 0) return -1;
      ++data;
      --size;
    }
  }
  return 0;
}

size_t Stream::read_block(void* data, size_t item_size, size_t item_count) {
  if (item_size == 0 || item_count == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(data);
  const size_t want = item_size * item_count;
  size_t done = 0;
  while (done < want) {
    if (read_pos_ == read_end_) {
      if (refill_and_get() < 0) break;
      read_pos_--;  // refill_and_get consumed one byte; give it back to the copy below
    }
    const size_t take = std::min(want - done, read_end_ - read_pos_);
    std::memcpy(out + done, buffer_ + read_pos_, take);
    read_pos_ += take;
    done += take;
  }
  return done / item_size;
}

void Stream::narrow(uint64_t start, uint64_t length) {
  assert(!writing_ && copy_.source == nullptr && as_source_.target == nullptr);
  if (!handle_) return;
  handle_ = std::make_unique<FileWindow>(std::move(handle_), start, length);
  read_pos_ = 0;
  read_end_ = 0;
  buffer_start_ = 0;
  as_source_ = CopySource{};
}

int Stream::seek(uint32_t offset) {
  if (!handle_) return -1;
  if (writing_ && flush() != 0) return -1;
  // An offset within what was read ahead is served from the buffer: every entry of an archive
  // is found by a seek, most often to the byte that follows the last one read, and reading the
  // buffer again would cost a whole buffer per entry. The file stays where the buffer ends, and
  // is repositioned there all the same, so that a file that cannot be positioned still fails.
  if (as_source_.behind && offset == buffer_start_ && read_end_ == 0) {
    // Just where a copy left off: the file is positioned when it is read next. Only a file
    // that copies by offset gets behind, and positioning it can't fail.
    read_pos_ = 0;
    return 0;
  }
  if (!writing_ && offset >= buffer_start_ && offset <= buffer_start_ + read_end_) {
    as_source_.behind = false;
    if (handle_->seek(static_cast<uint32_t>(buffer_start_ + read_end_)) != 0) return -1;
    read_pos_ = static_cast<size_t>(offset - buffer_start_);
    return 0;
  }
  as_source_.behind = false;
  if (handle_->seek(offset) != 0) return -1;
  buffer_start_ = offset;
  read_pos_ = read_end_ = 0;
  return 0;
}

uint32_t Stream::tell() const { return static_cast<uint32_t>(buffer_start_ + read_pos_); }

int64_t Stream::length() { return handle_ ? handle_->length() : -1; }

int Stream::get_time(FileStamp& stamp) { return handle_ ? handle_->get_time(stamp) : -1; }

void Stream::reserve(uint64_t size) {
  if (writing_ && handle_ && capacity_ > 0) reserved_ = handle_->reserve(size);
}

int Stream::set_time(const FileStamp& stamp) {
  if (!handle_) return -1;
  // The stamp must follow the last write, or the write would move it again.
  if (flush() != 0) return -1;
  return handle_->set_time(stamp);
}

int Stream::make_runnable() { return handle_ ? handle_->make_runnable() : -1; }

int Stream::close() {
  if (!handle_) return -1;
  // A stream that stands for bytes of this file writes them out while they can still be read.
  if (as_source_.target != nullptr) as_source_.target->flush_copy();
  int result = flush();
  if (handle_->close() != 0) result = -1;
  handle_.reset();
  owned_.reset();
  buffer_ = &single_;
  capacity_ = 0;
  read_pos_ = read_end_ = write_pos_ = write_limit_ = 0;
  home_.unregister_stream(this);
  return result;
}

}  // namespace jex
