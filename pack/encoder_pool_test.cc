// The pool hands the streams back in the order the inputs came, each the encoder's own stream,
// whatever the pool's size; scripts/check also runs this under ThreadSanitizer.

#include "pack/encoder_pool.h"

#include <gtest/gtest.h>

#include <thread>

#include "pack/encoder.h"
#include "pack/encoder_test_inputs.h"

namespace jex {
namespace {

TEST(encoder_pool, streams_come_back_in_order_and_as_the_encoder_makes_them) {
  // Small and large inputs mixed, so that later ones finish before earlier ones; the last is
  // large enough for the encoder's own threads.
  std::vector<std::vector<uint8_t>> inputs;
  for (uint32_t i = 0; i < 12; ++i) inputs.push_back(test::mixture(i % 3 == 0 ? 90000 : 700, i));
  inputs.push_back(test::mixture(600000, 99));
  EncoderOptions alone;
  alone.use_threads = false;
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    CompressionPool pool(threads);
    for (size_t i = 0; i < inputs.size(); ++i) pool.add(inputs[i], i + 1 == inputs.size());
    const std::thread::id caller = std::this_thread::get_id();
    for (const std::vector<uint8_t>& input : inputs) {
      size_t last_done = 0;
      const std::vector<uint8_t> stream = pool.take_next([&](size_t done) {
        EXPECT_EQ(caller, std::this_thread::get_id());
        EXPECT_LE(last_done, done);
        last_done = done;
      });
      EXPECT_EQ(compress(input, alone), stream);
    }
  }
}

TEST(encoder_pool, ends_with_inputs_still_queued) {
  // The packer stops early on an error: the pool waits for what runs and drops the rest.
  const std::vector<uint8_t> input = test::mixture(200000, 7);
  CompressionPool pool(3);
  for (int i = 0; i < 8; ++i) pool.add(input, i == 7);
  EncoderOptions alone;
  alone.use_threads = false;
  EXPECT_EQ(compress(input, alone), pool.take_next());
}

// Streams larger than the pool holds for an input ahead of its turn: those behind wait with
// their stream in part, and come out whole, in pieces; and the pool ends while the last waits.
TEST(encoder_pool, holds_only_part_of_a_stream_ahead_of_its_turn) {
  std::vector<std::vector<uint8_t>> inputs;
  for (uint32_t i = 0; i < 3; ++i) inputs.push_back(test::random_bytes(OUTPUT_HELD * 5 / 4, i));
  EncoderOptions alone;
  alone.use_threads = false;
  CompressionPool pool(3);
  for (size_t i = 0; i < inputs.size(); ++i) pool.add(inputs[i], i + 1 == inputs.size());
  for (size_t i = 0; i < 2; ++i) {
    std::vector<uint8_t> stream;
    size_t pieces = 0;
    const uint64_t size = pool.take_next({}, [&](std::span<const uint8_t> piece) {
      stream.insert(stream.end(), piece.begin(), piece.end());
      ++pieces;
    });
    EXPECT_EQ(stream.size(), size);
    EXPECT_GT(pieces, 2u);
    EXPECT_TRUE(compress(inputs[i], alone) == stream);
  }
}

}  // namespace
}  // namespace jex
