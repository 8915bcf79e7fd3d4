#include "extract/stored_prefetch.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#include "archive/integrity.h"
#include "host/host.h"

namespace jex {

StoredPrefetch::StoredPrefetch(Host& host, std::unique_ptr<FileHandle> archive,
                               std::vector<StoredSpan> spans, int helpers)
    : archive_(std::move(archive)), spans_(std::move(spans)) {
  // Every helper brings two slots of memory; no user asks for more than a few.
  constexpr int MOST_HELPERS = 8;
  helpers = std::clamp(helpers, 0, MOST_HELPERS);
  // A slot for each thread that may be filling one (the main thread too), one for the piece
  // being written, and room for each helper to finish one more while the main thread writes.
  const size_t slots = 2 * static_cast<size_t>(helpers) + 2;
  // Not cleared: a page of it is touched only once bytes are read into it, so that a small
  // archive costs no more memory than its bytes.
  buffers_ = std::make_unique_for_overwrite<uint8_t[]>(slots * HASH_PIECE_SIZE);
  slots_.resize(slots);
  for (size_t i = 0; i < slots; ++i) slots_[i].buffer = buffers_.get() + i * HASH_PIECE_SIZE;
  for (int i = 0; i < helpers; ++i) {
    try {
      helpers_.push_back(host.start_helper([this] { help(); }));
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

bool StoredPrefetch::plan_job(Slot& slot) {
  slot.count = 0;
  slot.ready = false;
  size_t used = 0;
  while (plan_span_ < spans_.size() && slot.count < SLOT_PIECES) {
    const StoredSpan& span = spans_[plan_span_];
    const uint32_t size =
        static_cast<uint32_t>(std::min<uint64_t>(HASH_PIECE_SIZE, span.size - plan_done_));
    if (used + size > HASH_PIECE_SIZE) break;
    SlotPiece& piece = slot.pieces[slot.count++];
    piece.span = plan_span_;
    piece.offset = span.offset + plan_done_;
    piece.at = used;
    piece.size = size;
    used += size;
    plan_done_ += size;
    if (plan_done_ == span.size) {
      ++plan_span_;
      plan_done_ = 0;
    }
  }
  return slot.count > 0;
}

void StoredPrefetch::fill(Slot& slot) const {
  // Pieces that follow each other in the archive are read together.
  for (size_t first = 0; first < slot.count;) {
    size_t end = first + 1;
    while (end < slot.count &&
           slot.pieces[end].offset == slot.pieces[end - 1].offset + slot.pieces[end - 1].size) {
      ++end;
    }
    const SlotPiece& last = slot.pieces[end - 1];
    const size_t wanted = last.at + last.size - slot.pieces[first].at;
    const long got =
        archive_->read_at(slot.pieces[first].offset, slot.buffer + slot.pieces[first].at, wanted);
    const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
    for (size_t i = first; i < end; ++i) {
      SlotPiece& piece = slot.pieces[i];
      const size_t start = piece.at - slot.pieces[first].at;
      piece.got = static_cast<uint32_t>(std::min<size_t>(piece.size, have - std::min(have, start)));
      if (piece.got == piece.size) piece.digest = digest_of(slot.buffer + piece.at, piece.size);
    }
    first = end;
  }
}

void StoredPrefetch::help() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (fill_next(lock)) {
      if (main_asleep_) main_wake_.notify_one();
      continue;
    }
    ++helpers_asleep_;
    helpers_wake_.wait(lock);
    --helpers_asleep_;
  }
}

bool StoredPrefetch::fill_next(std::unique_lock<std::mutex>& lock) {
  if (planned_ == consumed_ + slots_.size() || plan_span_ == spans_.size()) return false;
  Slot& slot = slots_[planned_ % slots_.size()];
  plan_job(slot);
  ++planned_;
  lock.unlock();
  fill(slot);
  lock.lock();
  slot.ready = true;
  return true;
}

void StoredPrefetch::acquire(std::unique_lock<std::mutex>& lock) {
  Slot& slot = slots_[consumed_ % slots_.size()];
  if (planned_ == consumed_ && plan_span_ == spans_.size()) return;  // nothing left to read
  // While a helper is still on the job wanted, the main thread reads and hashes the next one
  // itself rather than sleep: a wait costs a wake on the way back, and the helpers are
  // slower than the writing.
  while (!slot.ready) {
    if (fill_next(lock)) continue;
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
  const uint64_t free_slots = consumed_ + slots_.size() - planned_;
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
  const std::lock_guard<std::mutex> lock(mutex_);
  // The entries skipped are not read at all where no job has been planned for them yet.
  if (plan_span_ < span) {
    plan_span_ = span;
    plan_done_ = 0;
  }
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
    piece.data = slot.buffer + next.at;
    piece.size = next.got;
    piece.digest = next.digest;
    return true;
  }
}

}  // namespace jex
