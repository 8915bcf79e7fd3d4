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
class Stream;

// A stored entry's bytes in the archive.
struct StoredSpan {
  uint64_t offset;  // absolute
  uint32_t size;    // the bytes to install, at least 1
};

// Helpers worth starting for the writing: SHA-256 of a piece takes about three times as long
// as its write, so with four, and the main thread hashing when it would wait, a large file's
// pieces are hashed as fast as they are written. It is the slots more than the helpers that
// keep up (each helper has two): with fewer of them a helper that finds none free sleeps, and
// waking it costs more than a piece's write.
constexpr int MAX_PREFETCH_HELPERS = 4;

// A helper is started for every this many bytes to be read ahead. Starting one and joining it
// takes about as long as hashing a few hundred kilobytes, and its buffers are memory besides,
// which a few small entries do not repay.
constexpr uint64_t PREFETCH_BYTES_PER_HELPER = 1 << 20;

// Helpers worth starting for that many bytes on a machine of that many cores: one for every
// PREFETCH_BYTES_PER_HELPER of them, as many as the cores beside the main thread allow, and at
// most most.
int prefetch_helpers(uint64_t bytes, int cores, int most);

// What making a file costs the main thread beside writing its bytes (creating, stamping and
// closing it): about as long as writing this many bytes.
constexpr uint64_t ENTRY_WRITE_COST = 128 * 1024;

// Helpers worth starting for the main thread to write the spans: MAX_PREFETCH_HELPERS while it
// does nothing but write large pieces, and fewer the more of its time goes on making files, which
// the hashing need not outpace. A corpus of small files is written no faster with more, and each
// brings its slots' memory. Never more than prefetch_helpers allows.
int writing_helpers(const std::vector<StoredSpan>& spans, int cores);

// Jobs that each thread may have read ahead when the slots keep hashes alone: a slot is then
// under a kilobyte, and with a few per thread a helper seldom finds them all taken.
constexpr size_t DIGEST_SLOTS_PER_THREAD = 4;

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

// What a prefetch hands on of each piece: its bytes with their hash, for the writer that must
// write the very bytes that were hashed, or the hash alone, for the check before writing. A
// piece's bytes are kept until the main thread is through with them, so with BYTES each job
// read ahead holds a buffer of its own; with DIGESTS a thread reads every job it takes into
// the one buffer it owns and the jobs ahead hold only their hashes, so that more of them can be
// ahead for the same memory.
enum class PrefetchKeeps { BYTES, DIGESTS };

// A handle of its own on the archive for the helpers' reads by offset (FileHandle::duplicate),
// or nullptr where the host gives none or cannot read the file by offset: the bytes then come
// from the archive stream.
std::unique_ptr<FileHandle> read_ahead_handle(const Stream& archive);

class StoredPrefetch {
 public:
  struct Piece {
    const uint8_t* data = nullptr;  // nullptr with PrefetchKeeps::DIGESTS
    size_t size = 0;
    Digest digest{};  // of those bytes
  };

  // archive: a handle of its own on the archive (FileHandle::duplicate), which a fatal end
  // that closes the streams leaves open while a helper reads. spans: the stored entries that
  // the run may write, in the order it writes them, at rising offsets. helpers: threads to
  // start, which the host starts (fewer when it can't).
  StoredPrefetch(Host& host, std::unique_ptr<FileHandle> archive, std::vector<StoredSpan> spans,
                 int helpers, PrefetchKeeps keeps = PrefetchKeeps::BYTES);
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
    uint8_t* buffer;  // nullptr when the slots keep no bytes
    size_t job = 0;
    SlotPiece pieces[PREFETCH_JOB_PIECES];
    size_t count = 0;
    bool ready = false;  // read and hashed
  };

  // Reads the slot's job into buffer and hashes it (without the lock).
  void fill(Slot& slot, uint8_t* buffer) const;
  // With the lock held: claims the next job and fills it (the lock let go meanwhile), through
  // the slot's buffer or, when the slots keep no bytes, the thread's own. False when every slot
  // is taken or no job is left.
  bool fill_next(std::unique_lock<std::mutex>& lock, uint8_t* own_buffer);
  void help(uint8_t* own_buffer);
  // The main thread's job: taken when no helper has it, waited for when one is on it.
  void acquire(std::unique_lock<std::mutex>& lock);
  void release();  // with the lock held

  const std::unique_ptr<FileHandle> archive_;
  const std::vector<StoredSpan> spans_;
  const std::vector<PieceAt> jobs_;
  const bool keep_bytes_;
  std::unique_ptr<uint8_t[]> buffers_;  // the slots' or, without bytes kept, the threads'
  uint8_t* main_buffer_ = nullptr;      // without bytes kept, the main thread's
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
