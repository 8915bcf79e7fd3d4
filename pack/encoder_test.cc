// Round trips through the encoder and the installer's decoder: every stream decodes back to its
// input byte for byte, and does so whatever the decoder's ring held before.

#include "pack/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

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

// A source read in pieces as the encoder asks, through the ring: the stream is the one the
// whole input in memory gives, on any number of threads, and it leaves the encoder in pieces.
// Sizes: one that fits the ring, and one whose end takes the room of its start. Threads: one
// finder on the caller's, two finders, and six finders with a coder of its own.
TEST(encoder_streamed, gives_the_stream_of_the_whole_input) {
  for (const size_t size : {size_t{300000}, STREAMED_RING_BYTES + 300000}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> input = test::mixture(size, 11);
    EncoderOptions alone;
    alone.use_threads = false;
    const std::vector<uint8_t> expected = compress(input, alone);
    for (int threads : {1, 2, 7}) {
      SCOPED_TRACE(threads);
      size_t read = 0;
      StreamedInput streamed(size, [&](uint8_t* to, size_t count) {
        ASSERT_LE(read + count, size);
        std::copy_n(input.data() + read, count, to);
        read += count;
      });
      std::vector<uint8_t> stream;
      size_t pieces = 0;
      EncoderOptions options;
      options.threads = threads;
      options.output = [&](std::span<const uint8_t> piece) {
        stream.insert(stream.end(), piece.begin(), piece.end());
        ++pieces;
      };
      EXPECT_TRUE(compress(InputView(streamed), options).empty());
      EXPECT_EQ(size, read);
      EXPECT_FALSE(streamed.error());
      EXPECT_TRUE(expected == stream);
      EXPECT_LT(expected.size() / pieces, size_t{256} << 10);
    }
  }
}

// A source that fails while it is read: the encoder still ends, and the error is kept for the
// caller.
TEST(encoder_streamed, keeps_the_reader_error) {
  const size_t size = STREAMED_RING_BYTES + 100000;
  size_t read = 0;
  StreamedInput streamed(size, [&](uint8_t*, size_t count) {
    if (read + count > size / 2) throw std::runtime_error("the file shrank");
    read += count;
  });
  EncoderOptions options;
  options.threads = 3;
  options.output = [](std::span<const uint8_t>) {};
  compress(InputView(streamed), options);
  ASSERT_TRUE(streamed.error());
  EXPECT_THROW(std::rethrow_exception(streamed.error()), std::runtime_error);
}

}  // namespace
}  // namespace jex
