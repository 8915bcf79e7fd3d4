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

}  // namespace
}  // namespace jex
