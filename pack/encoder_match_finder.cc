// Binary-tree match finder over a window that moves through the input in chunks, so memory
// stays small whatever the input's size.

#include "pack/encoder_match_finder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace jex {

namespace {

// Ring positions 0..4035 hold spaces when an entry starts.
constexpr int LEADING_SPACES = 4036;

}  // namespace

MatchFinder::MatchFinder(std::span<const uint8_t> input, int depth)
    : input_(input),
      depth_(depth),
      window_(ORIGIN + CHUNK + LONGEST),
      head_(size_t{1} << HASH_BITS, NONE),
      links_(2 * TREE_SLOTS, NONE) {
  std::memset(&window_[ORIGIN - LEADING_SPACES], ' ', LEADING_SPACES);
  filled_ = ORIGIN;
  fill_window();
  // Positions whose 60-byte keys are all spaces are equal, and an insert replaces an equal key
  // by the newer position, so of those only the newest one would survive: start there.
  for (int32_t cur = ORIGIN - LONGEST - 1; cur < ORIGIN; ++cur) insert(cur, nullptr);
}

uint32_t MatchFinder::hash_at(int32_t cur) const {
  const uint8_t* p = &window_[cur];
  const uint32_t three = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  return (three * 2654435761u) >> (32 - HASH_BITS);
}

void MatchFinder::fill_window() {
  const int32_t cur = static_cast<int32_t>(input_origin_ + static_cast<int64_t>(position_));
  const int32_t capacity = ORIGIN + CHUNK;  // the padding after the input's end goes beyond
  if (capacity - filled_ < LONGEST) {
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
  const size_t count = std::min(static_cast<size_t>(capacity - filled_), input_.size() - loaded_);
  if (count > 0) std::memcpy(&window_[filled_], input_.data() + loaded_, count);
  filled_ += static_cast<int32_t>(count);
  loaded_ += count;
  if (loaded_ == input_.size()) std::memset(&window_[filled_], 0, LONGEST);
}

int MatchFinder::insert(int32_t cur, Match* out) {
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
    int length = std::min(smaller_length, larger_length);
    while (length < LONGEST && other[length] == key[length]) ++length;
    if (out != nullptr && std::min(length, usable) > best) {
      best = std::min(length, usable);
      out[found++] = {static_cast<uint16_t>(best), static_cast<uint16_t>(distance)};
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

int MatchFinder::find_matches(Match* out) {
  assert(position_ < input_.size());
  int32_t cur = static_cast<int32_t>(input_origin_ + static_cast<int64_t>(position_));
  if (cur + LONGEST > filled_ && loaded_ < input_.size()) {
    fill_window();
    cur = static_cast<int32_t>(input_origin_ + static_cast<int64_t>(position_));
  }
  const int found = insert(cur, out);
  ++position_;
  return found;
}

void MatchFinder::skip(int count) {
  for (int i = 0; i < count; ++i) {
    assert(position_ < input_.size());
    int32_t cur = static_cast<int32_t>(input_origin_ + static_cast<int64_t>(position_));
    if (cur + LONGEST > filled_ && loaded_ < input_.size()) {
      fill_window();
      cur = static_cast<int32_t>(input_origin_ + static_cast<int64_t>(position_));
    }
    insert(cur, nullptr);
    ++position_;
  }
}

}  // namespace jex
