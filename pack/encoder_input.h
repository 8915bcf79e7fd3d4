// The encoder's input: either bytes the caller holds in memory, or a source read in order into
// a ring of STREAMED_RING_BYTES while the encoder works through it, so that an input of any
// size takes the same memory.
//
// The ring works because the encoder reads its input in a band that moves forward: the match
// finders read ahead of the parse (at most a segment per finder and the window they load,
// encoder.cc checks the bound), the parse and the coder read at and a few blocks behind the
// parse's position, and a finder that starts a segment looks back one window (4096 bytes) at
// most. The parse reports where it stands (release_below), the bytes well behind it make room
// for those ahead, and a finder that needs bytes not read yet reads them. Each byte is read
// once, in order, so a reader that hashes what it reads hashes what was compressed.

#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace jex {

// Bytes of an input held at once when it is streamed (a power of two).
constexpr size_t STREAMED_RING_BYTES = size_t{4} << 20;

class StreamedInput {
 public:
  // Reads the next count bytes of the source to `to`; may throw (the error is kept, see error()).
  using Reader = std::function<void(uint8_t* to, size_t count)>;

  // An input of size bytes, read by read as they are needed.
  StreamedInput(size_t size, Reader read);
  StreamedInput(const StreamedInput&) = delete;
  StreamedInput& operator=(const StreamedInput&) = delete;

  size_t size() const { return size_; }
  // What the reader threw, if it did: the bytes it did not give are taken as zeros, so the
  // encoder runs to its end, and the caller must throw this instead of using the stream.
  std::exception_ptr error() const;

  // Makes the bytes up to end readable, reading the source as far as needed.
  void load_to(size_t end) {
    if (loaded_.load(std::memory_order_acquire) < end) load_slowly(end);
  }
  // No byte before position is read again: their room may take bytes ahead.
  void release_below(size_t position);

 private:
  friend class InputView;
  void load_slowly(size_t end);

  size_t size_;
  Reader read_;
  std::vector<uint8_t> ring_;
  size_t mask_;  // of a position's place in the ring
  std::atomic<size_t> loaded_{0};
  std::atomic<size_t> released_{0};
  std::atomic<bool> waiting_{false};  // the loader waits for room
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::exception_ptr error_;  // under mutex_
};

// How the encoder's stages see their input: a cheap handle, copied into each of them.
class InputView {
 public:
  InputView(std::span<const uint8_t> whole) : base_(whole.data()), size_(whole.size()) {}
  InputView(const std::vector<uint8_t>& whole) : InputView(std::span<const uint8_t>(whole)) {}
  explicit InputView(StreamedInput& streamed)
      : base_(streamed.ring_.data()),
        size_(streamed.size_),
        mask_(streamed.mask_),
        streamed_(&streamed) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A byte that is loaded and not released: the parse and the coder read only bytes that a
  // finder has copied before them.
  uint8_t operator[](size_t i) const { return base_[i & mask_]; }
  // Copies the count bytes from `from` on to `to`, loading them first.
  void copy(size_t from, size_t count, uint8_t* to) const {
    if (streamed_ != nullptr) streamed_->load_to(from + count);
    while (count > 0) {
      const size_t at = from & mask_;
      const size_t part = mask_ == SIZE_MAX ? count : std::min(count, mask_ + 1 - at);
      std::memcpy(to, base_ + at, part);
      to += part;
      from += part;
      count -= part;
    }
  }
  // The parse's position: what lies well behind it is not needed any more.
  void release_below(size_t position) const {
    if (streamed_ != nullptr) streamed_->release_below(position);
  }

 private:
  const uint8_t* base_;
  size_t size_;
  size_t mask_ = SIZE_MAX;  // every position is its own place when the whole input is held
  StreamedInput* streamed_ = nullptr;
};

}  // namespace jex
