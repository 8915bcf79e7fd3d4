// The LHA wrapper that lets lhasa extract the installer's own streams (bench/lzh_from_jex): the
// CRC against its published check value, the level-0 header field by field, and lhasa itself
// accepting a stored and a compressed entry and refusing one whose CRC is wrong.

#include "tests/support/lzh_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pack/encoder.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(lzh_writer, crc16_matches_the_check_value_and_continues) {
  const std::vector<uint8_t> digits = bytes_of("123456789");
  EXPECT_EQ(0xBB3D, lha_crc16(digits));  // the ARC CRC-16 of "123456789"
  const std::span<const uint8_t> all(digits);
  EXPECT_EQ(lha_crc16(all), lha_crc16(all.subspan(4), lha_crc16(all.first(4))));
}

// Bytes from..to of a header, as text or as numbers.
std::string text_at(const std::vector<uint8_t>& h, size_t from, size_t to) {
  return std::string(h.begin() + static_cast<long>(from), h.begin() + static_cast<long>(to));
}
std::vector<int> bytes_at(const std::vector<uint8_t>& h, size_t from, size_t to) {
  return std::vector<int>(h.begin() + static_cast<long>(from), h.begin() + static_cast<long>(to));
}

TEST(lzh_writer, level0_header_fields) {
  LzhEntry entry;
  entry.name = "A.TXT";
  entry.original_size = 0x01020304;
  entry.original_crc = 0xBEEF;
  entry.file_time = 0x1234;
  entry.file_date = 0x5678;
  const std::vector<uint8_t> h = lzh_header(entry, 0x0A0B0C0D);
  ASSERT_EQ(24u + 5u, h.size());
  EXPECT_EQ(h.size() - 2, h[0]);
  unsigned sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum += h[i];
  EXPECT_EQ(sum & 0xFF, h[1]);
  EXPECT_EQ("-lh1-", text_at(h, 2, 7));
  EXPECT_EQ((std::vector<int>{0x0D, 0x0C, 0x0B, 0x0A}), bytes_at(h, 7, 11));  // data size
  EXPECT_EQ((std::vector<int>{0x04, 0x03, 0x02, 0x01}), bytes_at(h, 11, 15));  // original size
  EXPECT_EQ((std::vector<int>{0x34, 0x12, 0x78, 0x56}), bytes_at(h, 15, 19));  // time, date
  EXPECT_EQ((std::vector<int>{0x20, 0, 5}), bytes_at(h, 19, 22));  // attribute, level, name length
  EXPECT_EQ("A.TXT", text_at(h, 22, 27));
  EXPECT_EQ((std::vector<int>{0xEF, 0xBE}), bytes_at(h, 27, 29));  // CRC-16
  entry.compressed = false;
  EXPECT_EQ("-lh0-", text_at(lzh_header(entry, 0), 2, 7));
}

bool have_lhasa() { return std::system("command -v lhasa >/dev/null 2>&1") == 0; }

// lhasa t checks each entry's CRC against what it decodes; its status says whether all passed.
int lhasa_test(const TempDir& dir, const std::vector<uint8_t>& archive) {
  const std::string path = dir.write("T.LZH", archive);
  return std::system(("lhasa t '" + path + "' >/dev/null 2>&1").c_str());
}

TEST(lzh_writer, lhasa_accepts_stored_and_compressed_entries) {
  if (!have_lhasa()) GTEST_SKIP() << "lhasa is not installed";
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the test\n";
  const std::vector<uint8_t> original = bytes_of(text);
  const std::vector<uint8_t> stream = compress(original);

  LzhEntry stored{"STORED.TXT", false, static_cast<uint32_t>(original.size()), lha_crc16(original)};
  LzhEntry packed{"PACKED.TXT", true, static_cast<uint32_t>(original.size()), lha_crc16(original)};
  TempDir dir;
  LzhWriter good;
  good.add(stored, original);
  good.add(packed, stream);
  EXPECT_EQ(0, lhasa_test(dir, good.finish()));

  packed.original_crc ^= 1;
  LzhWriter bad;
  bad.add(packed, stream);
  EXPECT_NE(0, lhasa_test(dir, bad.finish()));
}

}  // namespace
}  // namespace jex
