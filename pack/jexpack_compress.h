// The packer's door to the encoder, a library of its own (pack/encoder_pool.h), kept behind a
// small class so that the packer's files need not see the pool's threads.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "pack/encoder_input.h"

namespace jex {

// Entries compressed side by side on the cores at hand, their streams taken back in the order
// they were added (pack/encoder_pool.h).
class EntryCompressor {
 public:
  // threads: entries compressed at once at most; 0: as many as there are cores at hand.
  explicit EntryCompressor(int threads);
  ~EntryCompressor();

  // Entries compressed at once at most (1: each when it is taken, on the caller's thread).
  int threads() const;
  // Queues data to compress, which must stay in place until its stream is taken. last: no
  // entry to compress follows.
  void add(InputView data, bool last);
  // The stream of the oldest entry not taken yet, handed to consume in pieces as it comes, on
  // this thread; returns its size. progress is called now and then, on this thread, with the
  // bytes of the entry consumed so far.
  uint64_t take_next(const std::function<void(size_t done)>& progress,
                     const std::function<void(std::span<const uint8_t> piece)>& consume);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace jex
