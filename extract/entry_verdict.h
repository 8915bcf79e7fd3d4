// The test of an entry's data, for jex --test and jexpack test alike, so that the two can never
// call an entry damaged differently: given the entry as the archive reader read it and how its
// stored bytes came out against the integrity block (entry_check.h), it decodes a compressed
// entry to nothing, as an installation decodes it, and says what is wrong, if anything. Each
// program words the verdict its own way.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/integrity.h"
#include "extract/decoder.h"
#include "extract/entry_check.h"

namespace jex {

class Stream;
class StreamHome;

// The bytes of entry index that the block holds a hash of: a stored entry's original_size
// bytes against its entry hash, a compressed entry's whole stream against its stream's hash
// (compressed_before: how many compressed entries come before it). None where the block holds
// no such hash, or where the bytes are not the entry's to hash: data out of reach, or a stored
// entry with fewer bytes of data than its size.
std::optional<EntryBytes> vouched_bytes(const IntegrityBlock& block, const ArchiveEntry& entry,
                                        size_t index, size_t compressed_before);
// The same for every entry, in entry order.
std::vector<std::optional<EntryBytes>> vouched_bytes(const IntegrityBlock& block,
                                                     const std::vector<ArchiveEntry>& entries);

// What is wrong with an entry: the first of these that holds.
enum class EntryDamage : uint8_t {
  NONE,
  OUT_OF_REACH,    // its data begin where no 32-bit position reaches
  PAST_END,        // the archive ends before its stored bytes do
  BYTES_CUT,       // its vouched bytes, or its stream, could not all be read
  BYTES_DIFFER,    // its vouched bytes do not match the block's hash
  STORED_SHORT,    // a stored entry with fewer bytes of data than its original size
  STREAM_CUT,      // its stream needed more than its own bytes and their slack, or decoded short
  DECODED_DIFFER,  // what its stream decodes to does not match the block's hash
};

struct EntryVerdict {
  EntryDamage damage = EntryDamage::NONE;
  bool decoded = false;  // its stream was decoded
  bool hashed = false;   // its stored or decoded bytes were compared with a hash of the block
  // Decoded only: bytes the decoder asked for beyond the stream's own (up to DECODER_SLACK is
  // normal), and the bytes it decoded to.
  uint32_t past_end = 0;
  uint64_t produced = 0;
};

// The installer's words for a damage, after "Entry X is damaged: "; nullptr for NONE.
const char* damage_text(EntryDamage damage);

class EntryTester {
 public:
  // block: the integrity block that vouches for the archive's headers, or nullptr. The archive
  // stream is positioned anew for each compressed entry and left anywhere; the counting output's
  // buffer comes from home, and the decoder shows its counter on console.
  EntryTester(StreamHome& home, DecodeConsole& console, Stream& archive, Decoder& decoder,
              const IntegrityBlock* block);

  // Tests entry index. Every entry is tested, in archive order: a compressed entry's decoding
  // starts from what the compressed entry before it left in the decoder's ring. checked is how
  // the entry's vouched_bytes came out, given exactly when the block vouches for some.
  EntryVerdict test(const ArchiveEntry& entry, size_t index, std::optional<BytesCheck> checked);

 private:
  StreamHome& home_;
  DecodeConsole& console_;
  Stream& archive_;
  Decoder& decoder_;
  const IntegrityBlock* block_;
  size_t tested_ = 0;      // entries tested so far
  size_t compressed_ = 0;  // of them, compressed ones
};

}  // namespace jex
