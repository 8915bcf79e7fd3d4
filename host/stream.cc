// Buffered file streams. A stream either reads or writes; the byte paths of the other direction
// always take the slow branch and fail there, so the fast paths need no mode test.

#include "host/stream.h"

#include <algorithm>
#include <cstring>

#include "host/host.h"

namespace jex {

Stream::Stream(Host& host, std::unique_ptr<FileHandle> handle, bool writing)
    : host_(host), handle_(std::move(handle)), writing_(writing) {
  host_.register_stream(this);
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
    behind_ = false;
    if (handle_->seek(static_cast<uint32_t>(buffer_start_)) != 0) return -1;
  } else {
    buffer_start_ += read_end_;
  }
  read_pos_ = read_end_ = 0;
  owned_.reset();
  buffer_ = &single_;
  capacity_ = 0;
  write_limit_ = 0;
  std::unique_ptr<uint8_t[]> block = host_.allocate_buffer(static_cast<size_t>(size));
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
  if (copy_source_ != nullptr) return flush_copy();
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
  if (copy_source_ != nullptr) {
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
  if (reserved_ && write_pos_ == 0 && copy_source_ == nullptr && size > 0) {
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

namespace {
// With its space reserved a stream copies in large steps, as put_bytes hands such a stream's
// bytes straight to the file.
constexpr size_t RESERVED_STEP = 1 << 20;
}  // namespace

size_t Stream::room() const {
  if (!writing_ || !handle_ || write_failed_) return 0;
  if (copy_source_ != nullptr) {
    const size_t block = reserved_ ? RESERVED_STEP : static_cast<size_t>(capacity_);
    return block - copy_length_;
  }
  if (reserved_ && write_pos_ == 0) return 0;  // put_bytes would write them straight out
  return write_limit_ - write_pos_;
}

long Stream::put_from(Stream& source, size_t size) {
  // Copied by the system: a buffered stream with nothing of its own in the buffer, and bytes
  // that follow those it stands for already.
  const uint64_t at = source.tell();
  const int64_t length = source.length();
  bool copy = writing_ && handle_ && capacity_ > 0 && write_pos_ == 0 && !write_failed_ &&
              !source.writing_ && source.handle_ && !source.copy_refused_ && size > 0 &&
              length >= 0 && at + size <= static_cast<uint64_t>(length) &&
              ((copy_source_ == nullptr && write_limit_ == static_cast<size_t>(capacity_)) ||
               (copy_source_ == &source && copy_offset_ + copy_length_ == at));
  if (copy && !source.copy_probed_) {
    // Whether the host copies between files at all, asked once of each source.
    source.copy_probed_ = true;
    if (handle_->copy_from(*source.handle_, at, 0) != 0) source.copy_refused_ = true;
    copy = !source.copy_refused_;
  }
  if (!copy) {
    if (copy_source_ != nullptr && settle() != 0) return -1;
    const uint8_t* data = nullptr;
    const size_t got = source.take_bytes(data, size);
    if (got > 0 && put_bytes(data, got) != 0) return -1;
    return static_cast<long>(got);
  }
  // Taken from source: what it holds of them is passed over, and past that its file is moved
  // on before it is read again.
  if (source.read_pos_ + size <= source.read_end_) {
    source.read_pos_ += size;
  } else {
    source.buffer_start_ = at + size;
    source.read_pos_ = source.read_end_ = 0;
    source.behind_ = true;
  }
  if (copy_source_ == nullptr) {
    copy_source_ = &source;
    copy_offset_ = at;
    write_limit_ = 0;
    source.copy_target_ = this;
  }
  const size_t block = reserved_ ? RESERVED_STEP : static_cast<size_t>(capacity_);
  // As the buffer does: a full buffer is written out when the next byte comes.
  for (size_t left = size; left > 0;) {
    if (copy_length_ == block) {
      const uint64_t next = copy_offset_ + copy_length_;
      if (flush_copy(left) != 0) return -1;
      copy_source_ = &source;
      copy_offset_ = next;
      write_limit_ = 0;
      source.copy_target_ = this;
    }
    const size_t take = std::min(left, block - copy_length_);
    copy_length_ += take;
    left -= take;
  }
  return static_cast<long>(size);
}

int Stream::flush_copy(size_t lead) {
  Stream& source = *copy_source_;
  const uint64_t offset = copy_offset_ + ahead_;
  const size_t owed = copy_length_ - ahead_;
  const size_t block = reserved_ ? RESERVED_STEP : static_cast<size_t>(capacity_);
  const size_t to_boundary =
      static_cast<size_t>((COPY_ALIGNMENT - (written_ + owed) % COPY_ALIGNMENT) % COPY_ALIGNMENT);
  const size_t length = owed + std::min({lead, to_boundary, block});
  source.copy_target_ = nullptr;
  copy_source_ = nullptr;
  copy_length_ = 0;
  ahead_ = 0;
  write_limit_ = static_cast<size_t>(capacity_);
  if (!handle_ || !source.handle_) {
    write_failed_ = true;
    return -1;
  }
  long copied = handle_->copy_from(*source.handle_, offset, length);
  if (copied == FileHandle::COPY_UNSUPPORTED) {
    // Read and written after all, through this stream's buffer, and never tried again from
    // this source.
    source.copy_refused_ = true;
    source.behind_ = true;
    copied = 0;
    if (source.handle_->seek(static_cast<uint32_t>(offset)) != 0) {
      write_failed_ = true;
      return -1;
    }
    while (static_cast<size_t>(copied) < length) {
      const size_t piece =
          std::min(length - static_cast<size_t>(copied), static_cast<size_t>(capacity_));
      size_t got = 0;
      while (got < piece) {
        const long read = source.handle_->read(buffer_ + got, piece - got);
        if (read <= 0) break;
        got += static_cast<size_t>(read);
      }
      const long wrote = got > 0 ? handle_->write(buffer_, got) : 0;
      if (wrote > 0) copied += wrote;
      if (got < piece || wrote != static_cast<long>(got)) break;
    }
  }
  if (copied > 0) written_ += static_cast<uint64_t>(copied);
  // Only the bytes owed now must be there: the buffer would have been written out here with
  // them alone. The early ones that did not make it are owed, and tried, with the next block.
  if (copied < 0 || static_cast<size_t>(copied) < owed) {
    // A copy stops short on either side: a full disk, or a source that no longer gives the
    // bytes its length promised (a read error, an archive cut short under the run). The first
    // byte not copied tells which; the buffer holds nothing of this stream's own here.
    const uint64_t stopped = offset + static_cast<uint64_t>(std::max(copied, 0L));
    source.behind_ = true;
    const long read = source.handle_->seek(static_cast<uint32_t>(stopped)) == 0
                          ? source.handle_->read(buffer_, 1)
                          : -1;
    if (read != 1) source_failed_ = true;
    write_failed_ = true;
    return -1;
  }
  ahead_ = static_cast<size_t>(copied) - owed;
  return 0;
}

int Stream::settle() {
  // A full buffer is written out only when the next byte comes: up to there, the bytes a copy
  // stands for are read into the buffer instead, as take_bytes would have put them there.
  if (reserved_) return flush_copy();
  Stream& source = *copy_source_;
  // Bytes a copy wrote early are not held again, and the buffer is full that much sooner.
  const size_t length = copy_length_ - ahead_;
  source.copy_target_ = nullptr;
  copy_source_ = nullptr;
  copy_length_ = 0;
  write_limit_ = static_cast<size_t>(capacity_) - ahead_;
  source.behind_ = true;
  size_t got = 0;
  if (source.handle_ && source.handle_->seek(static_cast<uint32_t>(copy_offset_ + ahead_)) == 0) {
    while (got < length) {
      const long read = source.handle_->read(buffer_ + got, length - got);
      if (read <= 0) break;
      got += static_cast<size_t>(read);
    }
  }
  ahead_ = 0;
  write_pos_ = got;
  if (got < length) {  // there before, and not now: the bytes are lost as by a failed write
    source_failed_ = true;
    write_failed_ = true;
    return -1;
  }
  return 0;
}

bool Stream::catch_up() {
  if (!behind_) return true;
  behind_ = false;
  return handle_->seek(static_cast<uint32_t>(buffer_start_ + read_end_)) == 0;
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

int Stream::seek(uint32_t offset) {
  if (!handle_) return -1;
  if (writing_ && flush() != 0) return -1;
  // An offset within what was read ahead is served from the buffer: every entry of an archive
  // is found by a seek, most often to the byte that follows the last one read, and reading the
  // buffer again would cost a whole buffer per entry. The file stays where the buffer ends, and
  // is repositioned there all the same, so that a file that cannot be positioned still fails.
  if (behind_ && offset == buffer_start_ && read_end_ == 0) {
    // Just where a copy left off: the file is positioned when it is read next. Only a file
    // that copies by offset gets behind, and positioning it can't fail.
    read_pos_ = 0;
    return 0;
  }
  if (!writing_ && offset >= buffer_start_ && offset <= buffer_start_ + read_end_) {
    behind_ = false;
    if (handle_->seek(static_cast<uint32_t>(buffer_start_ + read_end_)) != 0) return -1;
    read_pos_ = static_cast<size_t>(offset - buffer_start_);
    return 0;
  }
  behind_ = false;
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
  if (copy_target_ != nullptr) copy_target_->flush_copy();
  int result = flush();
  if (handle_->close() != 0) result = -1;
  handle_.reset();
  owned_.reset();
  buffer_ = &single_;
  capacity_ = 0;
  read_pos_ = read_end_ = write_pos_ = write_limit_ = 0;
  host_.unregister_stream(this);
  return result;
}

}  // namespace jex
