// The match finder going on from one segment to the next (extend) instead of starting a new
// finder there: the encoder relies on both finding the same, or the stream would depend on how
// many threads searched it.

#include "pack/encoder_match_finder.h"

#include <gtest/gtest.h>

#include "pack/encoder_test_inputs.h"

namespace jex {
namespace {

std::vector<Match> all_matches(MatchFinder& finder, std::vector<uint32_t>& first) {
  MatchChunk chunk;
  std::vector<Match> found;
  first.assign(1, 0);
  while (!finder.done()) {
    finder.find_chunk(777, chunk);
    for (size_t i = 0; i < chunk.positions(); ++i) {
      found.insert(found.end(), chunk.found.begin() + chunk.first[i],
                   chunk.found.begin() + chunk.first[i + 1]);
      first.push_back(static_cast<uint32_t>(found.size()));
    }
  }
  return found;
}

bool same(const std::vector<Match>& a, const std::vector<Match>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Match& x, const Match& y) {
    return x.length == y.length && x.distance == y.distance;
  });
}

TEST(encoder_match_finder, going_on_finds_what_a_new_finder_finds) {
  // Small depth bounds cut most walks; at the encoder's 48, cuts are rare. Boundaries near the
  // start see the leading spaces, the others only input.
  for (const test::NamedInput& input : test::edge_inputs()) {
    if (input.data.size() < 20000) continue;
    const std::span<const uint8_t> data(input.data);
    for (int depth : {1, 2, 3, 5, 8, 48}) {
      for (size_t boundary : {size_t{3000}, size_t{4096}, size_t{9000}, size_t{17000}}) {
        SCOPED_TRACE(input.name + ", depth " + std::to_string(depth) + ", boundary " +
                     std::to_string(boundary));
        const size_t end = std::min(data.size(), boundary + 9000);
        MatchFinder going_on(data, depth, 0, boundary);
        std::vector<uint32_t> unused;
        all_matches(going_on, unused);
        going_on.extend(end);
        EXPECT_EQ(boundary, going_on.position());
        MatchFinder fresh(data, depth, boundary, end);
        std::vector<uint32_t> first_a, first_b;
        const std::vector<Match> a = all_matches(going_on, first_a);
        const std::vector<Match> b = all_matches(fresh, first_b);
        EXPECT_TRUE(same(a, b));
        EXPECT_EQ(first_a, first_b);
      }
    }
  }
}

}  // namespace
}  // namespace jex
