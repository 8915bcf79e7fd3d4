// Stored entries' bytes, read ahead of the writer and hashed on the way, on helper threads.
//
// SHA-256 on one core is slower than the system copies a file, so a stored install that hashed
// every byte on its way to the file would take about twice as long as a copy. The integrity
// block therefore hashes an entry by pieces (HASH_PIECE_SIZE each) that can be hashed apart:
// helpers read the pieces of the stored entries the run is to write, in the order it writes
// them, and hash each one, while the main thread writes the pieces before them. Each piece is
// written from the very buffer its hash was taken of, so the archive is read once and what is
// checked is exactly what is written; a change to the archive meanwhile cannot slip bytes past
// the check.
//
// The main thread reads and hashes a piece itself whenever no helper has taken it yet, so the
// same code serves with no helper at all, and the main thread never waits on a helper that is
// not already at work on what it needs.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/digest.h"

namespace jex {

class FileHandle;
class Host;

// A stored entry's bytes in the archive.
struct StoredSpan {
  uint64_t offset;  // absolute
  uint32_t size;    // the bytes to install, at least 1
};

// Helpers worth starting: with two, and the main thread hashing when it would wait, a large
// file's pieces are hashed as fast as they are written.
constexpr int MAX_PREFETCH_HELPERS = 2;

// Small entries share a job, up to this many, so that a job is a read of its own.
constexpr size_t PREFETCH_JOB_PIECES = 16;

// A piece of the stored entries: the bytes from piece * HASH_PIECE_SIZE on in span (a whole
// piece's worth, or fewer at the span's end).
struct PieceAt {
  uint32_t span;  // an index in the spans
  uint32_t piece;
  auto operator<=>(const PieceAt&) const = default;
};

// The reads of the read-ahead, worked out once from the spans: each job's first piece, and
// after the last job the end of the spans ({spans.size(), 0}). A job runs in span order up to
// the next job's first piece, holding as many pieces as fit in HASH_PIECE_SIZE bytes and at
// most PREFETCH_JOB_PIECES, read into one buffer one after the other.
std::vector<PieceAt> plan_prefetch_jobs(const std::vector<StoredSpan>& spans);

class StoredPrefetch {
 public:
  struct Piece {
    const uint8_t* data = nullptr;
    size_t size = 0;
    Digest digest{};  // of those bytes
  };

  // archive: a handle of its own on the archive (FileHandle::duplicate), which a fatal end
  // that closes the streams leaves open while a helper reads. spans: the stored entries that
  // the run may write, in the order it writes them, at rising offsets. helpers: threads to
  // start, which the host starts (fewer when it can't).
  StoredPrefetch(Host& host, std::unique_ptr<FileHandle> archive, std::vector<StoredSpan> spans,
                 int helpers);
  ~StoredPrefetch();  // stops the helpers and waits for them
  StoredPrefetch(const StoredPrefetch&) = delete;
  StoredPrefetch& operator=(const StoredPrefetch&) = delete;

  // Moves on to the entry of that span; the pieces of the entries before it are not wanted any
  // more. False when it is not one of the spans: its bytes come from the archive.
  bool start_entry(const StoredSpan& entry);
  // The next piece of the entry started, valid until the next call. A piece that could not be
  // read whole (a read error, or the archive ended early) comes with the bytes that were read,
  // and its hash is not valid; after it, and when none of it could be read, false.
  bool next_piece(Piece& piece);

 private:
  struct SlotPiece {
    uint32_t span;
    uint32_t at;  // where its bytes are in the slot's buffer
    uint32_t size;
    uint32_t got = 0;  // bytes read: fewer than size when the archive failed or ended
    Digest digest{};   // of a piece read whole
  };
  // Claim c is read into slot c % slots_.size(), which is taken for it once claim c - slots is
  // through.
  struct Slot {
    uint8_t* buffer;
    size_t job = 0;
    SlotPiece pieces[PREFETCH_JOB_PIECES];
    size_t count = 0;
    bool ready = false;  // read and hashed
  };

  // Reads and hashes the slot's job (without the lock).
  void fill(Slot& slot) const;
  // With the lock held: claims the next job and fills it (the lock let go meanwhile). False
  // when every slot is taken or no job is left.
  bool fill_next(std::unique_lock<std::mutex>& lock);
  void help();
  // The main thread's job: taken when no helper has it, waited for when one is on it.
  void acquire(std::unique_lock<std::mutex>& lock);
  void release();  // with the lock held

  const std::unique_ptr<FileHandle> archive_;
  const std::vector<StoredSpan> spans_;
  const std::vector<PieceAt> jobs_;
  std::unique_ptr<uint8_t[]> buffers_;
  std::vector<Slot> slots_;
  std::vector<std::thread> helpers_;

  std::mutex mutex_;
  std::condition_variable helpers_wake_;
  std::condition_variable main_wake_;
  // Guarded by mutex_.
  uint64_t claimed_ = 0;   // jobs handed out
  uint64_t consumed_ = 0;  // of those, the ones the main thread is through with
  size_t next_job_ = 0;    // the next job to hand out
  int helpers_asleep_ = 0;
  bool main_asleep_ = false;
  bool stopping_ = false;

  // The main thread's alone.
  bool holding_ = false;  // claim consumed_ is the one read from
  size_t next_in_job_ = 0;
  size_t span_ = 0;  // the entry started
  bool started_ = false;
  bool cut_ = false;  // a piece of the entry came short
};

}  // namespace jex
