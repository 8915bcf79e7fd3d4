// The adaptive Huffman model. update_model finds the node to exchange through run_last instead
// of scanning rightwards node by node; it yields the very tree the scan would (a test keeps the
// plain scanning form beside it and compares them table for table).

#include "extract/huffman_model.h"

#include <cassert>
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
  node_freq[NODE_COUNT] = 0xFFFF;
  node_parent[ROOT_NODE] = 0;
  index_runs();
}

void AdaptiveModel::index_runs() {
  for (int n = 0; n < NODE_COUNT; ++n) run_last[node_freq[n]] = static_cast<uint16_t>(n);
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
  index_runs();
}

void AdaptiveModel::update_model(int symbol) {
  assert(symbol >= 0 && symbol < SYMBOL_COUNT);
  if (node_freq[ROOT_NODE] == MAX_FREQUENCY) rebuild_tree();
  int n = node_parent[symbol + NODE_COUNT];
  do {
    const uint16_t old = node_freq[n];
    const uint16_t k = static_cast<uint16_t>(old + 1);
    // Every node from n to the end of n's run has frequency old, below k: the last of them
    // takes n's place so that the order survives the increment. The positions keep their
    // parents; the subtrees below them change places.
    const int m = run_last[old];
    if (m != n) {
      const uint16_t at_n = node_child[n];
      const uint16_t at_m = node_child[m];
      node_child[m] = at_n;
      node_parent[at_n] = static_cast<uint16_t>(m);
      if (at_n < NODE_COUNT) node_parent[at_n + 1] = static_cast<uint16_t>(m);
      node_child[n] = at_m;
      node_parent[at_m] = static_cast<uint16_t>(n);
      if (at_m < NODE_COUNT) node_parent[at_m + 1] = static_cast<uint16_t>(n);
    }
    node_freq[m] = k;
    // Only position m changed its frequency, from old to k: the run of old now ends just below
    // it, and m ends the run of k unless that run already went on above it.
    run_last[old] = static_cast<uint16_t>(m - 1);
    if (node_freq[m + 1] != k) run_last[k] = static_cast<uint16_t>(m);
    n = node_parent[m];
  } while (n != 0);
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
