// Compressing many inputs at once, as the packer does with its entries: each input is
// compressed on one thread of a pool sized by the cores at hand, and the streams are handed
// back in the order the inputs came. The last input may also use the cores that nothing else
// needs any more (the encoder's own threads), so one big entry alone still gets them. Streams
// are the encoder's, the same whatever the pool's size or the timing.
//
// The pool reads each input where the caller keeps it, until its stream is taken: the caller
// decides how far ahead it reads, and so how much memory the inputs take. The streams are held
// only in part: an input's encoder waits once OUTPUT_HELD bytes of its stream wait to be taken,
// so a big input ahead of its turn holds a thread, but not its whole stream.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "pack/encoder_input.h"

namespace jex {

// How far a caller's reading may run ahead of the streams it takes (the packer, and the
// benchmark that measures it): enough that the other threads keep busy while the input to be
// taken next is a big one, at most so many bytes and inputs.
constexpr size_t READ_AHEAD_BYTES_PER_THREAD = size_t{2} << 20;
constexpr size_t READ_AHEAD_BYTES_LEAST = size_t{8} << 20;
constexpr int READ_AHEAD_PER_THREAD = 32;        // inputs
constexpr size_t OUTPUT_HELD = size_t{1} << 20;  // bytes of one stream waiting to be taken

class CompressionPool {
 public:
  // threads: the cores the pool may use; 0: as many as there are cores at hand. With 1,
  // nothing runs on a thread of its own: each input is compressed when its stream is taken.
  explicit CompressionPool(int threads = 0);
  // Waits for the inputs being compressed (dropping their streams); drops those not started.
  ~CompressionPool();
  CompressionPool(const CompressionPool&) = delete;
  CompressionPool& operator=(const CompressionPool&) = delete;

  int threads() const { return threads_; }

  // Queues input, which must stay in place until its stream is taken. last: no input follows.
  void add(InputView input, bool last);
  // The stream of the oldest input whose stream was not taken yet, handed to consume in pieces,
  // in order, on this thread, as they come; returns its size in bytes. Meanwhile progress is
  // called now and then, on this thread, with the input bytes it has consumed. What the
  // encoder threw is thrown here. When consume throws, the pool is only fit to be destroyed.
  uint64_t take_next(const std::function<void(size_t done)>& progress,
                     const std::function<void(std::span<const uint8_t> piece)>& consume);
  // The same, the whole stream at once.
  std::vector<uint8_t> take_next(const std::function<void(size_t done)>& progress = {});

 private:
  struct Task;
  void work();
  // Compresses task with the given threads, the stream going to output; progress as for
  // take_next, on this thread.
  static void run(Task& task, int threads, const std::function<void(size_t done)>& progress,
                  const std::function<void(std::span<const uint8_t>)>& output);
  // A worker's output: the piece waits in task for take_next.
  void hold(Task& task, std::span<const uint8_t> piece);

  int threads_;
  std::mutex mutex_;
  std::condition_variable to_run_;           // a task was added, or the pool stops
  std::condition_variable changed_;          // a task has a new piece of stream, or was finished
  std::condition_variable drained_;          // take_next took pieces, or the pool stops
  std::deque<std::unique_ptr<Task>> tasks_;  // not taken yet, oldest first
  size_t started_ = 0;                       // of tasks_, those handed to a worker
  int busy_ = 0;                             // threads the running tasks keep busy
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace jex
