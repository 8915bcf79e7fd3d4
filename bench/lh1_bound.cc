// A bound for the parse: how small each file's stream could get if its literals and lengths
// were coded by the best static code for the parse's own symbol counts (their order-0 entropy,
// no table counted) and its positions by the format's fixed code. Each file is parsed whole
// as one block by the encoder's parser and finder, priced by -log2 of the counts of the
// previous parse, ITERATIONS times over (as zopfli iterates); the cheapest parse is kept.
// Compare its result with lh1_stats' "static" column for the streams of an encoder: the
// difference is what a better parse could still gain under such a code.
//
//   lh1_bound LIST [ITERATIONS [BLOCK_BYTES]]   (LIST: one file a line; prints bytes in and out)
//
// With BLOCK_BYTES, each block of that many bytes gets a static code of its own (still no
// table counted), which serves large inputs whose statistics change.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extract/huffman_model.h"
#include "pack/encoder_parse.h"

namespace {

constexpr double SCALE = 64;  // price units per bit

double position_bits(const jex::Item& item) {
  return jex::POSITION_TABLES.length_of[(item.distance - 1) >> 6] + 6.0;
}

// The cost in bits of items under the static code of their own counts; counts gets them.
double cost_of(const std::vector<jex::Item>& items, const std::vector<uint8_t>& input,
               size_t start, std::vector<double>& counts) {
  counts.assign(jex::SYMBOL_COUNT, 0);
  double bits = 0;
  size_t at = start;
  for (const jex::Item& item : items) {
    if (item.distance == 0) {
      ++counts[input[at]];
    } else {
      ++counts[256 + item.length - 3];
      bits += position_bits(item);
    }
    at += item.length;
  }
  double total = 0;
  for (double c : counts) total += c;
  for (double c : counts) {
    if (c > 0) bits += c * std::log2(total / c);
  }
  return bits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lh1_bound LIST [ITERATIONS]\n");
    return 2;
  }
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 6;
  // Bytes per block with a code of its own (whole files when 0): large inputs whose statistics
  // change are better served by codes that change.
  const size_t block_bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  std::ifstream list(argv[1]);
  double in = 0, out = 0;
  for (std::string name; std::getline(list, name);) {
    if (name.empty()) continue;
    std::ifstream file(name, std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (input.empty()) continue;
    jex::FinderSource source(input, 48, 1 << 16);
    const size_t block = block_bytes == 0 ? input.size() : std::min(block_bytes, input.size());
    jex::Parser parser(input, source, {.block = static_cast<int>(block), .take_at_once = 60});
    // The first prices: 8 bits a literal, 6 a length, as a start for the iteration.
    jex::Prices prices{};
    for (auto& p : prices.literal) p = static_cast<uint32_t>(8 * SCALE);
    for (auto& p : prices.match_length) p = static_cast<uint32_t>(6 * SCALE);
    for (int u = 0; u < 64; ++u) {
      prices.position_upper[u] = static_cast<uint32_t>((jex::POSITION_TABLES.length_of[u] + 6) * SCALE);
    }
    std::vector<jex::Item> items, best_items;
    std::vector<double> counts;
    while (!parser.done()) {
    double best = 1e300;
    const size_t start = parser.consumed();
    for (int it = 0; it < iterations; ++it) {
      parser.plan_block(prices, items);
      const double cost = cost_of(items, input, start, counts);
      if (cost < best) {
        best = cost;
        best_items = items;
      }
      double total = 0;
      for (double c : counts) total += c;
      // A symbol unused so far is priced as if it were used once.
      auto price = [&](double c) { return static_cast<uint32_t>(std::lround(std::log2(total / std::max(c, 1.0)) * SCALE)); };
      for (int s = 0; s < 256; ++s) prices.literal[s] = price(counts[s]);
      for (int l = 3; l <= 60; ++l) prices.match_length[l] = price(counts[256 + l - 3]);
    }
    parser.accept_block(best_items);
    out += best;
    }
    in += static_cast<double>(input.size());
  }
  std::printf("%.0f %.0f\n", in, out / 8);
  return 0;
}
