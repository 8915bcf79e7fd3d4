// The encoder: parses a block under the prices of the adaptive code as it stands, then codes
// the block's items with that code, which changes with every symbol exactly as the decoder's
// does, since both run the same AdaptiveModel on the same symbols.

#include "pack/encoder.h"

#include <cassert>

#include "extract/huffman_model.h"
#include "pack/encoder_parse.h"

namespace jex {

namespace {

static_assert(MatchFinder::WINDOW == RING_SIZE && MatchFinder::LONGEST == MAX_MATCH &&
              MatchFinder::SHORTEST == MATCH_THRESHOLD + 1);

// Bits go out most significant first, as the decoder reads them.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  void put(uint32_t bits, int count) {  // the low count bits of bits, count up to 32
    assert(count <= 32);
    pending_ = pending_ << count | bits;
    held_ += count;
    while (held_ >= 8) {
      held_ -= 8;
      out_.push_back(static_cast<uint8_t>(pending_ >> held_));
    }
  }
  // The last byte is filled up with zero bits.
  void finish() {
    if (held_ > 0) out_.push_back(static_cast<uint8_t>(pending_ << (8 - held_)));
    held_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t pending_ = 0;
  int held_ = 0;
};

// Each symbol costs the depth of its leaf, the length of its code right now.
void price_symbols(const AdaptiveModel& model, Prices& prices) {
  uint8_t depth[NODE_COUNT];
  depth[ROOT_NODE] = 0;
  // Children stand below their parent, so walking down the indices meets a parent first.
  for (int n = ROOT_NODE; n >= 0; --n) {
    const int child = model.child(n);
    if (child < NODE_COUNT) depth[child] = depth[child + 1] = static_cast<uint8_t>(depth[n] + 1);
  }
  for (int s = 0; s < 256; ++s) prices.literal[s] = depth[model.leaf_of(s)];
  for (int length = MatchFinder::SHORTEST; length <= MAX_MATCH; ++length) {
    prices.match_length[length] = depth[model.leaf_of(length + 256 - MatchFinder::SHORTEST)];
  }
}

}  // namespace

std::vector<uint8_t> compress(std::span<const uint8_t> input, const EncoderOptions& options) {
  std::vector<uint8_t> out;
  if (input.empty()) return out;
  out.reserve(input.size() / 2 + 16);
  BitWriter bits(out);
  AdaptiveModel model;
  Parser parser(input);
  Prices prices{};
  for (int u = 0; u < 64; ++u) prices.position_upper[u] = POSITION_TABLES.length_of[u] + 6u;
  prices.match_length[0] = prices.match_length[1] = prices.match_length[2] = 0;

  std::vector<Item> items;
  while (!parser.done()) {
    price_symbols(model, prices);
    parser.plan_block(prices, items);
    size_t at = parser.consumed();
    for (const Item& item : items) {
      int symbol;
      if (item.distance == 0) {
        symbol = input[at];
      } else {
        symbol = item.length + 256 - MatchFinder::SHORTEST;
      }
      const SymbolCode code = model.code_of(symbol);
      bits.put(code.bits, code.length);
      model.update_model(symbol);
      if (item.distance != 0) {
        const int p = item.distance - 1;
        const int u = p >> 6;
        bits.put(POSITION_TABLES.code[u], POSITION_TABLES.length_of[u]);
        bits.put(static_cast<uint32_t>(p & 63), 6);
      }
      at += item.length;
    }
    parser.accept_block(items);
    if (options.progress) options.progress(parser.consumed());
  }
  bits.finish();
  return out;
}

}  // namespace jex
