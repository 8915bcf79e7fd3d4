// Shortest-path parse: every position of a block is reached by the cheapest sequence of items
// found so far; each position, once reached, offers a literal and its matches to the positions
// ahead; positions inside a match long enough to take at once are passed over.
// The matches of a block's positions are found once, so a block can be planned again under
// other prices.

#include "pack/encoder_parse.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace jex {

namespace {

// An item in 32 bits: the length below, the distance above.
uint32_t pack_item(uint32_t length, uint32_t distance) { return length | distance << 16; }
Item unpack_item(uint32_t packed) {
  return {static_cast<uint16_t>(packed), static_cast<uint16_t>(packed >> 16)};
}

// Offers the positions length_from..length_to ahead of here a match at distance whose cost is
// base plus the price of its length; cost and via are the arrivals at here.
inline void relax(uint32_t* cost, uint32_t* via, const uint32_t* length_price, uint32_t base,
                  uint32_t length_from, uint32_t length_to, uint32_t distance) {
  uint32_t length = length_from;
  for (; length <= length_to; ++length) {
    const uint32_t offered = base + length_price[length];
    if (offered < cost[length]) {
      cost[length] = offered;
      via[length] = pack_item(length, distance);
    }
  }
}

}  // namespace

Parser::Parser(InputView input, MatchSource& source, const ParseOptions& options)
    : input_(input), source_(source), options_(options) {
  assert(options.block > 0);
  cost_.resize(static_cast<size_t>(options.block) + 2 * MatchFinder::LONGEST + 1);
  via_.resize(cost_.size());
  // Room for what sources usually hand over at once, so that the tables seldom grow.
  const size_t positions = std::min<size_t>(input.size(), 1 << 16) + 1;
  first_.reserve(positions);
  found_.reserve(2 * positions);
  first_.push_back(0);
}

void Parser::gather(size_t up_to) {
  while (gathered_ < up_to) {
    source_.next_chunk(chunk_);
    assert(chunk_.positions() > 0);
    const uint32_t base = static_cast<uint32_t>(found_.size());
    found_.insert(found_.end(), chunk_.found.begin(), chunk_.found.end());
    for (size_t i = 1; i < chunk_.first.size(); ++i) first_.push_back(base + chunk_.first[i]);
    gathered_ += chunk_.positions();
  }
}

void Parser::plan_block(const Prices& prices, std::vector<Item>& items) {
  items.clear();
  const size_t start = consumed_;
  const size_t left = input_.size() - start;
  if (left == 0) return;
  // The path is found over LONGEST positions beyond the block, then cut at the first item
  // that reaches the block's end: the items near the end are chosen knowing what follows.
  const int block = static_cast<int>(std::min<size_t>(options_.block, left));
  const int span = static_cast<int>(std::min<size_t>(options_.block + MatchFinder::LONGEST, left));
  gather(start + static_cast<size_t>(span));
  constexpr uint32_t UNREACHED = std::numeric_limits<uint32_t>::max();
  const int reach = span + MatchFinder::LONGEST;
  uint32_t* const cost = cost_.data();
  uint32_t* const via = via_.data();
  std::fill(cost + 1, cost + reach + 1, UNREACHED);
  cost[0] = 0;

  const uint32_t* const first = first_.data() + (start - table_start_);
  int i = 0;
  while (i < span) {
    const uint32_t here = cost[i];
    const uint32_t by_literal = here + prices.literal[input_[start + i]];
    if (by_literal < cost[i + 1]) {
      cost[i + 1] = by_literal;
      via[i + 1] = pack_item(1, 0);
    }
    const Match* m = found_.data() + first[i];
    const Match* const last = found_.data() + first[i + 1];
    if (m == last) {
      ++i;
      continue;
    }
    if (last[-1].length >= options_.take_at_once) {
      // Nothing parsed inside a long match: the path goes on from its end (or from a cheaper
      // way there found before).
      const Match longest = last[-1];
      const uint32_t c = here + prices.position_upper[(longest.distance - 1) >> 6] +
                         prices.match_length[longest.length];
      if (c < cost[i + longest.length]) {
        cost[i + longest.length] = c;
        via[i + longest.length] = pack_item(longest.length, longest.distance);
      }
      i += longest.length;
      continue;
    }
    // Each match serves the lengths above the previous one's.
    uint32_t length = MatchFinder::SHORTEST;
    for (; m != last; ++m) {
      const uint32_t base = here + prices.position_upper[(m->distance - 1) >> 6];
      relax(cost + i, via + i, prices.match_length, base, length, m->length, m->distance);
      length = m->length + 1u;
    }
    ++i;
  }
  const int end = i;
  for (int at = end; at > 0; at -= items.back().length) items.push_back(unpack_item(via[at]));
  std::reverse(items.begin(), items.end());
  if (end > block) {
    int covered = 0;
    size_t keep = 0;
    while (covered < block) covered += items[keep++].length;
    items.resize(keep);
  }
}

void Parser::accept_block(const std::vector<Item>& items) {
  size_t covered = 0;
  for (const Item& item : items) covered += item.length;
  consumed_ += covered;
  assert(consumed_ <= input_.size());
  gather(consumed_);
  // What was gathered beyond the block serves the next ones. Dropping the front of the tables
  // only once it is their larger part keeps that cost at a constant per position.
  const size_t passed = consumed_ - table_start_;
  if (passed * 2 > first_.size()) {
    const uint32_t base = first_[passed];
    found_.erase(found_.begin(), found_.begin() + base);
    first_.erase(first_.begin(), first_.begin() + static_cast<ptrdiff_t>(passed));
    for (uint32_t& f : first_) f -= base;
    table_start_ = consumed_;
  }
}

}  // namespace jex
