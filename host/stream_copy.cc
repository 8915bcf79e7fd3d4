// Copies between files: Stream::put_from and what it leaves pending. The stored entries of an
// installation are moved from the archive to their files here, and where the host can copy
// between two files inside the system (FileHandle::copy_from) the bytes never pass through
// memory. The console must not be able to tell: a copy is written out exactly where the buffer
// would have been, so a full disk shows at the same byte and the counters before it print.
//
// The state, in one place (Stream::PendingCopy on the writing stream, Stream::CopySource on the
// reading one):
// - put_from takes bytes of the source without reading them; the writing stream's buffer then
//   stands for them (copy_.source, copy_.offset, copy_.length), up to a buffer's worth, and the
//   source's reading position moves past them (it is behind: its file is positioned when it is
//   read next).
// - When the buffer would be written out (a full buffer and the next byte, a flush, a close), the
//   bytes it stands for are copied (flush_copy). The copy may run on with bytes that put_from
//   has already been given, to end on a COPY_ALIGNMENT boundary of the file written; those
//   bytes are `ahead` and still count for the next buffer, which is written out at the same
//   point as ever.
// - When bytes of the stream's own come while a copy is pending, the pending bytes are read into
//   the buffer after all (settle), as take_bytes would have put them there.
// - A host that cannot copy between two files says so once per source (probed, refused); the
//   bytes are then read and written through the buffer.

#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "host/stream.h"

namespace jex {

namespace {
// With its space reserved a stream copies in large steps, as put_bytes hands such a stream's
// bytes straight to the file.
constexpr size_t RESERVED_STEP = 1 << 20;
}  // namespace

size_t Stream::room() const {
  if (!writing_ || !handle_ || write_failed_) return 0;
  if (copy_.source != nullptr) {
    const size_t block = reserved_ ? RESERVED_STEP : static_cast<size_t>(capacity_);
    return block - copy_.length;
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
              !source.writing_ && source.handle_ && !source.as_source_.refused && size > 0 &&
              length >= 0 && at + size <= static_cast<uint64_t>(length) &&
              ((copy_.source == nullptr && write_limit_ == static_cast<size_t>(capacity_)) ||
               (copy_.source == &source && copy_.offset + copy_.length == at));
  if (copy && !source.as_source_.probed) {
    // Whether the host copies between files at all, asked once of each source.
    source.as_source_.probed = true;
    if (handle_->copy_from(*source.handle_, at, 0) != 0) source.as_source_.refused = true;
    copy = !source.as_source_.refused;
  }
  if (!copy) {
    if (copy_.source != nullptr && settle() != 0) return -1;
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
    source.as_source_.behind = true;
  }
  if (copy_.source == nullptr) {
    copy_.source = &source;
    copy_.offset = at;
    write_limit_ = 0;
    source.as_source_.target = this;
  }
  const size_t block = reserved_ ? RESERVED_STEP : static_cast<size_t>(capacity_);
  // As the buffer does: a full buffer is written out when the next byte comes.
  for (size_t left = size; left > 0;) {
    if (copy_.length == block) {
      const uint64_t next = copy_.offset + copy_.length;
      if (flush_copy(left) != 0) return -1;
      copy_.source = &source;
      copy_.offset = next;
      write_limit_ = 0;
      source.as_source_.target = this;
    }
    const size_t take = std::min(left, block - copy_.length);
    copy_.length += take;
    left -= take;
  }
  return static_cast<long>(size);
}

int Stream::flush_copy(size_t lead) {
  Stream& source = *copy_.source;
  const uint64_t offset = copy_.offset + copy_.ahead;
  const size_t owed = copy_.length - copy_.ahead;
  const size_t block = reserved_ ? RESERVED_STEP : static_cast<size_t>(capacity_);
  const size_t to_boundary =
      static_cast<size_t>((COPY_ALIGNMENT - (written_ + owed) % COPY_ALIGNMENT) % COPY_ALIGNMENT);
  const size_t length = owed + std::min({lead, to_boundary, block});
  source.as_source_.target = nullptr;
  copy_.source = nullptr;
  copy_.length = 0;
  copy_.ahead = 0;
  write_limit_ = static_cast<size_t>(capacity_);
  if (!handle_ || !source.handle_) {
    write_failed_ = true;
    return -1;
  }
  long copied = handle_->copy_from(*source.handle_, offset, length);
  if (copied == FileHandle::COPY_UNSUPPORTED) {
    // Read and written after all, through this stream's buffer, and never tried again from
    // this source.
    source.as_source_.refused = true;
    source.as_source_.behind = true;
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
    source.as_source_.behind = true;
    const long read = source.handle_->seek(static_cast<uint32_t>(stopped)) == 0
                          ? source.handle_->read(buffer_, 1)
                          : -1;
    if (read != 1) source_failed_ = true;
    write_failed_ = true;
    return -1;
  }
  copy_.ahead = static_cast<size_t>(copied) - owed;
  return 0;
}

int Stream::settle() {
  // A full buffer is written out only when the next byte comes: up to there, the bytes a copy
  // stands for are read into the buffer instead, as take_bytes would have put them there.
  if (reserved_) return flush_copy();
  Stream& source = *copy_.source;
  // Bytes a copy wrote early are not held again, and the buffer is full that much sooner.
  const size_t length = copy_.length - copy_.ahead;
  source.as_source_.target = nullptr;
  copy_.source = nullptr;
  copy_.length = 0;
  write_limit_ = static_cast<size_t>(capacity_) - copy_.ahead;
  source.as_source_.behind = true;
  size_t got = 0;
  if (source.handle_ && source.handle_->seek(static_cast<uint32_t>(copy_.offset + copy_.ahead)) == 0) {
    while (got < length) {
      const long read = source.handle_->read(buffer_ + got, length - got);
      if (read <= 0) break;
      got += static_cast<size_t>(read);
    }
  }
  copy_.ahead = 0;
  write_pos_ = got;
  if (got < length) {  // there before, and not now: the bytes are lost as by a failed write
    source_failed_ = true;
    write_failed_ = true;
    return -1;
  }
  return 0;
}

bool Stream::catch_up() {
  if (!as_source_.behind) return true;
  as_source_.behind = false;
  return handle_->seek(static_cast<uint32_t>(buffer_start_ + read_end_)) == 0;
}

}  // namespace jex
