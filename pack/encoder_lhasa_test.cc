// An independent decoder of the same format: lhasa extracts -lh1- entries of LHA archives, whose
// stream is the one the installer reads. Our streams for the inputs where an encoder goes wrong
// go into one archive with the CRC-16 of each original, and `lhasa t` must find every entry
// intact. lhasa starts each entry with its whole ring as spaces, so a stream that leant on ring
// positions 4036..4095 could pass here; the round-trip tests cover that.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/encoder.h"
#include "pack/encoder_test_inputs.h"
#include "tests/support/lzh_writer.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

bool have_lhasa() { return std::system("command -v lhasa >/dev/null 2>&1") == 0; }

// Runs `lhasa t` on archive; returns its exit status and what it printed.
int lhasa_test(const TempDir& dir, const std::vector<uint8_t>& archive, std::string& printed) {
  const std::string path = dir.write("T.LZH", archive);
  FILE* pipe = popen(("lhasa t '" + path + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
  return pclose(pipe);
}

TEST(encoder_lhasa, accepts_every_stream) {
  if (!have_lhasa()) GTEST_SKIP() << "lhasa is not installed";
  LzhWriter archive;
  size_t entries = 0;
  for (const test::NamedInput& input : test::edge_inputs()) {
    const LzhEntry entry{input.name, true, static_cast<uint32_t>(input.data.size()),
                         lha_crc16(input.data)};
    archive.add(entry, compress(input.data));
    ++entries;
  }
  TempDir dir;
  std::string printed;
  EXPECT_EQ(0, lhasa_test(dir, archive.finish(), printed)) << printed;
  // One line per entry, each checked.
  size_t ok = 0;
  for (size_t at = 0; (at = printed.find("- Tested", at)) != std::string::npos; ++at) ++ok;
  EXPECT_EQ(entries, ok) << printed;
}

TEST(encoder_lhasa, refuses_a_stream_with_a_flipped_bit) {
  // The check above has teeth: lhasa notices when a stream decodes to something else.
  if (!have_lhasa()) GTEST_SKIP() << "lhasa is not installed";
  const std::vector<uint8_t> data = test::text_like(20000, 12);
  std::vector<uint8_t> stream = compress(data);
  stream[stream.size() / 2] ^= 0x10;
  LzhWriter archive;
  archive.add({"FLIPPED.TXT", true, static_cast<uint32_t>(data.size()), lha_crc16(data)}, stream);
  TempDir dir;
  std::string printed;
  EXPECT_NE(0, lhasa_test(dir, archive.finish(), printed)) << printed;
}

}  // namespace
}  // namespace jex
