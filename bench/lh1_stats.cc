// Where the bits of -lh1- streams go: decodes back-to-back raw streams (as bench/Lh1Pack.java
// writes jLHA's, or encode_bench ours) and counts, per class of file, the bits spent on
// literals, on match lengths and on match positions, with the items that spent them. Comparing
// two encoders' streams of the same files shows which part of the parse makes the difference.
//
//   lh1_stats INDEX STREAMS [CLASSES|- [STATIC_BLOCK_BYTES]]
//
// INDEX has a line "offset stream_bytes original_bytes" per stream; CLASSES a word per stream,
// in the same order, naming its class (text, exec, ...), or - for none.
//
// It also prices the same items in other ways, to tell how much any parse could still gain:
//   exact    the literals and lengths at the exact frequencies of the model as it stood,
//            -log2(leaf / root), instead of their leaves' depths (what the code loses by
//            rounding to whole bits);
//   static   the literals and lengths under the best static code of each stream's own counts
//            (their order-0 entropy, no table counted), per STATIC_BLOCK_BYTES of input if
//            given; bench/lh1_bound finds the parse that is cheapest under that code;
//   end      the bits a match that reaches the end could save by taking the cheapest length
//            that covers the rest (the decoder stops at the original size).
// Positions are priced as they are (their code is fixed) throughout.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "extract/huffman_model.h"

namespace {

struct Tally {
  uint64_t streams = 0, original = 0, stream_bytes = 0;
  uint64_t literals = 0, literal_bits = 0;
  uint64_t matches = 0, match_bytes = 0, length_bits = 0, position_bits = 0;
  double exact_symbol_bits = 0;
  double static_symbol_bits = 0;
  uint64_t end_saving_bits = 0;

  void add(const Tally& o) {
    streams += o.streams, original += o.original, stream_bytes += o.stream_bytes;
    literals += o.literals, literal_bits += o.literal_bits;
    matches += o.matches, match_bytes += o.match_bytes, length_bits += o.length_bits;
    position_bits += o.position_bits;
    exact_symbol_bits += o.exact_symbol_bits, static_symbol_bits += o.static_symbol_bits;
    end_saving_bits += o.end_saving_bits;
  }
};

// Bits of the stream, most significant first, zeros beyond its end.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next 64 bits, the first in bit 63.
  uint64_t peek() const {
    unsigned __int128 v = 0;
    for (size_t i = 0; i < 9; ++i) {
      const size_t at = pos_ / 8 + i;
      v = v << 8 | (at < size_ ? data_[at] : 0);
    }
    return static_cast<uint64_t>((v << (pos_ % 8)) >> 8);
  }
  void skip(int count) { pos_ += static_cast<size_t>(count); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Input bytes per static code (whole streams when 0).
size_t static_block = 0;

void add_static(uint64_t* counts, Tally& t) {
  uint64_t symbols = 0;
  for (int s = 0; s < jex::SYMBOL_COUNT; ++s) symbols += counts[s];
  for (int s = 0; s < jex::SYMBOL_COUNT; ++s) {
    const double c = static_cast<double>(counts[s]);
    if (c > 0) t.static_symbol_bits += c * std::log2(static_cast<double>(symbols) / c);
    counts[s] = 0;
  }
}

int length_of_symbol(int symbol) { return symbol - 256 + jex::MATCH_THRESHOLD + 1; }

Tally count_stream(const uint8_t* data, size_t size, uint64_t original) {
  Tally t;
  t.streams = 1;
  t.original = original;
  t.stream_bytes = size;
  jex::AdaptiveModel model;
  Bits bits(data, size);
  uint64_t out = 0;
  uint64_t counts[jex::SYMBOL_COUNT] = {};
  uint64_t block_end = static_block == 0 ? original : static_block;
  while (out < original) {
    // Down the tree as the decoder goes, by hand, to see the leaf's frequency before counting.
    uint64_t window = bits.peek();
    int length = 0;
    int n = jex::ROOT_NODE;
    while (model.child(n) < jex::NODE_COUNT) {
      n = model.child(n) + static_cast<int>(window >> 63);
      window <<= 1;
      ++length;
    }
    const int symbol = model.child(n) - jex::NODE_COUNT;
    t.exact_symbol_bits -= std::log2(static_cast<double>(model.freq(n)) / model.freq(jex::ROOT_NODE));
    if (symbol >= 256 && out + static_cast<uint64_t>(length_of_symbol(symbol)) >= original) {
      int cheapest = length;
      const int first = std::max(3, static_cast<int>(original - out));
      for (int l = first; l <= jex::MAX_MATCH; ++l) {
        cheapest = std::min(cheapest, model.code_of(l + 256 - jex::MATCH_THRESHOLD - 1).length);
      }
      t.end_saving_bits += static_cast<uint64_t>(length - cheapest);
    }
    model.update_model(symbol);
    bits.skip(length);
    if (out >= block_end) {
      add_static(counts, t);
      block_end += static_block;
    }
    ++counts[symbol];
    if (symbol < 256) {
      ++t.literals;
      t.literal_bits += static_cast<uint64_t>(length);
      ++out;
      continue;
    }
    const int code_length = jex::position_code_length[bits.peek() >> 56];
    bits.skip(code_length + 6);
    ++t.matches;
    t.length_bits += static_cast<uint64_t>(length);
    t.position_bits += static_cast<uint64_t>(code_length + 6);
    out += static_cast<uint64_t>(length_of_symbol(symbol));
    t.match_bytes += static_cast<uint64_t>(length_of_symbol(symbol));
  }
  add_static(counts, t);
  return t;
}

double ratio(double a, double b) { return b == 0 ? 0 : a / b; }

void print(const std::string& name, const Tally& t) {
  const double bits = 8.0 * static_cast<double>(t.stream_bytes);
  const double coded = static_cast<double>(t.literal_bits + t.length_bits + t.position_bits);
  const double lit = static_cast<double>(t.literal_bits), len = static_cast<double>(t.length_bits);
  const double pos = static_cast<double>(t.position_bits);
  const double matches = static_cast<double>(t.matches);
  std::printf("%-6s %5llu %10llu %10llu %6.4f | %9llu %5.3f %4.1f%% | %8llu %5.2f %4.1f%% %5.2f %4.1f%% %5.2f | %6.4f %6.4f %5llu\n",
              name.c_str(), static_cast<unsigned long long>(t.streams),
              static_cast<unsigned long long>(t.original),
              static_cast<unsigned long long>(t.stream_bytes),
              ratio(static_cast<double>(t.stream_bytes), static_cast<double>(t.original)),
              static_cast<unsigned long long>(t.literals),
              ratio(lit, static_cast<double>(t.literals)), 100 * ratio(lit, bits),
              static_cast<unsigned long long>(t.matches), ratio(len, matches),
              100 * ratio(len, bits), ratio(pos, matches), 100 * ratio(pos, bits),
              ratio(static_cast<double>(t.match_bytes), matches),
              ratio(t.exact_symbol_bits + pos, coded), ratio(t.static_symbol_bits + pos, coded),
              static_cast<unsigned long long>(t.end_saving_bits / 8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lh1_stats INDEX STREAMS [CLASSES|- [STATIC_BLOCK_BYTES]]\n");
    return 2;
  }
  std::ifstream index(argv[1]);
  std::ifstream streams_file(argv[2], std::ios::binary);
  if (!index || !streams_file) {
    std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const std::vector<uint8_t> streams((std::istreambuf_iterator<char>(streams_file)),
                                     std::istreambuf_iterator<char>());
  std::ifstream classes;
  if (argc > 3 && std::string(argv[3]) != "-") classes.open(argv[3]);
  if (argc > 4) static_block = std::strtoul(argv[4], nullptr, 10);
  std::map<std::string, Tally> tallies;
  Tally all;
  unsigned long long offset, bytes, original;
  while (index >> offset >> bytes >> original) {
    std::string kind = "-";
    if (classes.is_open()) classes >> kind;
    if (offset + bytes > streams.size()) {
      std::fprintf(stderr, "the index runs past the streams\n");
      return 1;
    }
    const Tally t = count_stream(streams.data() + offset, bytes, original);
    tallies[kind].add(t);
    all.add(t);
  }
  std::printf("%-6s %5s %10s %10s %6s | %-20s | %-39s | %-20s\n", "", "", "", "", "",
              "literals", "matches", "priced otherwise");
  std::printf("%-6s %5s %10s %10s %6s | %9s %5s %5s | %8s %5s %5s %5s %5s %5s | %6s %6s %5s\n",
              "class", "files", "original", "stream", "ratio", "count", "bits", "share", "count",
              "len b", "share", "pos b", "share", "bytes", "exact", "static", "end B");
  if (tallies.size() > 1) {
    for (const auto& [name, t] : tallies) print(name, t);
  }
  print("all", all);
  return 0;
}
