// The check before writing: each entry's bytes against its hash, read ahead on helpers or, where
// the host can't read that way, from the archive stream; an entry that differs or is cut is
// told as such and the ones after it are still checked. scripts/check runs this program under
// ThreadSanitizer too.

#include "extract/entry_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace jex {
namespace {

constexpr char ARCHIVE[] = "C:\\SETUP.JEX";

TEST(entry_check, tells_each_entry_as_it_is_and_goes_on) {
  std::mt19937 random(8);
  // Over a few mebibytes, so that helpers are started where there are cores for them.
  std::vector<uint8_t> data(4000000);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  const struct {
    uint64_t offset;
    uint32_t size;
    bool wrong_hash;
    BytesCheck expected;
  } ENTRIES[] = {
      {0, 10, false, BytesCheck::MATCH},
      {10, 0, false, BytesCheck::MATCH},                      // nothing to read
      {10, 3 * HASH_PIECE_SIZE + 7, false, BytesCheck::MATCH},  // pieces and a short one
      {300000, 5000, true, BytesCheck::DIFFER},
      {305000, 100, false, BytesCheck::MATCH},
      {310000, 3000000, false, BytesCheck::MATCH},
      {3950000, 100000, false, BytesCheck::CUT},  // past the archive's end
  };
  for (const EntryHash hash : {EntryHash::SHA256_PIECES, EntryHash::SHA256}) {
    for (const bool anywhere : {true, false}) {
      for (const int cores : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(hash)) + (anywhere ? " read_at " : " stream ") +
                     std::to_string(cores) + " cores");
        TestHost host;
        host.read_anywhere = anywhere;
        host.core_count = cores;
        host.add_file(ARCHIVE, data);
        std::unique_ptr<Stream> archive = host.open_file(ARCHIVE, "rb");
        std::vector<Digest> digests;
        for (const auto& e : ENTRIES) {
          const uint64_t end = std::min<uint64_t>(e.offset + e.size, data.size());
          Digest digest = entry_digest_of(hash, data.data() + e.offset, end - e.offset);
          if (e.wrong_hash) digest[0] ^= 1;
          digests.push_back(digest);
        }
        std::vector<EntryBytes> entries;
        for (size_t i = 0; i < std::size(ENTRIES); ++i) {
          entries.push_back({ENTRIES[i].offset, ENTRIES[i].size, &digests[i]});
        }
        std::vector<BytesCheck> told;
        std::vector<int> percents;
        check_entry_bytes(
            host, *archive, hash, entries,
            [&](size_t i, BytesCheck outcome) {
              EXPECT_EQ(told.size(), i);
              told.push_back(outcome);
              return true;
            },
            [&](int percent) { percents.push_back(percent); });
        ASSERT_EQ(std::size(ENTRIES), told.size());
        for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(ENTRIES[i].expected, told[i]) << i;
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(0, percents.front());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_LT(percents.back(), 100);  // the cut entry's bytes were never all checked

        // done stops the check: nothing after the entry it returned false for is told.
        told.clear();
        check_entry_bytes(host, *archive, hash, entries, [&](size_t, BytesCheck outcome) {
          told.push_back(outcome);
          return outcome == BytesCheck::MATCH;
        });
        EXPECT_EQ(4u, told.size());
      }
    }
  }
}

}  // namespace
}  // namespace jex
