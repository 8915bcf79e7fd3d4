// Round trips through the encoder and the installer's decoder: every stream decodes back to its
// input byte for byte, and does so whatever the decoder's ring held before.

#include "pack/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "extract/decoder.h"
#include "host/stream.h"
#include "pack/encoder_test_inputs.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// The installer's decoder for a run of entries, as extraction drives it: one Decoder for all,
// each stream from an archive file, into a fresh output file.
class encoder : public ::testing::Test {
 protected:
  // Decodes stream with original size size; the readers may take 2 bytes beyond its end.
  std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, size_t size) {
    host.add_file("C:\\DATA.JEX", stream);
    std::unique_ptr<Stream> archive = host.open_file("C:\\DATA.JEX", "rb");
    std::unique_ptr<Stream> output = host.open_file("C:\\FILE.BIN", "wb");
    EXPECT_LE(entry_decoder.decode_entry(host, *archive, *output, static_cast<uint32_t>(size)), 2u);
    EXPECT_EQ(0, output->close());
    return host.file("C:\\FILE.BIN").data;
  }

  TestHost host;
  Decoder entry_decoder;
};

TEST_F(encoder, streams_decode_back_whatever_the_previous_entry_left_in_the_ring) {
  // Ring positions 4036..4095 keep the previous entry's bytes: random ones first, then those of
  // each input in turn. A stream that relied on them would decode wrongly.
  const std::vector<uint8_t> junk = test::random_bytes(100, 1);
  ASSERT_EQ(junk, decode(compress(junk), junk.size()));
  for (const test::NamedInput& input : test::edge_inputs()) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(input.data, decode(compress(input.data), input.data.size()));
  }
}

TEST(encoder_threads, change_nothing_in_the_stream) {
  // One thread; one finder beside the parse; and a coder of its own; then more finders (which
  // each start their segments afresh, where fewer threads go straight on).
  for (const test::NamedInput& input : test::edge_inputs()) {
    SCOPED_TRACE(input.name);
    EncoderOptions alone;
    alone.use_threads = false;
    const std::vector<uint8_t> expected = compress(input.data, alone);
    EXPECT_EQ(expected, compress(input.data));
    for (int threads : {1, 2, 3, 4, 5, 9}) {
      SCOPED_TRACE(threads);
      EncoderOptions options;
      options.threads = threads;
      EXPECT_EQ(expected, compress(input.data, options));
    }
  }
}

TEST(encoder_progress, rises_to_the_input_size) {
  const std::vector<uint8_t> input = test::mixture(300000, 8);
  std::vector<size_t> seen;
  EncoderOptions options;
  options.progress = [&](size_t done) { seen.push_back(done); };
  compress(input, options);
  ASSERT_GT(seen.size(), 10u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(input.size(), seen.back());
}

}  // namespace
}  // namespace jex
