// Hashing an entry's bytes as they are written, by the integrity block's rule (digest.h: the
// SHA-256 of the SHA-256 hashes of its pieces). Hashing costs more than copying a stored file,
// so the pieces go to helper threads (DigestWorkers) while the bytes are written; without
// workers the pieces are hashed on the caller's thread, as tests and fuzz targets have it.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/digest.h"

namespace jex {

class Host;

// Helper threads that hash pieces, and the few piece buffers they hash from. They serve one
// entry at a time; the threads start with the first piece and stop when the pool goes.
class DigestWorkers {
 public:
  // The host starts the threads (Host::start_helper), so that they take no signals. threads 0:
  // one less than the cores at hand, at least 1 and at most MAX_THREADS.
  explicit DigestWorkers(Host& host, int threads = 0);
  ~DigestWorkers();
  DigestWorkers(const DigestWorkers&) = delete;
  DigestWorkers& operator=(const DigestWorkers&) = delete;

  static constexpr int MAX_THREADS = 3;
  static constexpr size_t BUFFERS = 8;  // pieces held at once: 512 KiB

  // A free piece buffer of DIGEST_PIECE_SIZE bytes; waits while every one is being hashed.
  uint8_t* acquire();
  // Hashes size bytes of buffer (from acquire) into out on a helper thread, then frees buffer.
  void submit(uint8_t* buffer, size_t size, Digest* out);
  // Gives back a buffer from acquire that is not submitted.
  void release(uint8_t* buffer);
  // Returns once every piece submitted has been hashed.
  void wait_all();

 private:
  struct Job {
    uint8_t* buffer;
    size_t size;
    Digest* out;
  };
  void start();
  void work();
  // Hashes the first queued piece, the lock released meanwhile; false when none is queued.
  bool hash_one(std::unique_lock<std::mutex>& lock);
  // The caller's thread sleeps until a helper has hashed a piece.
  void wait_for_a_job(std::unique_lock<std::mutex>& lock);

  Host& host_;
  int thread_count_;
  std::vector<std::thread> threads_;
  std::unique_ptr<uint8_t[]> storage_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a job waits, or the pool stops
  std::condition_variable job_done_;    // a buffer came free, or nothing is left to hash
  std::deque<Job> jobs_;
  std::vector<uint8_t*> free_buffers_;
  size_t unfinished_ = 0;  // jobs submitted and not yet hashed
  // Threads asleep on each condition: a wake-up is a system call, made only for a sleeper.
  int idle_helpers_ = 0;
  int waiting_callers_ = 0;
  bool stopping_ = false;
};

// One entry's hash, taken over its bytes in the order written. finish() may wait for helpers,
// and hashes what they have not started itself.
class EntryHasher {
 public:
  // size: the bytes the entry will have, so that its last piece goes to the helpers as soon as
  // it is complete, to be hashed while the file is written, stamped and closed.
  // An entry of fewer than HELPED_SIZE bytes is hashed on the caller's thread: handing its
  // pieces over costs more than they take (most files of an installation are small).
  EntryHasher(DigestWorkers* workers, uint64_t size)
      : workers_(size >= HELPED_SIZE ? workers : nullptr), left_(size) {}
  static constexpr uint64_t HELPED_SIZE = 4 * DIGEST_PIECE_SIZE;
  ~EntryHasher();
  EntryHasher(const EntryHasher&) = delete;
  EntryHasher& operator=(const EntryHasher&) = delete;

  void add(const uint8_t* data, size_t size);
  // The hash of everything added; add is not called again.
  Digest finish();

 private:
  void hand_over_piece();

  DigestWorkers* workers_;
  uint8_t* piece_ = nullptr;  // with workers: the buffer being filled, once a byte came
  size_t filled_ = 0;         // bytes of the current piece
  uint64_t left_;             // bytes still to come, as far as the size said
  DigestStream piece_stream_;  // without workers: the current piece's hash
  std::deque<Digest> piece_digests_;  // in piece order; a deque keeps their places for workers
};

}  // namespace jex
