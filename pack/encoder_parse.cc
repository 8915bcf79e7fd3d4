// Shortest-path parse: every position of a block is reached by the cheapest sequence of items
// found so far; each position, once reached, offers a literal and its matches to the positions
// ahead. The block ends at a fixed length, or right behind a match long enough to take at once.

#include "pack/encoder_parse.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace jex {

Parser::Parser(std::span<const uint8_t> input, const ParseOptions& options)
    : input_(input), options_(options), finder_(input, options.depth) {
  assert(options.block > 0);
  arrivals_.resize(static_cast<size_t>(options.block) + MatchFinder::LONGEST + 1);
}

void Parser::parse_block(const Prices& prices, std::vector<Item>& items) {
  items.clear();
  assert(finder_.position() == consumed_);
  const size_t start = consumed_;
  const int block = static_cast<int>(std::min<size_t>(options_.block, input_.size() - start));
  if (block == 0) return;
  constexpr uint32_t UNREACHED = std::numeric_limits<uint32_t>::max();
  const int reach = block + MatchFinder::LONGEST;
  for (int i = 0; i <= reach; ++i) arrivals_[i].cost = UNREACHED;
  arrivals_[0].cost = 0;

  Match matches[MatchFinder::LONGEST];
  int end = block;
  for (int i = 0; i < block; ++i) {
    const uint32_t here = arrivals_[i].cost;
    const uint32_t by_literal = here + prices.literal[input_[start + i]];
    if (by_literal < arrivals_[i + 1].cost) arrivals_[i + 1] = {by_literal, {1, 0}};
    const int found = finder_.find_matches(matches);
    int length = MatchFinder::SHORTEST;
    for (int k = 0; k < found; ++k) {
      const Match m = matches[k];
      const uint32_t base = here + prices.position_upper[(m.distance - 1) >> 6];
      for (; length <= m.length; ++length) {
        const uint32_t cost = base + prices.match_length[length];
        if (cost < arrivals_[i + length].cost) arrivals_[i + length] = {cost, {uint16_t(length), m.distance}};
      }
    }
    if (found > 0 && matches[found - 1].length >= options_.take_at_once) {
      const Match m = matches[found - 1];
      end = i + m.length;
      arrivals_[end].last = {m.length, m.distance};
      finder_.skip(m.length - 1);
      break;
    }
  }

  for (int at = end; at > 0; at -= arrivals_[at].last.length) items.push_back(arrivals_[at].last);
  std::reverse(items.begin(), items.end());
  assert(finder_.position() == start + static_cast<size_t>(end));
  consumed_ = start + static_cast<size_t>(end);
}

}  // namespace jex
