// Reading a streamed input into its ring, as far as the finders ask and the parse leaves room.

#include "pack/encoder_input.h"

#include <algorithm>

namespace jex {

namespace {

// Bytes read at least at once, so that the source is read in large pieces.
constexpr size_t LOAD_PIECE = size_t{256} << 10;

}  // namespace

StreamedInput::StreamedInput(size_t size, Reader read)
    : size_(size),
      read_(std::move(read)),
      ring_(std::min(size, STREAMED_RING_BYTES)),
      mask_(size > STREAMED_RING_BYTES ? STREAMED_RING_BYTES - 1 : SIZE_MAX) {}

std::exception_ptr StreamedInput::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void StreamedInput::release_below(size_t position) {
  if (position <= released_.load(std::memory_order_relaxed)) return;
  // Sequentially consistent with the loader's waiting_: either it sees this value before it
  // sleeps, or this sees it waiting and wakes it.
  released_.store(position);
  if (waiting_.load()) {
    std::lock_guard lock(mutex_);
    room_.notify_all();
  }
}

void StreamedInput::load_slowly(size_t end) {
  std::unique_lock lock(mutex_);
  end = std::min(end, size_);
  size_t loaded = loaded_.load(std::memory_order_relaxed);
  while (loaded < end) {
    // A byte's place is free once the byte a ring before it was released.
    const auto limit = [&] { return released_.load() + ring_.size(); };
    if (loaded >= limit()) {
      waiting_.store(true);
      room_.wait(lock, [&] { return loaded < limit(); });
      waiting_.store(false);
    }
    const size_t want =
        std::min({std::max(end - loaded, LOAD_PIECE), size_ - loaded, limit() - loaded});
    const size_t at = loaded & mask_;
    const size_t part = std::min(want, ring_.size() - at);
    if (!error_) {
      try {
        read_(ring_.data() + at, part);
      } catch (...) {
        error_ = std::current_exception();
      }
    }
    if (error_) std::memset(ring_.data() + at, 0, part);
    loaded += part;
    loaded_.store(loaded, std::memory_order_release);
  }
}

}  // namespace jex
