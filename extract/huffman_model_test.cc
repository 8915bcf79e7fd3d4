// The model against the plain form of its algorithm (the rightward scan of every update, in
// tests/support/reference_model.h), table for table after every symbol, across many rebuilds.

#include "extract/huffman_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/reference_model.h"

namespace jex {
namespace {

// Both models' tables, the first difference spelled out.
::testing::AssertionResult same_tables(const AdaptiveModel& model, const ReferenceModel& ref) {
  for (int n = 0; n <= NODE_COUNT; ++n) {
    if (model.freq(n) != ref.node_freq[n]) {
      return ::testing::AssertionFailure() << "node_freq[" << n << "] " << model.freq(n)
                                           << " vs " << ref.node_freq[n];
    }
  }
  for (int n = 0; n < NODE_COUNT; ++n) {
    if (model.child(n) != ref.node_child[n]) {
      return ::testing::AssertionFailure() << "node_child[" << n << "] " << model.child(n)
                                           << " vs " << ref.node_child[n];
    }
  }
  for (int n = 0; n < NODE_COUNT + SYMBOL_COUNT; ++n) {
    if (model.parent(n) != ref.node_parent[n]) {
      return ::testing::AssertionFailure() << "node_parent[" << n << "] " << model.parent(n)
                                           << " vs " << ref.node_parent[n];
    }
  }
  return ::testing::AssertionSuccess();
}

// Symbol sources of different shapes: a few hot symbols (deep, lopsided trees and frequent
// exchanges), uniform noise (long runs of equal counts), and a source whose favourites change
// (subtrees travelling far across the tables).
std::vector<int> symbol_sequence(int kind, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int> symbols;
  symbols.reserve(count);
  std::uniform_int_distribution<int> any(0, SYMBOL_COUNT - 1);
  std::geometric_distribution<int> skewed(0.2);
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case 0:
        symbols.push_back(std::min(skewed(random), SYMBOL_COUNT - 1));
        break;
      case 1:
        symbols.push_back(any(random));
        break;
      default: {
        const int shift = static_cast<int>(i / 5000) * 37;
        symbols.push_back((std::min(skewed(random), 40) + shift) % SYMBOL_COUNT);
        break;
      }
    }
  }
  return symbols;
}

TEST(huffman_model, same_tree_as_the_plain_form_after_every_symbol) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    AdaptiveModel model;
    ReferenceModel ref;
    ASSERT_TRUE(same_tables(model, ref));
    // Over 100000 symbols: several rebuilds, each after the root reached 32768.
    const std::vector<int> symbols = symbol_sequence(kind, 100000, 17 + kind);
    std::mt19937_64 noise(kind);
    for (size_t i = 0; i < symbols.size(); ++i) {
      const int s = symbols[i];
      if (i % 2 == 0) {
        model.update_model(s);
      } else {
        // The decoder's step, given the code as the reference tree has it, followed by
        // unrelated bits.
        const SymbolCode code = ref.code_of(s);
        const uint64_t bits = (uint64_t{code.bits} << (64 - code.length)) |
                              (noise() >> code.length);
        int length = 0;
        ASSERT_EQ(s, model.decode_symbol(bits, length)) << "symbol " << i;
        ASSERT_EQ(code.length, length);
      }
      ref.update(s);
      ASSERT_TRUE(same_tables(model, ref)) << "after symbol " << i;
    }
    // A reset after all that gives the starting tree again.
    model.reset_model();
    ASSERT_TRUE(same_tables(model, ReferenceModel()));
  }
}

TEST(huffman_model, tree_invariants_hold) {
  AdaptiveModel model;
  const std::vector<int> symbols = symbol_sequence(2, 70000, 5);
  uint32_t expected_root = SYMBOL_COUNT;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const bool rebuilds = model.freq(ROOT_NODE) == MAX_FREQUENCY;
    model.update_model(symbols[i]);
    if (rebuilds) {
      expected_root = model.freq(ROOT_NODE);
      ASSERT_LT(expected_root, MAX_FREQUENCY / 2 + SYMBOL_COUNT);
    } else {
      ++expected_root;
      ASSERT_EQ(expected_root, model.freq(ROOT_NODE));
    }
    if (i % 997 != 0 && !rebuilds) continue;
    for (int n = 0; n < NODE_COUNT; ++n) {
      ASSERT_LE(model.freq(n), model.freq(n + 1)) << n;
      const int c = model.child(n);
      if (c >= NODE_COUNT) {
        ASSERT_EQ(n, model.leaf_of(c - NODE_COUNT));
      } else {
        ASSERT_LT(c + 1, n);
        ASSERT_EQ(model.freq(n), model.freq(c) + model.freq(c + 1));
        ASSERT_EQ(n, model.parent(c));
        ASSERT_EQ(n, model.parent(c + 1));
      }
    }
  }
}

TEST(huffman_model, code_of_leads_from_the_root_to_the_leaf) {
  AdaptiveModel model;
  const std::vector<int> symbols = symbol_sequence(0, 40000, 9);
  for (size_t i = 0; i < symbols.size(); i += 4001) {
    for (size_t j = i; j < i + 4001 && j < symbols.size(); ++j) model.update_model(symbols[j]);
    for (int s = 0; s < SYMBOL_COUNT; ++s) {
      const SymbolCode code = model.code_of(s);
      int x = model.child(ROOT_NODE);
      for (int bit = code.length - 1; bit >= 0; --bit) {
        ASSERT_LT(x, NODE_COUNT);
        x = model.child(x + static_cast<int>((code.bits >> bit) & 1));
      }
      ASSERT_EQ(s + NODE_COUNT, x);
    }
  }
}

TEST(huffman_model, codes_stay_within_21_bits) {
  // The decoder holds one item's bits at a time and relies on this bound. Counts that grow like
  // the Fibonacci numbers make the deepest trees; run them through several rebuilds.
  AdaptiveModel model;
  int deepest = 0;
  for (int round = 0; round < 6; ++round) {
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 40 && b < 20000; ++s) {
      for (uint32_t i = 0; i < b; ++i) model.update_model((s * 7 + round) % SYMBOL_COUNT);
      const uint32_t next = a + b;
      a = b;
      b = next;
      for (int t = 0; t < SYMBOL_COUNT; ++t) deepest = std::max(deepest, model.code_of(t).length);
    }
  }
  EXPECT_GE(deepest, 15);  // these counts do build deep trees
  EXPECT_LE(deepest, 21);
}

TEST(huffman_model, position_code_table) {
  // The codes in order of increasing length, each the previous plus one, a 0 appended when the
  // length grows: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8.
  const int COUNTS[6] = {1, 3, 8, 12, 24, 16};
  int u = 0;
  int code = 0;
  for (int length = 3; length <= 8; ++length) {
    if (length > 3) code <<= 1;
    for (int i = 0; i < COUNTS[length - 3]; ++i, ++u, ++code) {
      SCOPED_TRACE(u);
      EXPECT_EQ(code, POSITION_TABLES.code[u]);
      EXPECT_EQ(length, POSITION_TABLES.length_of[u]);
      // Every b that begins with the code finds u and the length.
      for (int tail = 0; tail < (1 << (8 - length)); ++tail) {
        const int b = (code << (8 - length)) | tail;
        EXPECT_EQ(u, position_upper[b]);
        EXPECT_EQ(length, position_code_length[b]);
      }
    }
  }
  EXPECT_EQ(64, u);
  EXPECT_EQ(256, code);  // the six lengths fill the 8-bit space exactly
}

}  // namespace
}  // namespace jex
