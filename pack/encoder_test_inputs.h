// Inputs for the encoder's tests: the lengths and contents where an encoder goes wrong (the
// first and last bytes, runs, repeats at the farthest distance, leading spaces that the ring
// already holds, data long enough to cross several rebuilds of the adaptive tree).

#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace jex::test {

struct NamedInput {
  std::string name;
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> random_bytes(size_t size, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng() % alphabet);
  return out;
}

// Word salad with line breaks and indentation: text-like, with many matches of all lengths.
inline std::vector<uint8_t> text_like(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {
      "the",    "install", "archive", "of",     "directory", "file",  "a",      "drive",
      "and",    "to",      "copy",    "setup",  "program",   "disk",  "space",  "free",
      "entry",  "is",      "not",     "found",  "replace",   "with",  "update", "newer",
      "date",   "time",    "size",    "bytes",  "cluster",   "error", "write",  "read"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    if (rng() % 9 == 0) text += "\r\n" + std::string(rng() % 3 * 4, ' ');
    text += WORDS[rng() % std::size(WORDS)];
    text += rng() % 7 == 0 ? ", " : " ";
  }
  text.resize(size);
  return {text.begin(), text.end()};
}

// Little-endian records with slowly changing fields, like tables in an executable.
inline std::vector<uint8_t> records_like(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  uint32_t a = 0x1000, b = 0;
  while (out.size() < size) {
    a += rng() % 16;
    b = rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : b;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(a >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(b >> (8 * i)));
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(rng() % 3));
  }
  out.resize(size);
  return out;
}

// A random block of block_size bytes, then the same block again and again: every repeat is a
// match from block_size back, at or just beyond the farthest distance the ring allows.
inline std::vector<uint8_t> repeated_block(size_t block_size, int times, uint32_t seed) {
  const std::vector<uint8_t> block = random_bytes(block_size, seed);
  std::vector<uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Segments of every kind above, in random order and sizes.
inline std::vector<uint8_t> mixture(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const size_t part = 1 + rng() % 20000;
    std::vector<uint8_t> piece;
    switch (rng() % 6) {
      case 0: piece = random_bytes(part, rng()); break;
      case 1: piece = text_like(part, rng()); break;
      case 2: piece = records_like(part, rng()); break;
      case 3: piece.assign(part, static_cast<uint8_t>(rng())); break;
      case 4: piece = random_bytes(part, rng(), 1 + rng() % 4); break;
      default:  // a copy of something earlier, up to 5000 bytes back
        if (out.empty()) break;
        const size_t back = 1 + rng() % std::min<size_t>(out.size(), 5000);
        for (size_t i = 0; i < part; ++i) piece.push_back(out[out.size() - back + i % back]);
        break;
    }
    out.insert(out.end(), piece.begin(), piece.end());
  }
  out.resize(size);
  return out;
}

inline std::vector<NamedInput> edge_inputs() {
  std::vector<NamedInput> v;
  for (size_t n : {0, 1, 2, 3, 4, 59, 60, 61, 62, 121}) {
    v.push_back({"random_" + std::to_string(n), random_bytes(n, static_cast<uint32_t>(n))});
    v.push_back({"one_byte_" + std::to_string(n), std::vector<uint8_t>(n, 'x')});
    v.push_back({"spaces_" + std::to_string(n), std::vector<uint8_t>(n, ' ')});
  }
  v.push_back({"zeros_200k", std::vector<uint8_t>(200000, 0)});
  v.push_back({"spaces_10000", std::vector<uint8_t>(10000, ' ')});
  v.push_back({"leading_spaces",
               concat({std::vector<uint8_t>(4100, ' '), text_like(30000, 1)})});
  v.push_back({"spaces_then_x", concat({std::vector<uint8_t>(70, ' '), bytes_of("x   x")})});
  v.push_back({"indented_text", concat({bytes_of("        "), text_like(5000, 2)})});
  for (size_t block : {4094, 4095, 4096, 4097, 4098}) {
    v.push_back({"repeat_" + std::to_string(block), repeated_block(block, 5, 7)});
  }
  v.push_back({"text_500k", text_like(500000, 3)});
  v.push_back({"records_300k", records_like(300000, 4)});
  // Literals only: over 32768 symbols per rebuild, so this crosses several rebuilds.
  v.push_back({"random_200k", random_bytes(200000, 5)});
  v.push_back({"mixture_1m", mixture(1000000, 6)});
  return v;
}

}  // namespace jex::test
