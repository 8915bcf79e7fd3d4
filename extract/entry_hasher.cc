// The piece hashing of entry_hasher.h. The main thread fills a piece buffer and hands it to the
// helpers as soon as it is full or holds the entry's last byte; a helper hashes it into the
// piece's own slot, so pieces may finish in any order, while the main thread writes the bytes
// and stamps and closes the file. A main thread that must wait for the helpers hashes queued
// pieces itself meanwhile, so that a busy machine never leaves it waiting for one to wake.

#include "extract/entry_hasher.h"

#include <algorithm>
#include <cstring>

#include "host/host.h"

namespace jex {

DigestWorkers::DigestWorkers(Host& host, int threads) : host_(host) {
  if (threads <= 0) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    threads = std::clamp(cores - 1, 1, MAX_THREADS);
  }
  thread_count_ = threads;
}

DigestWorkers::~DigestWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DigestWorkers::start() {
  storage_ = std::make_unique<uint8_t[]>(BUFFERS * DIGEST_PIECE_SIZE);
  for (size_t i = 0; i < BUFFERS; ++i) {
    free_buffers_.push_back(storage_.get() + i * DIGEST_PIECE_SIZE);
  }
  for (int i = 0; i < thread_count_; ++i) threads_.push_back(host_.start_helper([this] { work(); }));
}

bool DigestWorkers::hash_one(std::unique_lock<std::mutex>& lock) {
  if (jobs_.empty()) return false;
  const Job job = jobs_.front();
  jobs_.pop_front();
  lock.unlock();
  *job.out = digest_of(job.buffer, job.size);
  lock.lock();
  free_buffers_.push_back(job.buffer);
  --unfinished_;
  if (waiting_callers_ > 0) job_done_.notify_all();
  return true;
}

uint8_t* DigestWorkers::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!storage_) start();
  while (free_buffers_.empty()) {
    if (!hash_one(lock)) wait_for_a_job(lock);
  }
  uint8_t* buffer = free_buffers_.back();
  free_buffers_.pop_back();
  return buffer;
}

void DigestWorkers::submit(uint8_t* buffer, size_t size, Digest* out) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{buffer, size, out});
    ++unfinished_;
    wake = idle_helpers_ > 0;
  }
  if (wake) work_ready_.notify_one();
}

void DigestWorkers::wait_for_a_job(std::unique_lock<std::mutex>& lock) {
  ++waiting_callers_;
  job_done_.wait(lock);
  --waiting_callers_;
}

void DigestWorkers::release(uint8_t* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_buffers_.push_back(buffer);
  // Only the caller's own thread acquires buffers, and it is here: nobody waits for this one.
}

void DigestWorkers::wait_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (unfinished_ > 0) {
    if (!hash_one(lock)) wait_for_a_job(lock);
  }
}

void DigestWorkers::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_helpers_;
    work_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_helpers_;
    if (!hash_one(lock) && stopping_) return;
  }
}

EntryHasher::~EntryHasher() {
  // Pieces still being hashed write into piece_digests_: they must be done before it goes.
  if (workers_ == nullptr) return;
  if (piece_ != nullptr) workers_->release(piece_);
  workers_->wait_all();
}

void EntryHasher::hand_over_piece() {
  Digest& slot = piece_digests_.emplace_back();
  workers_->submit(piece_, filled_, &slot);
  piece_ = nullptr;
  filled_ = 0;
}

void EntryHasher::add(const uint8_t* data, size_t size) {
  left_ -= std::min<uint64_t>(left_, size);
  while (size > 0) {
    const size_t take = std::min(size, DIGEST_PIECE_SIZE - filled_);
    if (workers_ == nullptr) {
      piece_stream_.add(data, take);
    } else {
      if (piece_ == nullptr) piece_ = workers_->acquire();
      std::memcpy(piece_ + filled_, data, take);
    }
    filled_ += take;
    data += take;
    size -= take;
    // A full piece, or the entry's last one, is hashed at once (helpers hash it meanwhile).
    if (filled_ == DIGEST_PIECE_SIZE || (size == 0 && left_ == 0)) {
      if (workers_ == nullptr) {
        piece_digests_.push_back(piece_stream_.finish());
        filled_ = 0;
      } else {
        hand_over_piece();
      }
    }
  }
}

Digest EntryHasher::finish() {
  if (filled_ > 0) {  // the entry was shorter than its size said
    if (workers_ == nullptr) {
      piece_digests_.push_back(piece_stream_.finish());
    } else {
      hand_over_piece();
    }
  }
  if (workers_ != nullptr) workers_->wait_all();
  filled_ = 0;
  DigestStream pieces;
  for (const Digest& piece : piece_digests_) pieces.add(piece.data(), piece.size());
  return pieces.finish();
}

}  // namespace jex
