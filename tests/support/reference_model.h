// The adaptive Huffman model written the plain way, exactly as the format defines it: every
// update scans rightwards node by node for the one to exchange, and the rebuild moves entries one
// at a time. Tests keep it as the reference that the fast model must match table for table, and
// the decoder tests' stream writer codes its symbols with it, so that a fault in the fast model
// cannot hide behind an encoder that shares it.

#pragma once

#include <cstdint>

#include "extract/huffman_model.h"

namespace jex {

// The tree as the format defines it, written the straightforward way.
struct ReferenceModel {
  uint16_t node_freq[NODE_COUNT + 1];
  uint16_t node_child[NODE_COUNT];
  uint16_t node_parent[NODE_COUNT + SYMBOL_COUNT];

  ReferenceModel() {
    for (int s = 0; s < SYMBOL_COUNT; ++s) {
      node_freq[s] = 1;
      node_child[s] = static_cast<uint16_t>(s + NODE_COUNT);
      node_parent[s + NODE_COUNT] = static_cast<uint16_t>(s);
    }
    for (int j = SYMBOL_COUNT, i = 0; j < NODE_COUNT; ++j, i += 2) {
      node_freq[j] = static_cast<uint16_t>(node_freq[i] + node_freq[i + 1]);
      node_child[j] = static_cast<uint16_t>(i);
      node_parent[i] = node_parent[i + 1] = static_cast<uint16_t>(j);
    }
    node_freq[NODE_COUNT] = 0xFFFF;
    node_parent[ROOT_NODE] = 0;
  }

  void rebuild() {
    int j = 0;
    for (int n = 0; n < NODE_COUNT; ++n) {
      if (node_child[n] >= NODE_COUNT) {
        node_freq[j] = static_cast<uint16_t>((node_freq[n] + 1) / 2);
        node_child[j] = node_child[n];
        ++j;
      }
    }
    for (int i = 0; j < NODE_COUNT; i += 2, ++j) {
      const uint16_t f = static_cast<uint16_t>(node_freq[i] + node_freq[i + 1]);
      int k = j - 1;
      while (f < node_freq[k]) --k;
      ++k;
      for (int m = j; m > k; --m) {
        node_freq[m] = node_freq[m - 1];
        node_child[m] = node_child[m - 1];
      }
      node_freq[k] = f;
      node_child[k] = static_cast<uint16_t>(i);
    }
    for (int n = 0; n < NODE_COUNT; ++n) {
      const int v = node_child[n];
      node_parent[v] = static_cast<uint16_t>(n);
      if (v < NODE_COUNT) node_parent[v + 1] = static_cast<uint16_t>(n);
    }
  }

  void update(int symbol) {
    if (node_freq[ROOT_NODE] == MAX_FREQUENCY) rebuild();
    int n = node_parent[symbol + NODE_COUNT];
    do {
      const uint16_t k = ++node_freq[n];
      if (k > node_freq[n + 1]) {
        int m = n + 2;
        while (k > node_freq[m]) ++m;
        --m;
        node_freq[n] = node_freq[m];
        node_freq[m] = k;
        const int i = node_child[n];
        node_parent[i] = static_cast<uint16_t>(m);
        if (i < NODE_COUNT) node_parent[i + 1] = static_cast<uint16_t>(m);
        const int j = node_child[m];
        node_child[m] = static_cast<uint16_t>(i);
        node_parent[j] = static_cast<uint16_t>(n);
        if (j < NODE_COUNT) node_parent[j + 1] = static_cast<uint16_t>(n);
        node_child[n] = static_cast<uint16_t>(j);
        n = m;
      }
      n = node_parent[n];
    } while (n != 0);
  }

  // The path from the root to the symbol's leaf, the first bit the most significant.
  SymbolCode code_of(int symbol) const {
    SymbolCode code{0, 0};
    for (int node = node_parent[symbol + NODE_COUNT]; node != ROOT_NODE;) {
      const int up = node_parent[node];
      if (node != node_child[up]) code.bits |= 1u << code.length;
      ++code.length;
      node = up;
    }
    return code;
  }
};

}  // namespace jex
