#include "extract/stored_prefetch.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#include "archive/integrity.h"
#include "host/host.h"
#include "host/stream.h"

namespace jex {

namespace {

uint32_t piece_size(const std::vector<StoredSpan>& spans, PieceAt at) {
  return static_cast<uint32_t>(std::min<uint64_t>(
      HASH_PIECE_SIZE, spans[at.span].size - uint64_t{at.piece} * HASH_PIECE_SIZE));
}

PieceAt piece_after(const std::vector<StoredSpan>& spans, PieceAt at) {
  if (uint64_t{at.piece + 1} * HASH_PIECE_SIZE < spans[at.span].size) {
    return {at.span, at.piece + 1};
  }
  return {at.span + 1, 0};
}

}  // namespace

std::unique_ptr<FileHandle> read_ahead_handle(const Stream& archive) {
  std::unique_ptr<FileHandle> reader = archive.duplicate_handle();
  if (!reader || reader->read_at(0, nullptr, 0) == FileHandle::READ_AT_UNSUPPORTED) return nullptr;
  return reader;
}

int prefetch_helpers(uint64_t bytes, int cores, int most) {
  const int allowed = std::max(0, std::min(most, cores - 1));
  return static_cast<int>(std::min<uint64_t>(bytes / PREFETCH_BYTES_PER_HELPER, allowed));
}

int writing_helpers(const std::vector<StoredSpan>& spans, int cores) {
  uint64_t bytes = 0;
  for (const StoredSpan& span : spans) bytes += span.size;
  if (bytes == 0) return 0;
  const uint64_t work = bytes + spans.size() * ENTRY_WRITE_COST;  // the main thread's
  const uint64_t busy = (MAX_PREFETCH_HELPERS * bytes + work - 1) / work;
  return prefetch_helpers(bytes, cores, static_cast<int>(busy));
}

std::vector<PieceAt> plan_prefetch_jobs(const std::vector<StoredSpan>& spans) {
  const PieceAt end{static_cast<uint32_t>(spans.size()), 0};
  std::vector<PieceAt> jobs;
  size_t used = 0;    // bytes of the last job
  size_t pieces = 0;  // and its pieces
  for (PieceAt at{0, 0}; at != end; at = piece_after(spans, at)) {
    const uint32_t size = piece_size(spans, at);
    if (jobs.empty() || used + size > HASH_PIECE_SIZE || pieces == PREFETCH_JOB_PIECES) {
      jobs.push_back(at);
      used = 0;
      pieces = 0;
    }
    used += size;
    ++pieces;
  }
  jobs.push_back(end);
  return jobs;
}

StoredPrefetch::StoredPrefetch(Host& host, std::unique_ptr<FileHandle> archive,
                               std::vector<StoredSpan> spans, int helpers, PrefetchKeeps keeps)
    : archive_(std::move(archive)),
      spans_(std::move(spans)),
      jobs_(plan_prefetch_jobs(spans_)),
      keep_bytes_(keeps == PrefetchKeeps::BYTES) {
  // Every helper brings a buffer or two of memory; no user asks for more than a few.
  constexpr int MOST_HELPERS = 8;
  helpers = std::clamp(helpers, 0, MOST_HELPERS);
  const size_t threads = static_cast<size_t>(helpers) + 1;
  // With bytes kept: a slot for each thread that may be filling one (the main thread too), one
  // for the piece being written, and room for each helper to finish one more while the main
  // thread writes. Without, a slot is a few hashes, and enough of them keep every helper at
  // work however far the main thread lags.
  const size_t slots = keep_bytes_ ? 2 * threads : DIGEST_SLOTS_PER_THREAD * threads;
  const size_t buffers = keep_bytes_ ? slots : threads;
  // Not cleared: a page of it is touched only once bytes are read into it, so that a small
  // archive costs no more memory than its bytes.
  buffers_ = std::make_unique_for_overwrite<uint8_t[]>(buffers * HASH_PIECE_SIZE);
  slots_.resize(slots);
  for (size_t i = 0; i < slots; ++i) {
    slots_[i].buffer = keep_bytes_ ? buffers_.get() + i * HASH_PIECE_SIZE : nullptr;
  }
  if (!keep_bytes_) main_buffer_ = buffers_.get();
  for (int i = 0; i < helpers; ++i) {
    uint8_t* const own = keep_bytes_ ? nullptr : buffers_.get() + (i + 1) * HASH_PIECE_SIZE;
    try {
      helpers_.push_back(host.start_helper([this, own] { help(own); }));
    } catch (const std::system_error&) {
      break;  // the main thread does their work
    }
  }
}

StoredPrefetch::~StoredPrefetch() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  helpers_wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void StoredPrefetch::fill(Slot& slot, uint8_t* buffer) const {
  uint64_t offsets[PREFETCH_JOB_PIECES];
  slot.count = 0;
  uint32_t used = 0;
  for (PieceAt at = jobs_[slot.job]; at != jobs_[slot.job + 1]; at = piece_after(spans_, at)) {
    SlotPiece& piece = slot.pieces[slot.count];
    offsets[slot.count++] = spans_[at.span].offset + uint64_t{at.piece} * HASH_PIECE_SIZE;
    piece.span = at.span;
    piece.at = used;
    piece.size = piece_size(spans_, at);
    used += piece.size;
  }
  // Pieces that follow each other in the archive are read together.
  for (size_t first = 0; first < slot.count;) {
    size_t end = first + 1;
    while (end < slot.count && offsets[end] == offsets[end - 1] + slot.pieces[end - 1].size) {
      ++end;
    }
    const SlotPiece& last = slot.pieces[end - 1];
    const size_t wanted = last.at + last.size - slot.pieces[first].at;
    const long got = archive_->read_at(offsets[first], buffer + slot.pieces[first].at, wanted);
    const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
    for (size_t i = first; i < end; ++i) {
      SlotPiece& piece = slot.pieces[i];
      const size_t start = piece.at - slot.pieces[first].at;
      piece.got = static_cast<uint32_t>(std::min<size_t>(piece.size, have - std::min(have, start)));
      if (piece.got == piece.size) piece.digest = digest_of(buffer + piece.at, piece.size);
    }
    first = end;
  }
}

void StoredPrefetch::help(uint8_t* own_buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (fill_next(lock, own_buffer)) {
      if (main_asleep_) main_wake_.notify_one();
      continue;
    }
    // Every job is taken and none comes back: the helper ends now rather than wait to be
    // stopped, so that the main thread, through with the last job, need not wake it to join.
    if (next_job_ == jobs_.size() - 1) return;
    ++helpers_asleep_;
    helpers_wake_.wait(lock);
    --helpers_asleep_;
  }
}

bool StoredPrefetch::fill_next(std::unique_lock<std::mutex>& lock, uint8_t* own_buffer) {
  const size_t jobs = jobs_.size() - 1;
  if (claimed_ == consumed_ + slots_.size() || next_job_ == jobs) return false;
  Slot& slot = slots_[claimed_ % slots_.size()];
  slot.job = next_job_++;
  slot.ready = false;
  ++claimed_;
  lock.unlock();
  fill(slot, keep_bytes_ ? slot.buffer : own_buffer);
  lock.lock();
  slot.ready = true;
  return true;
}

void StoredPrefetch::acquire(std::unique_lock<std::mutex>& lock) {
  Slot& slot = slots_[consumed_ % slots_.size()];
  if (claimed_ == consumed_ && next_job_ == jobs_.size() - 1) return;  // none left
  // While a helper is still on the job wanted, the main thread reads and hashes the next one
  // itself rather than sleep: a wait costs a wake on the way back, and the helpers are
  // slower than the writing.
  while (!slot.ready) {
    if (fill_next(lock, main_buffer_)) continue;
    main_asleep_ = true;
    main_wake_.wait(lock);
    main_asleep_ = false;
  }
  holding_ = true;
  next_in_job_ = 0;
}

void StoredPrefetch::release() {
  holding_ = false;
  slots_[consumed_ % slots_.size()].ready = false;  // until its next job is read into it
  ++consumed_;
  // Helpers asleep are woken once half the slots are free, not for every slot: a wake costs
  // the main thread a system call, and a helper woken for one slot would soon sleep again.
  const uint64_t free_slots = consumed_ + slots_.size() - claimed_;
  if (helpers_asleep_ > 0 && 2 * free_slots >= slots_.size()) helpers_wake_.notify_all();
}

bool StoredPrefetch::start_entry(const StoredSpan& entry) {
  size_t span = started_ ? span_ + 1 : 0;
  while (span < spans_.size() && spans_[span].offset < entry.offset) ++span;
  if (span == spans_.size() || spans_[span].offset != entry.offset ||
      spans_[span].size != entry.size) {
    return false;
  }
  span_ = span;
  started_ = true;
  cut_ = false;
  // The job that holds the entry's first piece: the jobs before it, of the entries skipped,
  // are not read at all where no one has claimed them yet.
  const size_t job = static_cast<size_t>(
      std::upper_bound(jobs_.begin(), jobs_.end(), PieceAt{static_cast<uint32_t>(span), 0}) -
      jobs_.begin() - 1);
  const std::lock_guard<std::mutex> lock(mutex_);
  next_job_ = std::max(next_job_, job);
  return true;
}

bool StoredPrefetch::next_piece(Piece& piece) {
  assert(started_);
  if (cut_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!holding_) {
      acquire(lock);
      if (!holding_) return false;  // nothing left to read: the spans said otherwise
    }
    const Slot& slot = slots_[consumed_ % slots_.size()];
    while (next_in_job_ < slot.count && slot.pieces[next_in_job_].span < span_) ++next_in_job_;
    if (next_in_job_ == slot.count) {
      release();
      continue;
    }
    // Past the entry's last piece, the next one is another entry's: it stays for that entry.
    const SlotPiece& next = slot.pieces[next_in_job_];
    if (next.span != span_) return false;
    ++next_in_job_;
    // The bytes after a short piece, or after one of which nothing could be read, are never
    // given: the entry would have a hole.
    cut_ = next.got < next.size;
    if (next.got == 0) return false;
    piece.data = keep_bytes_ ? slot.buffer + next.at : nullptr;
    piece.size = next.got;
    piece.digest = next.digest;
    return true;
  }
}

}  // namespace jex
