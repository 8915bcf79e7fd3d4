// The integrity block's layout and minisign's key and signature conventions, against a key and
// a signature that minisign itself made.

#include "archive/integrity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/signing_key.h"

namespace jex {
namespace {

// Made by `minisign -G -W` and `minisign -S -m f` for a file f holding "hello\n".
const char MINISIGN_PUBLIC_KEY[] =
    "untrusted comment: minisign public key 15034EBBDACB1452\n"
    "RWRSFMvau04DFTTWvFCiRLG4zwZpGefTTjfHkBByJwM/qd3iZB7JMaTL\n";
const char MINISIGN_SIGNATURE[] =
    "RURSFMvau04DFT2wflyMNx6NmnZViXjyw5uOGVJWnqO8otT7PKW9KjMZDwEQfLX76NpJKCeBd5g8BD0h8WCpooYfTfh"
    "WPnBuBwM=";

// The cases run from zero to six bytes, so each padding length, none, one and two, comes up in
// both directions.
TEST(signing_key, base64_as_the_standard_has_it) {
  const struct {
    const char* bytes;
    const char* text;
  } CASES[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.text);
    const std::string bytes = c.bytes;
    EXPECT_EQ(c.text, base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(base64_decode(c.text, decoded));
    EXPECT_EQ(bytes, std::string(decoded.begin(), decoded.end()));
  }
  std::vector<uint8_t> decoded;
  // In order: a length that is not a multiple of four, three padding signs, text after the
  // padding, a character outside the alphabet, and a padding sign followed by a letter.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "Zg=a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad, decoded));
  }
}

TEST(signing_key, reads_and_writes_minisign_public_keys) {
  PublicKey key;
  ASSERT_TRUE(parse_public_key(MINISIGN_PUBLIC_KEY, key));
  // The expected text is the id that minisign wrote into the comment line of the key file.
  EXPECT_EQ("15034EBBDACB1452", key_id_text(key.id));
  // The written form must match minisign's file exactly, comment line and final newline included.
  EXPECT_EQ(MINISIGN_PUBLIC_KEY, format_public_key(key));
  PublicKey bare;  // the base64 line alone, with a CR
  ASSERT_TRUE(parse_public_key("RWRSFMvau04DFTTWvFCiRLG4zwZpGefTTjfHkBByJwM/qd3iZB7JMaTL\r\n", bare));
  EXPECT_EQ(key.key, bare.key);
  // The rejected inputs are an empty text, a comment with no key line, a key one byte short
  // because its last character became padding, and a key with another algorithm mark.
  for (const char* bad : {"", "untrusted comment: nothing else\n",
                          "RWRSFMvau04DFTTWvFCiRLG4zwZpGefTTjfHkBByJwM/qd3iZB7JMaT=\n",
                          // "Ed" changed to "Ec"
                          "RWNSFMvau04DFTTWvFCiRLG4zwZpGefTTjfHkBByJwM/qd3iZB7JMaTL\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_public_key(bad, key));
  }
}

TEST(signing_key, verifies_a_signature_that_minisign_made) {
  PublicKey key;
  ASSERT_TRUE(parse_public_key(MINISIGN_PUBLIC_KEY, key));
  std::vector<uint8_t> signature;
  ASSERT_TRUE(base64_decode(MINISIGN_SIGNATURE, signature));
  // 2 algorithm bytes, 8 of key id and 64 of signature make 74; the offsets 2 and 10 used below
  // follow from this.
  ASSERT_EQ(INTEGRITY_SIGNATURE_SIZE, signature.size());
  EXPECT_EQ('E', signature[0]);
  EXPECT_EQ('D', signature[1]);  // Ed25519 over the BLAKE2b-512 hash of the file
  EXPECT_TRUE(std::equal(key.id.begin(), key.id.end(), signature.begin() + 2));
  SignatureBytes bytes;
  std::copy(signature.begin() + 10, signature.end(), bytes.begin());
  const std::string file = "hello\n";
  uint8_t message[64];
  signature_message(reinterpret_cast<const uint8_t*>(file.data()), file.size(), message);
  EXPECT_TRUE(ed25519_verify(key.key, message, sizeof message, bytes));
  // One flipped bit in the hash must be enough to fail, which shows that the success above depends
  // on the message.
  message[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(key.key, message, sizeof message, bytes));
}

// The bytes a hexadecimal text stands for.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

// A seed's public key and signature, against the first two test vectors of RFC 8032 (7.1); and
// new key pairs, each of its own, whose halves belong together.
TEST(ed25519, seeds_give_the_keys_and_signatures_of_rfc_8032) {
  const struct {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  } VECTORS[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& v : VECTORS) {
    SCOPED_TRACE(v.seed);
    const std::vector<uint8_t> seed = from_hex(v.seed);
    const std::vector<uint8_t> message = from_hex(v.message);
    PublicKeyBytes key{};
    ASSERT_TRUE(ed25519_public_key(seed.data(), key));
    EXPECT_EQ(from_hex(v.public_key), std::vector<uint8_t>(key.begin(), key.end()));
    SignatureBytes signature{};
    ASSERT_TRUE(ed25519_sign(seed.data(), message.data(), message.size(), signature));
    EXPECT_EQ(from_hex(v.signature), std::vector<uint8_t>(signature.begin(), signature.end()));
    EXPECT_TRUE(ed25519_verify(key, message.data(), message.size(), signature));
  }

  uint8_t seeds[2][ED25519_KEY_SIZE];
  PublicKeyBytes keys[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ed25519_generate(seeds[i], keys[i]));
    PublicKeyBytes again{};
    ASSERT_TRUE(ed25519_public_key(seeds[i], again));
    EXPECT_EQ(keys[i], again);
  }
  EXPECT_FALSE(std::equal(seeds[0], seeds[0] + ED25519_KEY_SIZE, seeds[1]));
  EXPECT_NE(keys[0], keys[1]);
}

TEST(integrity_block, signed_block_reads_back_and_verifies) {
  uint8_t seed[ED25519_KEY_SIZE];
  PublicKey key;
  ASSERT_TRUE(ed25519_generate(seed, key.key));
  key.id = {1, 2, 3, 4, 5, 6, 7, 8};
  const BlockSigner sign = [&](const uint8_t* data, size_t size, BlockSignature& out) {
    uint8_t message[64];
    signature_message(data, size, message);
    out.key_id = key.id;
    return ed25519_sign(seed, message, sizeof message, out.signature);
  };
  const Digest header = digest_of(reinterpret_cast<const uint8_t*>("headers"), 7);
  const std::vector<Digest> entries = {digest_of(nullptr, 0), header};

  for (const bool is_signed : {false, true}) {
    SCOPED_TRACE(is_signed ? "signed" : "unsigned");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(format_integrity_block(header, entries, is_signed ? sign : BlockSigner{}, bytes));
    ASSERT_EQ(44 + 2 * 32 + (is_signed ? 74 : 0) + 8, bytes.size());
    EXPECT_EQ(bytes.size(), integrity_block_length(bytes.data() + bytes.size() - 8));
    IntegrityBlock block;
    ASSERT_TRUE(parse_integrity_block(bytes.data(), bytes.size(), block));
    EXPECT_EQ(2, block.entry_count);
    EXPECT_EQ(header, block.header_digest);
    EXPECT_EQ(entries, block.entry_digests);
    EXPECT_EQ(is_signed ? std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44 + 64)
                        : std::vector<uint8_t>{},
              block.signed_part);
    EXPECT_EQ(is_signed, block.signature.has_value());
    EXPECT_EQ(is_signed, block_signed_by(block, key));
    if (!is_signed) continue;

    // Any change to what the signature covers, or to the signature, is found.
    for (size_t at : {size_t{8}, size_t{12}, size_t{44 + 40}, size_t{44 + 64 + 20}}) {
      SCOPED_TRACE("byte " + std::to_string(at));
      std::vector<uint8_t> changed = bytes;
      changed[at] ^= 0x10;
      IntegrityBlock read;
      EXPECT_FALSE(parse_integrity_block(changed.data(), changed.size(), read) &&
                   block_signed_by(read, key));
    }
    PublicKey other = key;
    other.key[0] ^= 1;
    EXPECT_FALSE(block_signed_by(block, other));
  }
}

// SHA256_PIECES by its definition: the SHA-256 of the pieces' SHA-256 hashes, one after another.
Digest pieces_by_definition(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> hashes;
  // For an empty input the loop does not run, and the result is the hash of no bytes at all.
  for (size_t at = 0; at < bytes.size(); at += HASH_PIECE_SIZE) {
    const Digest piece =
        digest_of(bytes.data() + at, std::min(HASH_PIECE_SIZE, bytes.size() - at));
    hashes.insert(hashes.end(), piece.begin(), piece.end());
  }
  return digest_of(hashes.data(), hashes.size());
}

TEST(entry_digest, pieces_agree_with_the_definition_however_the_bytes_come) {
  EntryDigest digest(EntryHash::SHA256_PIECES);  // reused: finish starts it again empty
  EntryDigest plain(EntryHash::SHA256);
  // The sizes sit on and next to a piece boundary, where an off-by-one would show; the last spans
  // four pieces, the fourth only 5 bytes long.
  for (const size_t size : {size_t{0}, size_t{1}, HASH_PIECE_SIZE - 1, HASH_PIECE_SIZE,
                            HASH_PIECE_SIZE + 1, 3 * HASH_PIECE_SIZE + 5}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<uint8_t> bytes(size);
    // i * 131 alone repeats every 256 bytes and would make all whole pieces identical. Adding i >>
    // 16 shifts each piece by its index, so pieces hashed in the wrong order give a different
    // result.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
    const Digest expected = pieces_by_definition(bytes);

    EXPECT_EQ(expected, entry_digest_of(EntryHash::SHA256_PIECES, bytes.data(), size));
    // In adds of odd sizes that straddle the pieces' boundaries; the plain hash alongside.
    const size_t steps[] = {1, 7, HASH_PIECE_SIZE - 1};
    for (size_t at = 0, step = 0; at < size; ++step) {
      // With the largest size, the third add starts at byte 8 and ends at 65543, so it has to be
      // split at 65536.
      const size_t part = std::min(steps[step % 3], size - at);
      digest.add(bytes.data() + at, part);
      plain.add(bytes.data() + at, part);
      at += part;
    }
    EXPECT_EQ(expected, digest.finish());
    EXPECT_EQ(digest_of(bytes.data(), size), plain.finish());
    // Every other piece by its hash taken elsewhere, the rest by its bytes.
    for (size_t at = 0, piece = 0; at < size; at += HASH_PIECE_SIZE, ++piece) {
      const size_t part = std::min(HASH_PIECE_SIZE, size - at);
      // With four pieces, 0 and 2 arrive as hashes, 1 and 3 as bytes. Piece 1 is complete and
      // closes itself inside add, so the next hash lands on a boundary; the 5 bytes of piece 3 are
      // closed by finish.
      if (piece % 2 == 0) {
        digest.add_piece_digest(digest_of(bytes.data() + at, part));
      } else {
        digest.add(bytes.data() + at, part);
      }
    }
    // The third use of the same object for this size: leftovers from an earlier finish would show
    // up as a mismatch.
    EXPECT_EQ(expected, digest.finish());
  }
  // An entry of 0 bytes has no pieces: the SHA-256 of nothing. One of 1..65536 bytes is the
  // SHA-256 of its SHA-256; this one is the worked example's in docs/format.md (by sha256sum).
  EXPECT_EQ(digest_of(nullptr, 0), entry_digest_of(EntryHash::SHA256_PIECES, nullptr, 0));
  const std::string hello = "hello\r\n";
  const Digest hello_digest = entry_digest_of(
      EntryHash::SHA256_PIECES, reinterpret_cast<const uint8_t*>(hello.data()), hello.size());
  // A fixed value from another program catches a mistake that the implementation and
  // pieces_by_definition might share.
  const Digest from_sha256sum = {0xb8, 0x68, 0x69, 0x96, 0xcd, 0x8d, 0xc1, 0xa1, 0x31, 0xf2, 0x97,
                                 0x57, 0x04, 0x22, 0x7f, 0xc4, 0x0c, 0x05, 0x6a, 0x27, 0xbb, 0x5a,
                                 0x90, 0xb9, 0xe2, 0x77, 0xc1, 0x65, 0x8c, 0xc6, 0x3e, 0x34};
  EXPECT_EQ(from_sha256sum, hello_digest);
}

TEST(integrity_block, reads_the_hashes_it_knows_and_ignores_others) {
  const Digest header = digest_of(reinterpret_cast<const uint8_t*>("headers"), 7);
  for (const EntryHash hash : {EntryHash::SHA256, EntryHash::SHA256_PIECES}) {
    std::vector<uint8_t> bytes;
    // The empty signer makes the block unsigned, so no signature plays a part in the rejections
    // below.
    ASSERT_TRUE(format_integrity_block(header, {header}, {}, bytes, hash));
    EXPECT_EQ(static_cast<uint8_t>(hash), bytes[10]);
    IntegrityBlock block;
    ASSERT_TRUE(parse_integrity_block(bytes.data(), bytes.size(), block));
    EXPECT_EQ(hash, block.hash);
    // 0 and 3 border the known ids 1 and 2, and 255 is the largest the byte holds. Only byte 10
    // changes in a block that has just parsed, so the hash id alone causes the refusal.
    for (const uint8_t unknown : {0, 3, 255}) {
      SCOPED_TRACE("hash " + std::to_string(unknown));
      bytes[10] = unknown;
      EXPECT_FALSE(parse_integrity_block(bytes.data(), bytes.size(), block));
    }
  }
}

// The stored hashes of compressed entries: written only when there are some, read back, covered
// by the signature, and held to one per compressed entry of the headers they are checked with.
TEST(integrity_block, stored_hashes_read_back_and_must_fit_the_compressed_entries) {
  const Digest a = digest_of(reinterpret_cast<const uint8_t*>("a"), 1);
  const Digest b = digest_of(reinterpret_cast<const uint8_t*>("b"), 1);
  std::vector<uint8_t> plain;
  ASSERT_TRUE(format_integrity_block(a, {a, b}, {}, plain, EntryHash::SHA256_PIECES, {}));
  EXPECT_EQ(0, plain[6]);  // no compressed entry: the layout every reader knows
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(format_integrity_block(a, {a, b}, {}, bytes, EntryHash::SHA256_PIECES, {b}));
  ASSERT_EQ(44 + 2 * 32 + 4 + 32 + 8, bytes.size());
  EXPECT_EQ(INTEGRITY_STORED_HASHES, bytes[6]);
  EXPECT_EQ(bytes.size(), integrity_block_length(bytes.data() + bytes.size() - 8));
  IntegrityBlock block;
  ASSERT_TRUE(parse_integrity_block(bytes.data(), bytes.size(), block));
  EXPECT_TRUE(block.has_stored_digests);
  EXPECT_EQ(std::vector<Digest>{b}, block.stored_digests);
  // The signature covers them: a signer is given everything before the signature, and the
  // reader keeps the same bytes to check it with.
  size_t covered = 0;
  const BlockSigner measure = [&](const uint8_t*, size_t size, BlockSignature&) {
    covered = size;
    return true;
  };
  std::vector<uint8_t> signed_bytes;
  ASSERT_TRUE(
      format_integrity_block(a, {a, b}, measure, signed_bytes, EntryHash::SHA256_PIECES, {b}));
  EXPECT_EQ(bytes.size() - 8, covered);
  IntegrityBlock signed_block;
  ASSERT_TRUE(parse_integrity_block(signed_bytes.data(), signed_bytes.size(), signed_block));
  EXPECT_EQ(std::vector<uint8_t>(signed_bytes.begin(), signed_bytes.begin() + covered),
            signed_block.signed_part);

  // A count that does not match the block's size, or a reserved word that is not 0.
  for (const size_t at : {size_t{44 + 64}, size_t{44 + 64 + 2}}) {
    std::vector<uint8_t> changed = bytes;
    changed[at] ^= 1;
    EXPECT_FALSE(parse_integrity_block(changed.data(), changed.size(), block)) << at;
  }

  // Headers of two entries, the second compressed or not: the block fits only the first.
  std::vector<uint8_t> headers(2 * ENTRY_HEADER_SIZE);
  for (const bool second_compressed : {true, false}) {
    EntryHeader entry{};
    std::memcpy(entry.name, "A", 2);
    write_entry_header(entry, headers.data());
    entry.flags = second_compressed ? FLAG_COMPRESSED : 0;
    write_entry_header(entry, headers.data() + ENTRY_HEADER_SIZE);
    ASSERT_TRUE(format_integrity_block(digest_of(headers.data(), headers.size()), {a, b}, {}, bytes,
                                       EntryHash::SHA256_PIECES, {b}));
    ASSERT_TRUE(parse_integrity_block(bytes.data(), bytes.size(), block));
    EXPECT_EQ(second_compressed ? BlockFit::FITS : BlockFit::HEADERS_DIFFER,
              block_fit(block, headers.data(), headers.size(), 0, headers.size()));
  }
}

}  // namespace
}  // namespace jex
