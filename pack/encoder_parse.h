// Parser of the encoder: splits the input into literals and matches, block by block, taking in
// each block the cheapest sequence of items under the prices it is given (a shortest path over
// the block's positions). The encoder prices each block with the adaptive code as it stood a
// little earlier, so the parse follows the code as it changes.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pack/encoder_input.h"
#include "pack/encoder_match_finder.h"

namespace jex {

// A literal (length 1, distance 0) or a match of 3..60 bytes from distance 1..4096 back.
struct Item {
  uint16_t length;
  uint16_t distance;
};

// Costs in bits, in any fixed unit as long as every entry uses the same one.
struct Prices {
  uint32_t literal[256];
  uint32_t match_length[MatchFinder::LONGEST + 1];  // indexed by length 3..60
  uint32_t position_upper[64];  // a match position p = distance - 1, indexed by p / 64
};

// Where the parser gets the matches of each position from, in input order.
class MatchSource {
 public:
  virtual ~MatchSource() = default;
  // Replaces chunk with the matches of the next positions: at least one while any are left.
  virtual void next_chunk(MatchChunk& chunk) = 0;
};

// The match finder, run as the parser asks.
class FinderSource : public MatchSource {
 public:
  FinderSource(InputView input, int depth, size_t chunk_positions)
      : finder_(input, depth), chunk_positions_(chunk_positions) {}
  void next_chunk(MatchChunk& chunk) override { finder_.find_chunk(chunk_positions_, chunk); }

 private:
  MatchFinder finder_;
  size_t chunk_positions_;
};

struct ParseOptions {
  int block = 2048;  // positions parsed together under one set of prices
  // A match at least this long is taken at once: the positions it covers are not parsed.
  int take_at_once = 60;
};

class Parser {
 public:
  Parser(InputView input, MatchSource& source, const ParseOptions& options = {});

  bool done() const { return consumed_ == input_.size(); }
  // Input bytes covered by the items accepted so far.
  size_t consumed() const { return consumed_; }
  // Replaces items with the cheapest items for the next block under prices, covering at most
  // options.block + 59 input bytes (fewer at the end of the input). Planning again before
  // accept plans the same block again.
  void plan_block(const Prices& prices, std::vector<Item>& items);
  // Moves past the items of the last plan.
  void accept_block(const std::vector<Item>& items);

 private:
  // Takes in the matches of the positions up to input index up_to.
  void gather(size_t up_to);

  InputView input_;
  MatchSource& source_;
  ParseOptions options_;
  size_t consumed_ = 0;
  // Per position of the block and beyond: the cost of the cheapest path found there, and the
  // item that arrives on it (packed).
  std::vector<uint32_t> cost_;
  std::vector<uint32_t> via_;
  // The matches of the positions from table_start_ up to gathered_ (table_start_ <= consumed_),
  // one position after another: those of position table_start_ + i are found_[first_[i]] up to
  // found_[first_[i + 1]].
  size_t table_start_ = 0;
  size_t gathered_ = 0;
  std::vector<Match> found_;
  std::vector<uint32_t> first_;
  MatchChunk chunk_;
};

}  // namespace jex
