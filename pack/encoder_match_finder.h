// Match finder of the encoder: for each input position in turn, the matches that the decoder's
// ring allows there, found with a binary tree of the window's suffixes (one tree per hash of
// the first 3 bytes).
//
// The finder sees what the decoder's ring holds: the input, preceded by the 4036 spaces that
// fill ring positions 0..4035 at the start of an entry. The 60 positions behind those (4036..
// 4095, the previous entry's leftovers) are not in the window, so no match ever refers to them.
// A distance reaches back at most 4096 bytes, which also keeps every source byte unoverwritten
// in the decoder's ring; a match may overlap the bytes it produces.
//
// The trees are ordered by the 60 bytes that follow each position (the longest match), so
// each tree is a search tree over those keys and also a heap by age (the newest position at
// the root). Walking one from the root therefore meets, for every length, the nearest
// position that matches that far.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "extract/huffman_model.h"
#include "pack/encoder_input.h"

namespace jex {

struct Match {
  uint16_t length;    // 3..60
  uint16_t distance;  // 1..4096: the match copies from that many bytes back
};

// The matches of a run of consecutive positions: those of the run's i-th position are
// found[first[i]] up to found[first[i + 1]].
struct MatchChunk {
  std::vector<Match> found;
  std::vector<uint32_t> first;  // one more entry than positions, first[0] = 0
  size_t positions() const { return first.empty() ? 0 : first.size() - 1; }
};

class MatchFinder {
 public:
  // The decoder's own limits.
  static constexpr int WINDOW = RING_SIZE;   // the farthest distance back
  static constexpr int LONGEST = MAX_MATCH;  // the longest match
  static constexpr int SHORTEST = MATCH_THRESHOLD + 1;
  // Input bytes a finder reads ahead of the position it searches, at most (its window).
  static constexpr size_t READ_AHEAD = (1 << 18) + 2 * WINDOW + LONGEST;

  // Finds the matches at the positions from begin up to end (the input's end if not given).
  // It starts with the WINDOW positions before begin in its trees, so it finds what a finder
  // run from the input's start would find there, up to the depth bound. depth bounds the tree
  // nodes visited per position (more finds more, slower).
  MatchFinder(InputView input, int depth, size_t begin = 0, size_t end = SIZE_MAX);

  // Input index of the next position to find matches for.
  size_t position() const { return position_; }
  bool done() const { return position_ == end_; }
  // Replaces chunk with the matches of the next positions, up to count of them. The matches
  // of one position have strictly increasing lengths, each at the nearest distance that
  // reaches its length (so every shorter length down to the previous match's length + 1 is
  // also available at that distance). No match runs past the input's end.
  void find_chunk(size_t count, MatchChunk& chunk);

  // Goes on to the positions up to end, finding there exactly what a new finder that begins at
  // the present end finds. (Its trees start with the WINDOW positions before it, and restricted
  // to those positions, the trees of a finder that went through the input before are the same:
  // each walk meets the newer positions first, so the part of it among them, the matches found
  // there and where a walk is cut at the depth bound depend on those positions alone.)
  void extend(size_t end);

 private:
  // Walks the tree for the window position cur, inserting it as the new root; appends the
  // matches found to out and returns their count.
  int insert(int32_t cur, std::vector<Match>& out);
  // Makes sure the window holds LONGEST bytes beyond the next position (or all the input),
  // moving the window forward when it runs out.
  void fill_window();
  uint32_t hash_at(int32_t cur) const;

  static constexpr int HASH_BITS = 14;
  static constexpr int TREE_SLOTS = 2 * WINDOW;  // power of two above WINDOW: a mask, no modulo
  static constexpr int32_t NONE = -(1 << 30);    // an empty link: too far back to be followed
  // The window keeps positions in multiples of TREE_SLOTS when it moves, so a position's tree
  // slot (position mod TREE_SLOTS) stays where it was.
  static constexpr int32_t ORIGIN = TREE_SLOTS;  // window index of input index 0
  static constexpr int32_t CHUNK = 1 << 18;      // input bytes loaded per window move
  static_assert(READ_AHEAD >= CHUNK + TREE_SLOTS + LONGEST);

  InputView input_;
  int depth_;
  size_t position_ = 0;
  size_t end_;
  size_t load_limit_;  // input bytes the keys of the positions up to end_ reach
  // Window index of input index 0: falls by the amount of every window move.
  int64_t input_origin_ = ORIGIN;
  size_t loaded_ = 0;  // input bytes copied into the window so far
  // The ring's view: spaces, then input; LONGEST zero bytes follow the input's end so that
  // every position's key is complete.
  std::vector<uint8_t> window_;
  int32_t filled_ = 0;          // window bytes in use
  int32_t capacity_ = 0;        // window bytes that can be in use
  std::vector<int32_t> head_;   // per hash: the newest position, the root of its tree
  std::vector<int32_t> links_;  // per tree slot: the smaller and the larger subtree
};

}  // namespace jex
