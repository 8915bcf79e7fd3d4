// The integrity block's layout (integrity.h; docs/format.md has it field by field). Numbers are
// little-endian, as everywhere in the archive.

#include "archive/integrity.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "archive/archive_format.h"

namespace jex {

namespace {

// Builds, reads and judges the block that closes an archive. EntryDigest hashes entry bytes,
// format_integrity_block lays the hashes out between a fixed head and a trailer, and the caller's
// signer may sign what comes before the signature. A reader gets the length from the trailer with
// integrity_block_length and then passes the whole block to parse_integrity_block. The parsed
// block goes to block_fit, which compares it with the archive's headers, and to trust_of, which
// checks its signature against the trusted keys.
constexpr uint8_t MAGIC[4] = {'J', 'E', 'X', 'I'};
constexpr uint8_t SIGNATURE_ALGORITHM[2] = {'E', 'D'};  // minisign's: Ed25519 of a BLAKE2b hash

// stored: the count of stored hashes, or -1 when the block has none.
size_t block_size(size_t entries, bool is_signed, long stored = -1) {
  // A count of 0 still takes the 4-byte count field, while -1 takes nothing. Two entries with one
  // stored hash, unsigned, make 44 + 64 + 36 + 8 = 152 bytes.
  const size_t stored_part =
      stored < 0 ? 0 : INTEGRITY_STORED_COUNT_SIZE + static_cast<size_t>(stored) * DIGEST_SIZE;
  return INTEGRITY_FIXED_SIZE + entries * DIGEST_SIZE + stored_part +
         (is_signed ? INTEGRITY_SIGNATURE_SIZE : 0) + INTEGRITY_TRAILER_SIZE;
}

bool known_hash(uint8_t hash) {
  return hash == static_cast<uint8_t>(EntryHash::SHA256) ||
         hash == static_cast<uint8_t>(EntryHash::SHA256_PIECES);
}

}  // namespace

void EntryDigest::add(const uint8_t* data, size_t size) {
  if (hash_ == EntryHash::SHA256) {
    bytes_.add(data, size);
    return;
  }
  // For 65537 bytes the first pass fills and closes a piece, and the second leaves 1 byte open in
  // bytes_.
  while (size > 0) {
    const size_t part = std::min(size, HASH_PIECE_SIZE - in_piece_);
    bytes_.add(data, part);
    in_piece_ += part;
    data += part;
    size -= part;
    // A full piece is closed at once, so in_piece_ stays below HASH_PIECE_SIZE between calls and
    // the room computed above is never 0.
    if (in_piece_ == HASH_PIECE_SIZE) add_piece_digest(bytes_.finish());
  }
}

void EntryDigest::add_piece_digest(const Digest& piece) {
  assert(hash_ == EntryHash::SHA256_PIECES);
  pieces_.add(piece.data(), piece.size());
  // Also ends a short last piece, so that finish does not close it a second time.
  in_piece_ = 0;
}

Digest EntryDigest::finish() {
  if (hash_ == EntryHash::SHA256) return bytes_.finish();
  // Only an open piece is closed here. An entry of 0 bytes or of exactly 65536 gets no extra empty
  // piece, and in_piece_ is 0 again for the next entry.
  if (in_piece_ > 0) add_piece_digest(bytes_.finish());
  return pieces_.finish();
}

Digest entry_digest_of(EntryHash hash, const uint8_t* data, size_t size) {
  EntryDigest digest(hash);
  digest.add(data, size);
  return digest.finish();
}

bool format_integrity_block(const Digest& header_digest, const std::vector<Digest>& entry_digests,
                            const BlockSigner& sign, std::vector<uint8_t>& bytes,
                            EntryHash hash, const std::vector<Digest>& stored_digests) {
  const bool is_signed = static_cast<bool>(sign);
  const bool with_stored = !stored_digests.empty();
  // The full size is set before anything is written, so p stays valid throughout, and the reserved
  // bytes start as zero.
  bytes.assign(block_size(entry_digests.size(), is_signed,
                          with_stored ? static_cast<long>(stored_digests.size()) : -1),
               0);
  uint8_t* p = bytes.data();
  std::memcpy(p, MAGIC, 4);
  write_u16(p + 4, INTEGRITY_VERSION);
  write_u16(p + 6, static_cast<uint16_t>((is_signed ? INTEGRITY_SIGNED : 0) |
                                         (with_stored ? INTEGRITY_STORED_HASHES : 0)));
  write_u16(p + 8, static_cast<uint16_t>(entry_digests.size()));
  p[10] = static_cast<uint8_t>(hash);
  p[11] = 0;
  std::memcpy(p + 12, header_digest.data(), DIGEST_SIZE);
  p += INTEGRITY_FIXED_SIZE;
  for (const Digest& digest : entry_digests) {
    std::memcpy(p, digest.data(), DIGEST_SIZE);
    p += DIGEST_SIZE;
  }
  if (with_stored) {
    write_u16(p, static_cast<uint16_t>(stored_digests.size()));
    write_u16(p + 2, 0);
    p += INTEGRITY_STORED_COUNT_SIZE;
    for (const Digest& digest : stored_digests) {
      std::memcpy(p, digest.data(), DIGEST_SIZE);
      p += DIGEST_SIZE;
    }
  }
  if (is_signed) {
    BlockSignature signature;
    // The signer gets everything written so far, stored hashes included, but neither the signature
    // field nor the trailer. When it fails, bytes is left holding an unfinished block.
    if (!sign(bytes.data(), static_cast<size_t>(p - bytes.data()), signature)) return false;
    std::memcpy(p, SIGNATURE_ALGORITHM, 2);
    std::memcpy(p + 2, signature.key_id.data(), KEY_ID_SIZE);
    std::memcpy(p + 2 + KEY_ID_SIZE, signature.signature.data(), ED25519_SIGNATURE_SIZE);
    p += INTEGRITY_SIGNATURE_SIZE;
  }
  // The length counts the whole block, this trailer included.
  write_u32(p, static_cast<uint32_t>(bytes.size()));
  std::memcpy(p + 4, MAGIC, 4);
  return true;
}

uint32_t integrity_block_length(const uint8_t* trailer) {
  if (std::memcmp(trailer + 4, MAGIC, 4) != 0) return 0;
  const uint32_t length = read_u32(trailer);
  // The smallest block has no entries and takes 44 + 8 = 52 bytes, so 0 can't be mistaken for a
  // real length.
  if (length < block_size(0, false) || length > INTEGRITY_MAX_SIZE) return 0;
  return length;
}

bool parse_integrity_block(const uint8_t* bytes, size_t size, IntegrityBlock& block) {
  // The size test must come first: it makes the fixed fields and the trailer readable.
  if (size < block_size(0, false) || std::memcmp(bytes, MAGIC, 4) != 0) return false;
  if (read_u16(bytes + 4) != INTEGRITY_VERSION || !known_hash(bytes[10])) return false;
  const uint16_t flags = read_u16(bytes + 6);
  // An unknown flag refuses the block, since the size computed below accounts only for these two.
  if ((flags & ~(INTEGRITY_SIGNED | INTEGRITY_STORED_HASHES)) != 0) return false;
  const bool is_signed = (flags & INTEGRITY_SIGNED) != 0;
  const bool with_stored = (flags & INTEGRITY_STORED_HASHES) != 0;
  const size_t entries = read_u16(bytes + 8);
  if (entries > static_cast<size_t>(MAX_ENTRIES)) return false;
  // The stored hashes' count stands after the entry hashes; it must be read before the size
  // can be checked, so the bytes must reach it first.
  long stored = -1;
  if (with_stored) {
    const size_t count_at = INTEGRITY_FIXED_SIZE + entries * DIGEST_SIZE;
    if (count_at + INTEGRITY_STORED_COUNT_SIZE + INTEGRITY_TRAILER_SIZE > size) return false;
    stored = read_u16(bytes + count_at);
    if (stored > MAX_ENTRIES || read_u16(bytes + count_at + 2) != 0) return false;
  }
  // The exact match is what lets the copies below run without bounds checks. In the 152-byte
  // example, a stored count changed from 1 to 0 gives 120 and is refused.
  if (block_size(entries, is_signed, stored) != size ||
      read_u32(bytes + size - INTEGRITY_TRAILER_SIZE) != size) {
    return false;
  }
  const uint8_t* p = bytes + INTEGRITY_FIXED_SIZE;
  block.entry_count = static_cast<int>(entries);
  block.hash = static_cast<EntryHash>(bytes[10]);
  std::memcpy(block.header_digest.data(), bytes + 12, DIGEST_SIZE);
  block.entry_digests.assign(entries, Digest{});
  for (Digest& digest : block.entry_digests) {
    std::memcpy(digest.data(), p, DIGEST_SIZE);
    p += DIGEST_SIZE;
  }
  block.has_stored_digests = with_stored;
  block.stored_digests.assign(with_stored ? static_cast<size_t>(stored) : 0, Digest{});
  if (with_stored) p += INTEGRITY_STORED_COUNT_SIZE;
  for (Digest& digest : block.stored_digests) {
    std::memcpy(digest.data(), p, DIGEST_SIZE);
    p += DIGEST_SIZE;
  }
  // Only a signature needs the bytes it covers again; for an unsigned block they would be a
  // second copy of its tables, a hash for every entry.
  block.signed_part.clear();
  // By now p has passed the last hash, so this is the same range that format_integrity_block gave
  // the signer.
  if (is_signed) block.signed_part.assign(bytes, p);
  block.signature.reset();
  if (is_signed) {
    // The block is already filled at this point, so a caller may use its fields only after a true
    // result.
    if (std::memcmp(p, SIGNATURE_ALGORITHM, 2) != 0) return false;
    BlockSignature& signature = block.signature.emplace();
    std::memcpy(signature.key_id.data(), p + 2, KEY_ID_SIZE);
    std::memcpy(signature.signature.data(), p + 2 + KEY_ID_SIZE, ED25519_SIGNATURE_SIZE);
  }
  return true;
}

void signature_message(const uint8_t* signed_part, size_t size, uint8_t* message64) {
  blake2b(message64, 64, signed_part, size);
}

BlockFit block_fit(const IntegrityBlock& block, const uint8_t* headers, size_t headers_size,
                   size_t first_entry_pos, uint64_t block_start) {
  // Keeps the unsigned subtraction below from wrapping around.
  if (headers_size < first_entry_pos) return BlockFit::HEADERS_DIFFER;
  const size_t entries = (headers_size - first_entry_pos) / ENTRY_HEADER_SIZE;
  if (block.entry_count != static_cast<int>(entries) ||
      digest_of(headers, headers_size) != block.header_digest) {
    return BlockFit::HEADERS_DIFFER;
  }
  // Stored data follows the headers without gaps: 300 bytes of headers and entries of 50 and 20
  // stored bytes put the block at 370.
  uint64_t data_end = headers_size;
  size_t compressed = 0;
  for (size_t i = 0; i < entries; ++i) {
    const EntryHeader entry = parse_entry_header(headers + first_entry_pos + ENTRY_HEADER_SIZE * i);
    data_end += entry.stored_size;
    if ((entry.flags & FLAG_COMPRESSED) != 0) ++compressed;
  }
  // Stored hashes are matched to compressed entries by order alone, so a different count would
  // pair them wrongly.
  if (block.has_stored_digests && block.stored_digests.size() != compressed) {
    return BlockFit::HEADERS_DIFFER;
  }
  return data_end == block_start ? BlockFit::FITS : BlockFit::DATA_AREA_DIFFERS;
}

Trust trust_of(const IntegrityBlock* block, const std::vector<PublicKey>& trusted) {
  if (block == nullptr || !block->signature) return Trust::NOT_SIGNED;
  for (const PublicKey& key : trusted) {
    // The first trusted key with the signature's id decides the result. KEY_NOT_TRUSTED therefore
    // means that no id matched, not that a check failed.
    if (key.id != block->signature->key_id) continue;
    return block_signed_by(*block, key) ? Trust::TRUSTED : Trust::SIGNATURE_INVALID;
  }
  return Trust::KEY_NOT_TRUSTED;
}

bool block_signed_by(const IntegrityBlock& block, const PublicKey& key) {
  if (!block.signature || block.signature->key_id != key.id) return false;
  uint8_t message[64];
  // Ed25519 runs over this 64-byte hash, not over the signed part itself.
  signature_message(block.signed_part.data(), block.signed_part.size(), message);
  return ed25519_verify(key.key, message, sizeof message, block.signature->signature);
}

}  // namespace jex
