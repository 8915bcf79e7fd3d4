// The integrity block: an optional trailer after the data area that holds a hash of the
// archive's headers, a hash of every entry's original bytes and, optionally, a publisher's
// signature over both. docs/format.md shows it byte by byte.
//
// Readers that do not know the block never read it: nothing after the data area is read by
// the format. A reader that does finds it from the end of the file (its last 8 bytes give its
// length and its magic); bytes after the data area that are no valid block of a version it
// knows are read as no block, and the archive reader (archive/archive_reader.h) says why.
//
//   block    "JEXI", version, flags, entry count, hash id, header hash, entry hashes,
//            [stored count, 0, the hashes of the compressed entries' stored bytes],
//            [signature: "ED", key id, Ed25519 signature], length, "JEXI"
//
// The signature is minisign's: Ed25519 over the BLAKE2b-512 hash of the signed part (every
// byte of the block before the signature), so a minisign key pair signs and verifies it.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "archive/archive_format.h"
#include "archive/digest.h"
#include "archive/signing_key.h"

namespace jex {

constexpr uint16_t INTEGRITY_VERSION = 1;  // the newest block layout this reader knows
// How an entry's hash is taken from its bytes (the block's hash field).
enum class EntryHash : uint8_t {
  SHA256 = 1,         // SHA-256 of the bytes, as sha256sum gives it
  SHA256_PIECES = 2,  // SHA-256 of the SHA-256 of each HASH_PIECE_SIZE piece, in order
};
// The pieces of SHA256_PIECES hash independently, so that an installer can hash a large stored
// file on several cores while it writes it: SHA-256 runs at about the speed of a copy, and no
// single stream of it keeps up.
constexpr size_t HASH_PIECE_SIZE = 65536;
constexpr uint16_t INTEGRITY_SIGNED = 0x0001;  // flags: the signature follows the entry hashes
// flags: the hashes of the compressed entries' stored bytes follow the entry hashes, so that an
// archive can be checked whole before anything is written without decoding it twice.
constexpr uint16_t INTEGRITY_STORED_HASHES = 0x0002;
constexpr size_t INTEGRITY_STORED_COUNT_SIZE = 4;  // the stored hashes' count and a zero word
constexpr size_t INTEGRITY_FIXED_SIZE = 12 + DIGEST_SIZE;  // bytes before the entry hashes
constexpr size_t INTEGRITY_SIGNATURE_SIZE = 2 + KEY_ID_SIZE + ED25519_SIGNATURE_SIZE;
constexpr size_t INTEGRITY_TRAILER_SIZE = 8;  // length and magic at the very end
// The largest block a reader needs to consider: the most entries an archive holds, signed.
constexpr size_t INTEGRITY_MAX_SIZE = INTEGRITY_FIXED_SIZE + MAX_ENTRIES * DIGEST_SIZE +
                                      INTEGRITY_STORED_COUNT_SIZE + MAX_ENTRIES * DIGEST_SIZE +
                                      INTEGRITY_SIGNATURE_SIZE + INTEGRITY_TRAILER_SIZE;

struct BlockSignature {
  KeyId key_id{};
  SignatureBytes signature{};
};

struct IntegrityBlock {
  int entry_count = 0;
  EntryHash hash = EntryHash::SHA256_PIECES;
  Digest header_digest{};  // of the archive's bytes from its start to the data area
  std::vector<Digest> entry_digests;
  // INTEGRITY_STORED_HASHES: one hash of the stored bytes (all stored_size of them, taken as
  // hash says) for each compressed entry, in entry order. Blocks without it have none.
  bool has_stored_digests = false;
  std::vector<Digest> stored_digests;
  std::optional<BlockSignature> signature;
  std::vector<uint8_t> signed_part;  // signed blocks: the bytes that the signature covers
};

// Makes the signature over the signed part; false when signing failed.
using BlockSigner = std::function<bool(const uint8_t* data, size_t size, BlockSignature& out)>;

// An entry's hash, taken over its bytes given in pieces of any size, or over the hashes of its
// whole pieces where those were taken elsewhere.
class EntryDigest {
 public:
  explicit EntryDigest(EntryHash hash) : hash_(hash) {}
  void add(const uint8_t* data, size_t size);
  // SHA256_PIECES only: the hash of the entry's next whole piece (or of its last, shorter one),
  // in place of its bytes; at a piece boundary, that is before any add within the piece.
  void add_piece_digest(const Digest& piece);
  // The entry's hash; the digest starts again empty.
  Digest finish();

 private:
  EntryHash hash_;
  DigestStream bytes_;   // the bytes of the piece (or, for SHA256, of the entry) so far
  DigestStream pieces_;  // the hashes of the whole pieces so far
  size_t in_piece_ = 0;  // bytes of the current piece added
};

Digest entry_digest_of(EntryHash hash, const uint8_t* data, size_t size);

// The hash of a compressed entry's stream, the block holding one for each compressed entry in
// entry order (compressed_before: how many come before it); nullptr where the block holds none.
inline const Digest* stream_digest(const IntegrityBlock& block, size_t compressed_before) {
  return compressed_before < block.stored_digests.size() ? &block.stored_digests[compressed_before]
                                                         : nullptr;
}

// The block's bytes; signed when sign is given. stored_digests, one per compressed entry, are
// written (with INTEGRITY_STORED_HASHES) unless there are none, so that an archive without
// compressed entries keeps the layout that every reader of the block knows. False only when
// sign failed.
bool format_integrity_block(const Digest& header_digest, const std::vector<Digest>& entry_digests,
                            const BlockSigner& sign, std::vector<uint8_t>& bytes,
                            EntryHash hash = EntryHash::SHA256_PIECES,
                            const std::vector<Digest>& stored_digests = {});

// The length the last 8 bytes of a file claim for the block that ends there, or 0 when they are
// not a block's trailer.
uint32_t integrity_block_length(const uint8_t* trailer);

// Reads a whole block (the trailer included). False when the bytes are not a valid block of a
// version this reader knows; the caller then reads the archive as if it had none.
bool parse_integrity_block(const uint8_t* bytes, size_t size, IntegrityBlock& block);

// The message a minisign signature covers for this signed part: its BLAKE2b-512 hash.
void signature_message(const uint8_t* signed_part, size_t size, uint8_t* message64);

// True when the block is signed by key (same key id, and the signature is valid).
bool block_signed_by(const IntegrityBlock& block, const PublicKey& key);

// Whether a block speaks for an archive's headers: the archive's bytes from its start to the
// data area (headers, of which the entry headers begin at first_entry_pos), and where the block
// begins, which must be where the data area ends. A block with stored hashes must hold one for
// each compressed entry.
enum class BlockFit { FITS, HEADERS_DIFFER, DATA_AREA_DIFFERS };
BlockFit block_fit(const IntegrityBlock& block, const uint8_t* headers, size_t headers_size,
                   size_t first_entry_pos, uint64_t block_start);

// What the trusted keys make of an archive's block (nullptr: it has none): TRUSTED when one of
// them signed it, or why not.
enum class Trust { TRUSTED, NOT_SIGNED, KEY_NOT_TRUSTED, SIGNATURE_INVALID };
Trust trust_of(const IntegrityBlock* block, const std::vector<PublicKey>& trusted);

}  // namespace jex
