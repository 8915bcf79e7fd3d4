// The parts of the compressed-entry format that the decoder and the encoder share: the format's
// constants, the adaptive Huffman model of the 314 symbols (literals 0..255 and match lengths
// 3..60 as symbols 256..313), and the fixed prefix code of a match position's upper 6 bits.
//
// Both sides must drive the model with the same symbols in the same order; they then hold the
// same tree at every step, and a symbol's code is the path from the root to its leaf.

#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace jex {

constexpr int RING_SIZE = 4096;
constexpr int MAX_MATCH = 60;
constexpr int MATCH_THRESHOLD = 2;
constexpr int SYMBOL_COUNT = 314;
constexpr int NODE_COUNT = 627;
constexpr int ROOT_NODE = 626;
constexpr uint32_t MAX_FREQUENCY = 0x8000;
constexpr int RING_START = 4036;

// The path from the root to a symbol's leaf: length bits, the first of them the most
// significant of the low `length` bits of `bits`. 0 picks a node's first child, 1 its second.
struct SymbolCode {
  uint32_t bits;
  int length;
};

// The tree is kept in three tables (the sibling property holds throughout):
//   node_freq[0..626]   frequencies, never decreasing with the index; node_freq[627] = 0xFFFF
//                       stops the rightward search of update_model;
//   node_child[n]       an internal node's first child (its second is the next index), or
//                       627 + s for a leaf holding symbol s;
//   node_parent[n]      each node's parent (the root's is 0, which ends the upward walk), and
//                       node_parent[627 + s] the leaf holding symbol s.
class AdaptiveModel {
 public:
  AdaptiveModel() { reset_model(); }

  // The starting tree: every symbol with frequency 1, root frequency 314.
  void reset_model();
  // Counts one more occurrence of symbol (0..313); rebuilds first when the root frequency
  // stands at MAX_FREQUENCY. Inline: the decoder runs it for every symbol.
  void update_model(int symbol);
  // Halves every leaf frequency (odd counts go up) and builds the tree again.
  void rebuild_tree();

  // The decoder's step: walks from the root by bits (the first in bit 63) to a leaf, sets
  // length to the number of bits used, counts the symbol as update_model would and returns
  // it. Counting goes up the path just walked, so it needs no parent links until the first
  // exchange.
  int decode_symbol(uint64_t bits, int& length);

  uint16_t freq(int node) const { return node_freq[node]; }       // node 0..627
  uint16_t child(int node) const { return node_child[node]; }     // node 0..626
  uint16_t parent(int entry) const { return node_parent[entry]; }  // entry 0..940
  int leaf_of(int symbol) const { return node_parent[NODE_COUNT + symbol]; }
  SymbolCode code_of(int symbol) const;

 private:
  unsigned end_of_run(unsigned n, uint16_t frequency) const;
  // The update from node n upwards, exchanges included.
  void count_from(unsigned n);
  // The parent entry of the second child under child reference v, or, for a leaf marker (no
  // second child), a scratch entry: the exchange writes it either way rather than branch on
  // the kind of node, which it cannot predict.
  static unsigned second_child(unsigned v) { return v < NODE_COUNT ? v + 1 : PARENT_SCRATCH; }

  // Beyond the stop value at 627, more stop values let end_of_run read 4 entries at once
  // from anywhere up to 627.
  static constexpr int FREQ_PADDING = 3;
  uint16_t node_freq[NODE_COUNT + 1 + FREQ_PADDING];
  uint16_t node_child[NODE_COUNT];
  static constexpr unsigned PARENT_SCRATCH = NODE_COUNT + SYMBOL_COUNT;
  uint16_t node_parent[NODE_COUNT + SYMBOL_COUNT + 1];
};

// The highest index m > n with node_freq[n + 1 .. m] all equal to frequency, given that
// node_freq[n + 1] is. Frequencies are sorted, so these are exactly the nodes below
// frequency + 1. The search compares four entries at once and takes the first that differs
// from the bits, so that a short run costs no branch per node.
inline unsigned AdaptiveModel::end_of_run(unsigned n, uint16_t frequency) const {
  const uint64_t same = frequency * uint64_t{0x0001000100010001};
  for (unsigned m = n + 1;; m += 4) {
    uint64_t four;
    std::memcpy(&four, &node_freq[m + 1], sizeof four);
    const uint64_t differ = four ^ same;
    if (differ != 0) {
      const unsigned equal = std::endian::native == std::endian::little ? std::countr_zero(differ) / 16
                                                                   : std::countl_zero(differ) / 16;
      return m + equal;
    }
  }
}

inline void AdaptiveModel::count_from(unsigned n) {
  do {
    const uint16_t old = node_freq[n];
    if (node_freq[n + 1] == old) {
      // The nodes from n + 1 to m share n's frequency and would fall below it: m takes n's
      // place so that the order survives the increment. The positions keep their parents; the
      // subtrees below them change places.
      const unsigned m = end_of_run(n, old);
      const uint16_t at_n = node_child[n];
      const uint16_t at_m = node_child[m];
      node_child[m] = at_n;
      node_parent[at_n] = static_cast<uint16_t>(m);
      node_parent[second_child(at_n)] = static_cast<uint16_t>(m);
      node_child[n] = at_m;
      node_parent[at_m] = static_cast<uint16_t>(n);
      node_parent[second_child(at_m)] = static_cast<uint16_t>(n);
      n = m;
    }
    node_freq[n] = static_cast<uint16_t>(old + 1);
    n = node_parent[n];
  } while (n != 0);
}

inline void AdaptiveModel::update_model(int symbol) {
  assert(symbol >= 0 && symbol < SYMBOL_COUNT);
  if (node_freq[ROOT_NODE] == MAX_FREQUENCY) rebuild_tree();
  count_from(node_parent[symbol + NODE_COUNT]);
}

inline int AdaptiveModel::decode_symbol(uint64_t bits, int& length) {
  // A leaf deeper than 21 would need a root frequency of at least 46368 (the Fibonacci bound
  // of Huffman trees, which these are), and the root never passes 32768.
  uint16_t path[32];
  path[0] = ROOT_NODE;
  unsigned depth = 0;
  unsigned n = ROOT_NODE;
  unsigned x = node_child[ROOT_NODE];
  while (x < NODE_COUNT) {
    // The bit picks the table half-way (child + bit), so that the add is off the chain of
    // loads from one level to the next.
    const unsigned bit = static_cast<unsigned>(bits >> 63);
    bits <<= 1;
    n = x + bit;
    assert(depth < 31);
    path[++depth] = static_cast<uint16_t>(n);
    x = (node_child + bit)[x];
  }
  length = static_cast<int>(depth);
  const int symbol = static_cast<int>(x) - NODE_COUNT;
  if (node_freq[ROOT_NODE] == MAX_FREQUENCY) {
    update_model(symbol);
    return symbol;
  }
  // Up the path walked: each position's parent is the one above it on the path, until an
  // exchange moves the count elsewhere.
  for (;;) {
    const uint16_t old = node_freq[n];
    if (node_freq[n + 1] == old) break;
    node_freq[n] = static_cast<uint16_t>(old + 1);
    if (depth == 0) return symbol;  // the root
    n = path[--depth];
  }
  count_from(n);
  return symbol;
}

// Match positions: the upper 6 bits u of p are coded with 3 to 8 bits, codes ascending with u
// (each code the previous one plus one, a 0 appended when the length grows). The decoder looks
// a code up by the first 8 bits b that follow a match length.
struct PositionTables {
  uint8_t upper[256];        // u for the code that starts b
  uint8_t code_length[256];  // that code's length in bits
  uint8_t code[64];          // u's code (low code_length bits), for the encoder
  uint8_t length_of[64];     // u's code length
};

constexpr PositionTables make_position_tables() {
  PositionTables t{};
  // Ranges of b, the code length there, and the first u of each range.
  constexpr int START[7] = {0x00, 0x20, 0x50, 0x90, 0xC0, 0xF0, 0x100};
  constexpr int FIRST_U[6] = {0, 1, 4, 12, 24, 48};
  for (int range = 0; range < 6; ++range) {
    const int length = range + 3;
    const int step = 1 << (8 - length);  // values of b that share one code
    for (int b = START[range]; b < START[range + 1]; ++b) {
      const int u = FIRST_U[range] + (b - START[range]) / step;
      t.upper[b] = static_cast<uint8_t>(u);
      t.code_length[b] = static_cast<uint8_t>(length);
      t.code[u] = static_cast<uint8_t>(b >> (8 - length));
      t.length_of[u] = static_cast<uint8_t>(length);
    }
  }
  return t;
}

inline constexpr PositionTables POSITION_TABLES = make_position_tables();
inline constexpr const uint8_t (&position_upper)[256] = POSITION_TABLES.upper;
inline constexpr const uint8_t (&position_code_length)[256] = POSITION_TABLES.code_length;

}  // namespace jex
