// The parse alone, before any coding: its items, replayed the way the decoder's ring replays
// them, must give the input back, and must only ever copy bytes that the ring is known to hold.

#include "pack/encoder_parse.h"

#include <gtest/gtest.h>

#include "pack/encoder_test_inputs.h"

namespace jex {
namespace {

// Replays items over the decoder's view: 4036 known spaces, then the output. Returns the
// output, or an empty vector with a failure recorded when an item is not allowed.
std::vector<uint8_t> replay(const std::vector<Item>& items, std::span<const uint8_t> input) {
  std::vector<uint8_t> seen(4036, ' ');
  for (const Item& item : items) {
    const size_t at = seen.size() - 4036;
    if (item.length == 1 && item.distance == 0) {
      if (at >= input.size()) {
        ADD_FAILURE() << "literal beyond the input's end";
        return {};
      }
      seen.push_back(input[at]);
      continue;
    }
    if (item.length < 3 || item.length > 60 || item.distance < 1 || item.distance > 4096 ||
        item.distance > seen.size()) {
      ADD_FAILURE() << "match of " << item.length << " from " << item.distance << " at " << at;
      return {};
    }
    for (int k = 0; k < item.length; ++k) seen.push_back(seen[seen.size() - item.distance]);
  }
  return {seen.begin() + 4036, seen.end()};
}

Prices flat_prices(uint32_t literal, uint32_t length, uint32_t position) {
  Prices p{};
  for (uint32_t& v : p.literal) v = literal;
  for (uint32_t& v : p.match_length) v = length;
  for (int u = 0; u < 64; ++u) p.position_upper[u] = position + u / 8;
  return p;
}

std::vector<Item> parse_all(std::span<const uint8_t> input, const Prices& prices,
                            const ParseOptions& options, int depth = 48) {
  FinderSource source(input, depth, 1000);
  Parser parser(input, source, options);
  std::vector<Item> all, block;
  while (!parser.done()) {
    parser.plan_block(prices, block);
    parser.accept_block(block);
    EXPECT_FALSE(block.empty());
    if (block.empty()) break;
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

TEST(encoder_parse, items_replay_to_the_input_from_known_ring_bytes_only) {
  struct PriceCase {
    const char* name;
    Prices prices;
    ParseOptions options;
    int depth;
  };
  const PriceCase cases[] = {
      {"usual", flat_prices(9, 8, 10), {}, 48},
      {"matches_cheap", flat_prices(9, 1, 1), {.block = 1000, .take_at_once = 60}, 8},
      {"matches_dear", flat_prices(8, 20, 14), {.block = 77, .take_at_once = 3}, 100},
  };
  for (const test::NamedInput& input : test::edge_inputs()) {
    for (const PriceCase& c : cases) {
      SCOPED_TRACE(input.name + " " + c.name);
      const std::vector<Item> items = parse_all(input.data, c.prices, c.options, c.depth);
      EXPECT_EQ(input.data, replay(items, input.data));
    }
  }
}

TEST(encoder_parse, finds_the_farthest_match_and_none_beyond) {
  // The block repeats from exactly 4096 back: all but the first copy can be matched there.
  const std::vector<uint8_t> at_limit = test::repeated_block(4096, 3, 9);
  size_t matched = 0;
  for (const Item& item : parse_all(at_limit, flat_prices(9, 8, 10), {})) {
    if (item.distance > 0) {
      EXPECT_EQ(4096, item.distance);
      matched += item.length;
    }
  }
  EXPECT_GT(matched, 8000u);
  // From 4097 back the ring no longer holds it: random data then has (almost) no matches.
  const std::vector<uint8_t> beyond = test::repeated_block(4097, 3, 9);
  matched = 0;
  for (const Item& item : parse_all(beyond, flat_prices(9, 8, 10), {})) {
    if (item.distance > 0) matched += item.length;
  }
  EXPECT_LT(matched, 100u);
}

TEST(encoder_parse, leading_spaces_are_copied_from_the_ring) {
  // Spaces at the start can be copied from ring positions 0..4035 at once.
  const std::vector<uint8_t> spaces(120, ' ');
  const std::vector<Item> items = parse_all(spaces, flat_prices(9, 8, 10), {});
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(60, items[0].length);
  EXPECT_EQ(2u, items.size());
}

}  // namespace
}  // namespace jex
