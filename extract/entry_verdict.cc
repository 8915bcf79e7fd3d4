/*
 * Pairs each archive entry with the hash that covers its raw bytes, then turns the outcome of that
 * comparison into one verdict per entry. The byte ranges from vouched_bytes are meant to be
 * checked first; each outcome then goes to EntryTester::test, which adds the checks of position
 * and length and decodes compressed entries into a counter. Stored entries are never read again
 * here. The tester and the decoder both carry state from entry to entry, so calls must follow
 * archive order without gaps.
 */
#include "extract/entry_verdict.h"

#include <cassert>
#include <memory>

#include "host/stream.h"

namespace jex {

namespace {

// The data begin where a 32-bit position reaches them: the reader's mark, and the position
// itself, which no seek could make otherwise.
bool out_of_reach(const ArchiveEntry& entry) {
  // Seeks take 32 bits: an offset of 4294967306 would be cut to 10 and read another place's bytes.
  return entry.out_of_reach || entry.data_offset > UINT32_MAX;
}

}  // namespace

// The result points into block's digests, so block must outlive it unchanged.
std::optional<EntryBytes> vouched_bytes(const IntegrityBlock& block, const ArchiveEntry& entry,
                                        size_t index, size_t compressed_before) {
  const EntryHeader& header = entry.header;
  if (out_of_reach(entry)) return std::nullopt;
  if ((header.flags & FLAG_COMPRESSED) == 0) {
    // A stored entry longer than its data would take bytes of the next: refused when written.
    if (header.original_size > header.stored_size || index >= block.entry_digests.size()) {
      return std::nullopt;
    }
    // Only original_size bytes are covered: of 12 stored bytes for a 10-byte entry, the last 2 are
    // not hashed.
    return EntryBytes{entry.data_offset, header.original_size, &block.entry_digests[index]};
  }
  const Digest* expected = stream_digest(block, compressed_before);
  if (expected == nullptr) return std::nullopt;
  return EntryBytes{entry.data_offset, header.stored_size, expected};
}

std::vector<std::optional<EntryBytes>> vouched_bytes(const IntegrityBlock& block,
                                                     const std::vector<ArchiveEntry>& entries) {
  std::vector<std::optional<EntryBytes>> vouched;
  size_t compressed = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    vouched.push_back(vouched_bytes(block, entries[i], i, compressed));
    // Counted after the call, so an entry never counts itself: stored, compressed, stored,
    // compressed gives 0, 0, 1, 1.
    if ((entries[i].header.flags & FLAG_COMPRESSED) != 0) ++compressed;
  }
  return vouched;
}

const char* damage_text(EntryDamage damage) {
  switch (damage) {
    case EntryDamage::NONE:
      return nullptr;
    case EntryDamage::OUT_OF_REACH:
      return "its data lie beyond the 4 GiB that an archive can reach";
    case EntryDamage::BYTES_DIFFER:
      return "its data do not match the archive's hash of them";
    case EntryDamage::DECODED_DIFFER:
      return "its bytes do not match the archive's hash of them";
    // These share the text after the switch; with no default label, a compiler can warn about an
    // enumerator left out.
    case EntryDamage::PAST_END:
    case EntryDamage::BYTES_CUT:
    case EntryDamage::STORED_SHORT:
    case EntryDamage::STREAM_CUT:
      break;
  }
  return "its data end early";
}

EntryTester::EntryTester(StreamHome& home, DecodeConsole& console, Stream& archive,
                         Decoder& decoder, const IntegrityBlock* block)
    : home_(home), console_(console), archive_(archive), decoder_(decoder), block_(block) {}

EntryVerdict EntryTester::test(const ArchiveEntry& entry, size_t index,
                               std::optional<BytesCheck> checked) {
  assert(index == tested_);
  ++tested_;
  const EntryHeader& header = entry.header;
  const bool compressed = (header.flags & FLAG_COMPRESSED) != 0;
  [[maybe_unused]] const size_t compressed_before = compressed_;
  // Counted before any early return, so a damaged entry still shifts the stream hash index of
  // those after it.
  if (compressed) ++compressed_;
  assert(checked.has_value() ==
         (block_ != nullptr && vouched_bytes(*block_, entry, index, compressed_before)));

  EntryVerdict verdict;
  verdict.hashed = checked.has_value();
  // Returns a copy of the verdict as filled so far, so damage found after decoding still carries
  // past_end and produced.
  const auto damaged = [&verdict](EntryDamage damage) {
    verdict.damage = damage;
    return verdict;
  };
  if (out_of_reach(entry)) return damaged(EntryDamage::OUT_OF_REACH);
  // The archive's length is asked again: it may have changed since the reader read it.
  const int64_t length = archive_.length();
  // A negative length skips this test and leaves a short archive to the reads. Offset 100 with 50
  // stored bytes passes at length 150 and fails at 149.
  if (length >= 0 && entry.data_offset + header.stored_size > static_cast<uint64_t>(length)) {
    return damaged(EntryDamage::PAST_END);
  }
  // An empty checked equals neither value, so an entry without a vouched hash goes on to the tests
  // below.
  if (checked == BytesCheck::CUT) return damaged(EntryDamage::BYTES_CUT);
  if (checked == BytesCheck::DIFFER) return damaged(EntryDamage::BYTES_DIFFER);
  if (!compressed) {
    return header.original_size > header.stored_size ? damaged(EntryDamage::STORED_SHORT)
                                                      : verdict;
  }
  if (archive_.seek(static_cast<uint32_t>(entry.data_offset)) != 0) {
    return damaged(EntryDamage::BYTES_CUT);
  }
  uint64_t produced = 0;
  Stream output(home_, std::make_unique<CountingFile>(produced), true);
  output.set_buffer(STREAM_MAX_BUFFER);
  const bool hashing = block_ != nullptr && index < block_->entry_digests.size();
  std::optional<EntryDigest> digest;
  if (hashing) digest.emplace(block_->hash);
  // Bounded by the stream's own bytes as an installation bounds it: a stream of a few bytes
  // that claims a huge size stops once it has read past its slack, instead of decoding zeros.
  verdict.past_end =
      decoder_.decode_entry(console_, archive_, output, header.original_size,
                            DecodeLimits{header.stored_size, DECODER_SLACK},
                            digest ? &*digest : nullptr);
  // Closed before produced is read, since buffered output may not have reached the counter yet.
  output.close();
  verdict.decoded = true;
  verdict.produced = produced;
  // Tested before the hash, so a stream that decodes short is told as STREAM_CUT, not
  // DECODED_DIFFER. A past_end of exactly DECODER_SLACK still passes.
  if (verdict.past_end > DECODER_SLACK || produced < header.original_size) {
    return damaged(EntryDamage::STREAM_CUT);
  }
  if (hashing) {
    verdict.hashed = true;
    if (digest->finish() != block_->entry_digests[index]) {
      return damaged(EntryDamage::DECODED_DIFFER);
    }
  }
  return verdict;
}

}  // namespace jex
