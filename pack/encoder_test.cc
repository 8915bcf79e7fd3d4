// Round trips through the encoder: every stream decodes back to its input byte for byte.

#include "pack/encoder.h"

#include <gtest/gtest.h>

#include "extract/huffman_model.h"
#include "pack/encoder_test_inputs.h"

namespace jex {
namespace {

// Decodes with the model directly, ring positions 4036..4095 filled with junk.
std::vector<uint8_t> model_decode(const std::vector<uint8_t>& stream, size_t size) {
  AdaptiveModel model;
  size_t bit_at = 0;
  auto bit = [&]() -> int {
    const size_t byte = bit_at / 8;
    const int b = byte < stream.size() ? (stream[byte] >> (7 - bit_at % 8)) & 1 : 0;
    ++bit_at;
    return b;
  };
  uint8_t ring[4096];
  for (int i = 0; i < 4096; ++i) ring[i] = i < 4036 ? ' ' : static_cast<uint8_t>(i * 7 + 1);
  int r = 4036;
  std::vector<uint8_t> out;
  while (out.size() < size) {
    int x = model.child(ROOT_NODE);
    while (x < NODE_COUNT) x = model.child(x + bit());
    const int s = x - NODE_COUNT;
    model.update_model(s);
    if (s < 256) {
      out.push_back(static_cast<uint8_t>(s));
      ring[r] = static_cast<uint8_t>(s);
      r = (r + 1) & 4095;
      continue;
    }
    int b = 0;
    for (int i = 0; i < 8; ++i) b = b * 2 + bit();
    const int upper = position_upper[b];
    const int length = position_code_length[b];
    for (int i = 0; i < length - 2; ++i) b = b * 2 + bit();
    const int p = upper * 64 + (b & 63);
    const int source = (r - p - 1) & 4095;
    for (int k = 0; k < s - 253; ++k) {
      const uint8_t c = ring[(source + k) & 4095];
      out.push_back(c);
      ring[r] = c;
      r = (r + 1) & 4095;
    }
  }
  return out;
}

TEST(encoder, streams_decode_back_to_their_input) {
  for (const test::NamedInput& input : test::edge_inputs()) {
    SCOPED_TRACE(input.name);
    const std::vector<uint8_t> stream = compress(input.data);
    EXPECT_EQ(input.data, model_decode(stream, input.data.size()));
  }
}

}  // namespace
}  // namespace jex
