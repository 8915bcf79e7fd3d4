#include "extract/entry_check.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "extract/stored_prefetch.h"
#include "host/host.h"

namespace jex {

namespace {

// Tells progress each new percentage of the total reached.
class Percent {
 public:
  Percent(const std::function<void(int)>& progress, uint64_t total)
      : progress_(progress), total_(total) {
    if (progress_) progress_(0);
  }
  void add(uint64_t bytes) {
    done_ += bytes;
    if (!progress_) return;
    const int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
    if (percent > shown_) progress_(shown_ = percent);
  }

 private:
  const std::function<void(int)>& progress_;
  uint64_t total_;
  uint64_t done_ = 0;
  int shown_ = 0;
};

// Where the pieces come from where the host can't read from helpers: the archive stream, one
// piece at a time, from one buffer.
class SequentialPieces {
 public:
  explicit SequentialPieces(Stream& archive) : archive_(archive) {}
  bool start(const EntryBytes& entry) {
    left_ = entry.size;
    return entry.offset <= UINT32_MAX && archive_.seek(static_cast<uint32_t>(entry.offset)) == 0;
  }
  // The next piece whole, or false when the archive could not give it.
  bool next(StoredPrefetch::Piece& piece) {
    const size_t size = std::min<uint64_t>(HASH_PIECE_SIZE, left_);
    if (archive_.read_block(buffer_.get(), size, 1) != 1) return false;
    left_ -= size;
    piece.data = buffer_.get();
    piece.size = size;
    piece.digest = digest_of(piece.data, size);
    return true;
  }

 private:
  Stream& archive_;
  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique_for_overwrite<uint8_t[]>(HASH_PIECE_SIZE);
  uint64_t left_ = 0;
};

}  // namespace

void check_entry_bytes(Host& host, Stream& archive, EntryHash hash,
                       const std::vector<EntryBytes>& entries,
                       const std::function<bool(size_t, BytesCheck)>& done,
                       const std::function<void(int)>& progress) {
  uint64_t total = 0;
  std::vector<StoredSpan> spans;
  for (const EntryBytes& entry : entries) {
    total += entry.size;
    if (entry.size > 0) spans.push_back(StoredSpan{entry.offset, entry.size});
  }
  Percent percent(progress, total);
  std::optional<StoredPrefetch> prefetch;
  std::optional<SequentialPieces> sequential;
  std::unique_ptr<FileHandle> reader = spans.empty() ? nullptr : read_ahead_handle(archive);
  if (reader) {
    // Hashes by pieces need the hashes alone, so no piece's bytes are kept once hashed.
    prefetch.emplace(host, std::move(reader), std::move(spans),
                     prefetch_helpers(total, host.cores(), MAX_CHECK_HELPERS),
                     hash == EntryHash::SHA256_PIECES ? PrefetchKeeps::DIGESTS
                                                      : PrefetchKeeps::BYTES);
  } else {
    sequential.emplace(archive);
  }
  EntryDigest digest(hash);
  // The entry's outcome; its bytes are all hashed when MATCH or DIFFER.
  const auto check = [&](const EntryBytes& entry) {
    if (entry.size == 0) return BytesCheck::MATCH;
    const StoredSpan span{entry.offset, entry.size};
    if (prefetch ? !prefetch->start_entry(span) : !sequential->start(entry)) {
      return BytesCheck::CUT;
    }
    for (uint64_t taken = 0; taken < entry.size;) {
      StoredPrefetch::Piece piece;
      const bool whole = prefetch ? prefetch->next_piece(piece) : sequential->next(piece);
      // A piece must be whole to count: one read short means the archive ends (or failed)
      // inside the entry.
      if (!whole || piece.size != std::min<uint64_t>(HASH_PIECE_SIZE, entry.size - taken)) {
        return BytesCheck::CUT;
      }
      if (hash == EntryHash::SHA256_PIECES) {
        digest.add_piece_digest(piece.digest);
      } else {
        digest.add(piece.data, piece.size);
      }
      taken += piece.size;
      percent.add(piece.size);
    }
    return BytesCheck::MATCH;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    BytesCheck outcome = check(entries[i]);
    // A cut entry's digest holds part of its bytes: started again empty for the next.
    const Digest found = digest.finish();
    if (outcome == BytesCheck::MATCH && found != *entries[i].expected) outcome = BytesCheck::DIFFER;
    if (!done(i, outcome)) return;
  }
}

}  // namespace jex
