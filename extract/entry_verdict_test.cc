// The one test of an entry that jex --test and jexpack test share: a fixture entry per verdict,
// each alone in an archive in memory, with or without a block that vouches for it.

#include "extract/entry_verdict.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/literal_stream.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

constexpr uint64_t OFFSET = 100;  // where the entry's data begin; filler before them

class CountingConsole : public DecodeConsole {
 public:
  void show_counter(int) override { ++shown; }
  [[noreturn]] void end_on_write_failure(const char*) override { std::abort(); }
  int shown = 0;
};

enum class Block { NONE, RIGHT, WRONG };  // a block with the entry's hash, or another one

struct VerdictCase {
  const char* what;
  std::vector<uint8_t> data;  // the entry's bytes in the archive, at OFFSET
  uint32_t stored_size;
  uint32_t original_size;
  uint8_t flags;
  std::string content;  // what the block's entry hash is taken over
  Block block;
  std::optional<BytesCheck> checked;
  EntryDamage damage;
  bool decoded;
  bool hashed;
  uint64_t data_offset = OFFSET;
  bool out_of_reach = false;
};

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<VerdictCase> verdict_cases() {
  const std::string text = "a stored file\r\n";
  const std::vector<uint8_t> stored = bytes_of(text);
  const uint32_t n = static_cast<uint32_t>(stored.size());
  const std::string words = "the quick brown fox jumps over the lazy dog";
  const std::vector<uint8_t> stream = literal_stream(words);
  const uint32_t s = static_cast<uint32_t>(stream.size());
  const uint32_t w = static_cast<uint32_t>(words.size());
  std::vector<uint8_t> half(stream.begin(), stream.begin() + s / 2);
  using D = EntryDamage;
  using C = BytesCheck;
  const uint8_t Z = FLAG_COMPRESSED;
  const uint8_t DELETE = MODE_DELETE << INSTALL_MODE_SHIFT;
  return {
      {"stored", stored, n, n, 0, text, Block::NONE, {}, D::NONE, false, false},
      {"stored, vouched", stored, n, n, 0, text, Block::RIGHT, C::MATCH, D::NONE, false, true},
      {"stored, more data than its size", stored, n, 4, 0, "a st", Block::RIGHT, C::MATCH, D::NONE,
       false, true},
      {"marked out of reach", stored, n, n, 0, text, Block::RIGHT, {}, D::OUT_OF_REACH, false,
       false, OFFSET, true},
      {"past 32 bits", stream, s, w, Z, words, Block::NONE, {}, D::OUT_OF_REACH, false, false,
       uint64_t{UINT32_MAX} + 1},
      {"past the archive's end", stored, n + 1, n, 0, text, Block::NONE, {}, D::PAST_END, false,
       false},
      {"vouched bytes cut", stored, n, n, 0, text, Block::RIGHT, C::CUT, D::BYTES_CUT, false, true},
      {"vouched bytes differ", stored, n, n, 0, text, Block::RIGHT, C::DIFFER, D::BYTES_DIFFER,
       false, true},
      {"stream differs", stream, s, w, Z, words, Block::RIGHT, C::DIFFER, D::BYTES_DIFFER, false,
       true},
      {"stored, shorter than its size", stored, n, n + 1, 0, text, Block::NONE, {},
       D::STORED_SHORT, false, false},
      {"delete entry, shorter than its size", stored, n, n + 1, DELETE, text, Block::NONE, {},
       D::STORED_SHORT, false, false},
      {"compressed", stream, s, w, Z, words, Block::NONE, {}, D::NONE, true, false},
      {"compressed, vouched", stream, s, w, Z, words, Block::RIGHT, C::MATCH, D::NONE, true, true},
      {"compressed, decodes to other bytes", stream, s, w, Z, words, Block::WRONG, C::MATCH,
       D::DECODED_DIFFER, true, true},
      {"stream cut to half", half, s / 2, w, Z, words, Block::NONE, {}, D::STREAM_CUT, true, false},
      {"stream claims more than it holds", stream, s, w + 100, Z, words, Block::NONE, {},
       D::STREAM_CUT, true, false},
      {"delete entry, stream cut", half, s / 2, w, Z | DELETE, words, Block::NONE, {},
       D::STREAM_CUT, true, false},
      // 61 bytes are a literal and a match: told 2, the match runs past them, and an
      // installation writes only those 2.
      {"final match past the size", repeat_stream("A", 61), 0, 2, Z, "AA", Block::RIGHT, C::MATCH,
       D::NONE, true, true},
  };
}

TEST(entry_verdict, each_fault_has_its_verdict) {
  for (VerdictCase c : verdict_cases()) {
    SCOPED_TRACE(c.what);
    if (c.stored_size == 0) c.stored_size = static_cast<uint32_t>(c.data.size());
    TestHost host;
    std::vector<uint8_t> archive_bytes = c.data;
    archive_bytes.insert(archive_bytes.begin(), OFFSET, 'x');
    host.add_file("C:\\SETUP.JEX", archive_bytes);
    std::unique_ptr<Stream> archive = host.open_file("C:\\SETUP.JEX", "rb");
    ArchiveEntry entry;
    std::strcpy(entry.header.name, "FILE.DAT");
    entry.header.stored_size = c.stored_size;
    entry.header.original_size = c.original_size;
    entry.header.flags = c.flags;
    entry.data_offset = c.data_offset;
    entry.out_of_reach = c.out_of_reach;

    IntegrityBlock block;
    const std::vector<uint8_t> content = bytes_of(c.content);
    Digest digest = entry_digest_of(block.hash, content.data(), content.size());
    if (c.block == Block::WRONG) digest[0] ^= 1;
    block.entry_digests = {digest};
    if ((c.flags & FLAG_COMPRESSED) != 0) {
      block.has_stored_digests = true;
      block.stored_digests = {entry_digest_of(block.hash, c.data.data(), c.data.size())};
    }
    const IntegrityBlock* vouching = c.block == Block::NONE ? nullptr : &block;

    CountingConsole console;
    Decoder decoder;
    EntryTester tester(host, console, *archive, decoder, vouching);
    const EntryVerdict verdict = tester.test(entry, 0, c.checked);
    EXPECT_EQ(c.damage, verdict.damage);
    EXPECT_EQ(c.decoded, verdict.decoded);
    EXPECT_EQ(c.hashed, verdict.hashed);
    EXPECT_EQ(c.decoded, console.shown > 0) << "the counter runs while a stream decodes";
    if (c.damage == EntryDamage::NONE && c.decoded) {
      EXPECT_EQ(c.original_size, verdict.produced);
    }
  }
}

// A stream that claims far more than its bytes hold stops soon after they end, as an
// installation stops it, and tells how far past them it read and what it decoded to.
TEST(entry_verdict, a_stream_that_claims_too_much_stops_and_says_how_far_it_got) {
  const std::string words = "the quick brown fox jumps over the lazy dog";
  const std::vector<uint8_t> stream = literal_stream(words);
  TestHost host;
  host.add_file("C:\\SETUP.JEX", stream);
  std::unique_ptr<Stream> archive = host.open_file("C:\\SETUP.JEX", "rb");
  ArchiveEntry entry;
  entry.header.stored_size = static_cast<uint32_t>(stream.size());
  entry.header.original_size = 1u << 20;
  entry.header.flags = FLAG_COMPRESSED;
  CountingConsole console;
  Decoder decoder;
  EntryTester tester(host, console, *archive, decoder, nullptr);
  const EntryVerdict verdict = tester.test(entry, 0, std::nullopt);
  EXPECT_EQ(EntryDamage::STREAM_CUT, verdict.damage);
  EXPECT_GT(verdict.past_end, DECODER_SLACK);
  EXPECT_GE(verdict.produced, words.size());  // the words, then zeros read past the stream
  EXPECT_LT(verdict.produced, 4096u);
}

// Each entry's bytes are vouched for by its own hash: a stored entry by its entry hash, a
// compressed one by the stream hash of its place among the compressed entries.
TEST(entry_verdict, vouched_bytes_take_each_entry_its_own_hash) {
  IntegrityBlock block;
  block.entry_digests.resize(5);
  block.stored_digests.resize(2);
  block.has_stored_digests = true;
  std::vector<ArchiveEntry> entries(5);
  const uint8_t flags[] = {FLAG_COMPRESSED, 0, FLAG_COMPRESSED, 0, 0};
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].header.flags = flags[i];
    entries[i].header.stored_size = 10;
    entries[i].header.original_size = i == 3 ? 11 : 7;  // entry 3: data shorter than its size
    entries[i].data_offset = 100 + 10 * i;
  }
  entries[4].out_of_reach = true;
  const std::vector<std::optional<EntryBytes>> vouched = vouched_bytes(block, entries);
  ASSERT_EQ(5u, vouched.size());
  ASSERT_TRUE(vouched[0] && vouched[1] && vouched[2]);
  EXPECT_EQ(&block.stored_digests[0], vouched[0]->expected);
  EXPECT_EQ(10u, vouched[0]->size);  // the whole stream
  EXPECT_EQ(&block.entry_digests[1], vouched[1]->expected);
  EXPECT_EQ(7u, vouched[1]->size);  // the file's bytes
  EXPECT_EQ(110u, vouched[1]->offset);
  EXPECT_EQ(&block.stored_digests[1], vouched[2]->expected);
  EXPECT_FALSE(vouched[3]);
  EXPECT_FALSE(vouched[4]);
  // A block without the streams' hashes vouches for the stored entries only.
  block.stored_digests.clear();
  block.has_stored_digests = false;
  const std::vector<std::optional<EntryBytes>> older = vouched_bytes(block, entries);
  EXPECT_FALSE(older[0]);
  EXPECT_TRUE(older[1]);
  EXPECT_FALSE(older[2]);
}

}  // namespace
}  // namespace jex
