// The pool: workers take the inputs in order, one each; a worker that takes the last input
// gives the encoder every thread that no other worker keeps busy.

#include "pack/encoder_pool.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>

#include "host/helper_thread.h"
#include "pack/encoder.h"

namespace jex {

struct CompressionPool::Task {
  explicit Task(InputView view) : input(view) {}
  InputView input;
  bool last = false;
  std::exception_ptr error;
  std::atomic<size_t> done{0};  // input bytes consumed so far
  // Under the pool's mutex: the stream's pieces not taken yet, and their bytes.
  std::deque<std::vector<uint8_t>> pieces;
  size_t held = 0;
  bool finished = false;  // every piece is in pieces, or was taken
};

CompressionPool::CompressionPool(int threads) : threads_(threads > 0 ? threads : cores_at_hand()) {}

CompressionPool::~CompressionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  to_run_.notify_all();
  drained_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void CompressionPool::add(InputView input, bool last) {
  auto task = std::make_unique<Task>(input);
  task->last = last;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  if (threads_ == 1) return;
  // A worker per input up to the pool's size: a few inputs start no more threads than they use.
  if (workers_.size() < static_cast<size_t>(threads_)) {
    // Interrupts go to the packer's own thread, which cleans up after them.
    workers_.push_back(start_thread_without_signals([this] { work(); }));
  }
  to_run_.notify_one();
}

uint64_t CompressionPool::take_next(const std::function<void(size_t)>& progress,
                                    const std::function<void(std::span<const uint8_t>)>& consume) {
  assert(!tasks_.empty());
  uint64_t size = 0;
  if (threads_ == 1) {
    std::unique_ptr<Task> task;
    {
      std::lock_guard lock(mutex_);
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run(*task, 1, progress, [&](std::span<const uint8_t> piece) {
      consume(piece);
      size += piece.size();
    });
    if (task->error) std::rethrow_exception(task->error);
    return size;
  }
  std::unique_lock lock(mutex_);
  Task& front = *tasks_.front();
  if (progress && !front.finished) {
    // Shown at once: the entry waited for may be just starting or well on its way.
    const size_t done = front.done.load(std::memory_order_relaxed);
    lock.unlock();
    progress(done);
    lock.lock();
  }
  for (;;) {
    while (!front.pieces.empty()) {
      const std::vector<uint8_t> piece = std::move(front.pieces.front());
      front.pieces.pop_front();
      front.held -= piece.size();
      drained_.notify_all();
      lock.unlock();
      consume(piece);
      size += piece.size();
      lock.lock();
    }
    if (front.finished) break;
    if (progress) {
      // The progress of a task on another thread, shown from here: it only ever rises.
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      const size_t done = front.done.load(std::memory_order_relaxed);
      lock.unlock();
      progress(done);
      lock.lock();
    } else {
      changed_.wait(lock);
    }
  }
  const std::unique_ptr<Task> task = std::move(tasks_.front());
  tasks_.pop_front();
  --started_;
  if (task->error) std::rethrow_exception(task->error);
  return size;
}

std::vector<uint8_t> CompressionPool::take_next(const std::function<void(size_t)>& progress) {
  std::vector<uint8_t> stream;
  take_next(progress, [&](std::span<const uint8_t> piece) {
    stream.insert(stream.end(), piece.begin(), piece.end());
  });
  return stream;
}

void CompressionPool::hold(Task& task, std::span<const uint8_t> piece) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;  // nobody takes the stream any more
  task.pieces.emplace_back(piece.begin(), piece.end());
  task.held += piece.size();
  changed_.notify_all();
  drained_.wait(lock, [&] { return task.held <= OUTPUT_HELD || stopping_; });
}

void CompressionPool::run(Task& task, int threads, const std::function<void(size_t)>& progress,
                          const std::function<void(std::span<const uint8_t>)>& output) {
  EncoderOptions options;
  options.threads = threads;
  options.output = output;
  options.progress = [&](size_t done) {
    task.done.store(done, std::memory_order_relaxed);
    if (progress) progress(done);
  };
  try {
    compress(task.input, options);
  } catch (...) {
    task.error = std::current_exception();
  }
}

void CompressionPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    to_run_.wait(lock, [&] { return stopping_ || started_ < tasks_.size(); });
    if (stopping_) return;
    Task& task = *tasks_[started_++];
    // Nothing follows the last input: the threads no other worker keeps busy are idle.
    const int threads = task.last ? std::max(1, threads_ - busy_) : 1;
    busy_ += threads;
    lock.unlock();
    run(task, threads, {}, [&](std::span<const uint8_t> piece) { hold(task, piece); });
    lock.lock();
    busy_ -= threads;
    task.finished = true;
    changed_.notify_all();
  }
}

}  // namespace jex
