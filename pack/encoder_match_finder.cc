// Binary-tree match finder over a window that moves through the input in chunks, so memory
// stays small whatever the input's size.

#include "pack/encoder_match_finder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace jex {

namespace {

// The comparison reads 8 bytes at a time, up to 7 beyond a key's end.
constexpr int SLACK = 8;

// How far the keys at a and b agree, knowing that they agree on their first known bytes.
inline int common_length(const uint8_t* a, const uint8_t* b, int known) {
  for (int n = known; n < MatchFinder::LONGEST; n += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      // The first differing byte: the lowest nonzero one of a little-endian load.
      if constexpr (std::endian::native == std::endian::little) {
        n += std::countr_zero(x ^ y) >> 3;
      } else {
        n += std::countl_zero(x ^ y) >> 3;
      }
      return n < MatchFinder::LONGEST ? n : MatchFinder::LONGEST;
    }
  }
  return MatchFinder::LONGEST;
}

}  // namespace

MatchFinder::MatchFinder(InputView input, int depth, size_t begin, size_t end)
    : input_(input),
      depth_(depth),
      end_(std::min(end, input.size())),
      load_limit_(std::min(input.size(), end_ + LONGEST)),
      head_(size_t{1} << HASH_BITS, NONE),
      links_(2 * TREE_SLOTS, NONE) {
  assert(begin <= end_);
  // The tree starts with the WINDOW positions before begin, as far as they exist: input, or
  // the spaces in front of it. Positions whose 60-byte keys are all spaces are equal, and an
  // insert replaces an equal key by the newer position, so of those only the newest one would
  // survive: the spaces start there.
  const int64_t warm = std::max<int64_t>(static_cast<int64_t>(begin) - WINDOW, -(LONGEST + 1));
  loaded_ = static_cast<size_t>(std::max<int64_t>(warm, 0));
  input_origin_ = ORIGIN - static_cast<int64_t>(loaded_);
  capacity_ = ORIGIN + static_cast<int32_t>(std::min<size_t>(CHUNK, load_limit_ - loaded_));
  window_.resize(static_cast<size_t>(capacity_) + LONGEST + SLACK);
  // Ring positions 0..4035 hold spaces when an entry starts.
  std::memset(&window_[ORIGIN - RING_START], ' ', RING_START);
  filled_ = ORIGIN;
  fill_window();
  std::vector<Match> unused;
  for (int64_t at = warm; at < static_cast<int64_t>(begin); ++at) {
    insert(static_cast<int32_t>(input_origin_ + at), unused);
    unused.clear();
  }
  position_ = begin;
}

void MatchFinder::extend(size_t end) {
  assert(end >= end_);
  end_ = std::min(end, input_.size());
  load_limit_ = std::min(input_.size(), end_ + LONGEST);
  // The window was sized for the positions up to the old end: it grows as the constructor
  // would have sized it, up to a whole chunk (beyond which it moves).
  const size_t wanted = std::min(static_cast<size_t>(filled_) + (load_limit_ - loaded_),
                                 static_cast<size_t>(ORIGIN + CHUNK));
  if (wanted > static_cast<size_t>(capacity_)) {
    capacity_ = static_cast<int32_t>(wanted);
    window_.resize(static_cast<size_t>(capacity_) + LONGEST + SLACK);
  }
}

uint32_t MatchFinder::hash_at(int32_t cur) const {
  const uint8_t* p = &window_[cur];
  const uint32_t three = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  return (three * 2654435761u) >> (32 - HASH_BITS);
}

void MatchFinder::fill_window() {
  const int32_t cur = static_cast<int32_t>(input_origin_ + static_cast<int64_t>(position_));
  // The window moves only when the input still to take does not fit behind what it holds; an
  // input shorter than a chunk fits at once and never moves.
  const size_t room = static_cast<size_t>(capacity_ - filled_);
  if (room < LONGEST && load_limit_ - loaded_ > room) {
    // Keep the last WINDOW bytes before cur, in a move by a multiple of TREE_SLOTS.
    const int32_t shift = (cur - WINDOW) / TREE_SLOTS * TREE_SLOTS;
    assert(shift > 0);
    std::memmove(window_.data(), window_.data() + shift, static_cast<size_t>(filled_ - shift));
    filled_ -= shift;
    input_origin_ -= shift;
    // What falls off the front is farther back than any later position may reach.
    auto rebase = [shift](int32_t& v) { v = v - shift < 0 ? NONE : v - shift; };
    std::for_each(head_.begin(), head_.end(), rebase);
    std::for_each(links_.begin(), links_.end(), rebase);
  }
  const size_t count = std::min(static_cast<size_t>(capacity_ - filled_), load_limit_ - loaded_);
  if (count > 0) input_.copy(loaded_, count, &window_[filled_]);
  filled_ += static_cast<int32_t>(count);
  loaded_ += count;
  // Past the input's end, keys go on with zeros (matches stop at the end all the same).
  if (loaded_ == input_.size()) std::memset(&window_[filled_], 0, LONGEST);
}

int MatchFinder::insert(int32_t cur, std::vector<Match>& out) {
  const uint8_t* key = &window_[cur];
  const uint32_t h = hash_at(cur);
  int32_t candidate = head_[h];
  head_[h] = cur;
  // Links to fill: the place for the next node smaller than key, and the one for the next
  // node larger. Every node still to visit lies between the last smaller and the last larger
  // node met, so it shares with key at least the shorter of their common lengths.
  int32_t* smaller = &links_[2 * (cur & (TREE_SLOTS - 1))];
  int32_t* larger = smaller + 1;
  int smaller_length = 0;
  int larger_length = 0;
  const size_t remaining = input_.size() - position_;
  const int usable = static_cast<int>(std::min<size_t>(remaining, LONGEST));
  int best = SHORTEST - 1;
  int found = 0;
  for (int visits = depth_;; --visits) {
    const int32_t distance = cur - candidate;
    if (distance > WINDOW || visits == 0) {
      *smaller = NONE;
      *larger = NONE;
      break;
    }
    int32_t* node = &links_[2 * (candidate & (TREE_SLOTS - 1))];
    const uint8_t* other = &window_[candidate];
    const int length = common_length(other, key, std::min(smaller_length, larger_length));
    if (std::min(length, usable) > best) {
      best = std::min(length, usable);
      out.push_back({static_cast<uint16_t>(best), static_cast<uint16_t>(distance)});
      ++found;
    }
    if (length == LONGEST) {
      // Equal keys: the new position takes the old one's place and subtrees.
      *smaller = node[0];
      *larger = node[1];
      break;
    }
    if (other[length] < key[length]) {
      *smaller = candidate;
      smaller = node + 1;
      candidate = *smaller;
      smaller_length = length;
    } else {
      *larger = candidate;
      larger = node;
      candidate = *larger;
      larger_length = length;
    }
  }
  return found;
}

void MatchFinder::find_chunk(size_t count, MatchChunk& chunk) {
  chunk.found.clear();
  chunk.first.assign(1, 0);
  for (size_t i = 0; i < count && position_ < end_; ++i) {
    int32_t cur = static_cast<int32_t>(input_origin_ + static_cast<int64_t>(position_));
    if (cur + LONGEST > filled_ && loaded_ < load_limit_) {
      fill_window();
      cur = static_cast<int32_t>(input_origin_ + static_cast<int64_t>(position_));
    }
    insert(cur, chunk.found);
    ++position_;
    chunk.first.push_back(static_cast<uint32_t>(chunk.found.size()));
  }
}

}  // namespace jex
