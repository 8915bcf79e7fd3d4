// The adaptive Huffman model (update_model is inline, in the header). A test keeps the plain
// form of the algorithm beside it and compares the two table for table.

#include "extract/huffman_model.h"

#include <cstring>

namespace jex {

void AdaptiveModel::reset_model() {
  for (int s = 0; s < SYMBOL_COUNT; ++s) {
    node_freq[s] = 1;
    node_child[s] = static_cast<uint16_t>(s + NODE_COUNT);
    node_parent[s + NODE_COUNT] = static_cast<uint16_t>(s);
  }
  for (int j = SYMBOL_COUNT; j < NODE_COUNT; ++j) {
    const int i = 2 * (j - SYMBOL_COUNT);
    node_freq[j] = static_cast<uint16_t>(node_freq[i] + node_freq[i + 1]);
    node_child[j] = static_cast<uint16_t>(i);
    node_parent[i] = node_parent[i + 1] = static_cast<uint16_t>(j);
  }
  for (int n = NODE_COUNT; n <= NODE_COUNT + FREQ_PADDING; ++n) node_freq[n] = 0xFFFF;
  node_parent[ROOT_NODE] = 0;
}

void AdaptiveModel::rebuild_tree() {
  // Gather the leaves at the bottom, in their order, with halved counts.
  int j = 0;
  for (int n = 0; n < NODE_COUNT; ++n) {
    if (node_child[n] >= NODE_COUNT) {
      node_freq[j] = static_cast<uint16_t>((node_freq[n] + 1) / 2);
      node_child[j] = node_child[n];
      ++j;
    }
  }
  // Pair them up in order, each new node inserted after every node of its frequency or less.
  for (j = SYMBOL_COUNT; j < NODE_COUNT; ++j) {
    const int i = 2 * (j - SYMBOL_COUNT);
    const uint16_t f = static_cast<uint16_t>(node_freq[i] + node_freq[i + 1]);
    int k = j - 1;
    while (node_freq[k] > f) --k;
    ++k;
    const size_t moved = static_cast<size_t>(j - k);
    std::memmove(&node_freq[k + 1], &node_freq[k], moved * sizeof node_freq[0]);
    std::memmove(&node_child[k + 1], &node_child[k], moved * sizeof node_child[0]);
    node_freq[k] = f;
    node_child[k] = static_cast<uint16_t>(i);
  }
  for (int n = 0; n < NODE_COUNT; ++n) {
    const uint16_t v = node_child[n];
    node_parent[v] = static_cast<uint16_t>(n);
    if (v < NODE_COUNT) node_parent[v + 1] = static_cast<uint16_t>(n);
  }
}

SymbolCode AdaptiveModel::code_of(int symbol) const {
  SymbolCode code{0, 0};
  int node = leaf_of(symbol);
  while (node != ROOT_NODE) {
    const int up = node_parent[node];
    code.bits |= static_cast<uint32_t>(node - node_child[up]) << code.length;
    ++code.length;
    node = up;
  }
  return code;
}

}  // namespace jex
