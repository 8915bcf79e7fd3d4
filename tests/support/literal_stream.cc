// Literal-only compressed streams for tests.

#include "tests/support/literal_stream.h"

#include <algorithm>
#include <cassert>

#include "extract/huffman_model.h"
#include "tests/support/reference_model.h"

namespace jex {

// Each symbol is coded with the model as it stands and only then fed to it; a decoder adapts in
// the same order, so updating first would make the codes disagree.
std::vector<uint8_t> literal_stream(const std::string& text) {
  ReferenceModel model;
  std::vector<uint8_t> bytes;
  uint64_t bit_count = 0;
  for (char c : text) {
    const int symbol = static_cast<uint8_t>(c);
    const SymbolCode code = model.code_of(symbol);
    // The code's highest bit goes first, into the highest free bit of the byte: the third bit of a
    // byte is 0x80 >> 2 = 0x20.
    for (int i = code.length - 1; i >= 0; --i) {
      if (bit_count % 8 == 0) bytes.push_back(0);
      if ((code.bits >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bit_count % 8));
      ++bit_count;
    }
    model.update(symbol);
  }
  return bytes;
}

namespace {

// Bits into bytes, most significant first; the last byte padded with zero bits.
class BitSink {
 public:
  void put(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      if (count_ % 8 == 0) bytes.push_back(0);
      if ((bits >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  std::vector<uint8_t> bytes;

 private:
  uint64_t count_ = 0;
};

}  // namespace

std::vector<uint8_t> repeat_stream(const std::string& text, uint32_t size) {
  // With at most 64 bytes the distance less one fits in six bits, so the upper position part is 0
  // for every match.
  assert(!text.empty() && text.size() <= 64);
  AdaptiveModel model;  // the fast model: a big file means a million symbols
  BitSink sink;
  auto put_symbol = [&](int symbol) {
    const SymbolCode code = model.code_of(symbol);
    sink.put(code.bits, code.length);
    model.update_model(symbol);
  };
  uint32_t done = 0;
  while (done < size) {
    // A match needs one whole text already written to copy from, and enough bytes left for the
    // shortest match; a smaller tail goes out as literals.
    if (done >= text.size() && size - done >= MATCH_THRESHOLD + 1) {
      const int length = static_cast<int>(std::min<uint32_t>(MAX_MATCH, size - done));
      // Symbols below 256 are literals; the shortest match, MATCH_THRESHOLD + 1 bytes, becomes
      // 256.
      put_symbol(length + 256 - MATCH_THRESHOLD - 1);
      const int p = static_cast<int>(text.size()) - 1;  // the same byte text.size() back
      const int u = p >> 6;
      sink.put(POSITION_TABLES.code[u], POSITION_TABLES.length_of[u]);
      sink.put(static_cast<uint32_t>(p & 63), 6);
      done += static_cast<uint32_t>(length);
    } else {
      // The remainder keeps the tail in step with the text: at byte 11 of a 4-byte text, the next
      // literal is text[3].
      put_symbol(static_cast<uint8_t>(text[done % text.size()]));
      ++done;
    }
  }
  return sink.bytes;
}

}  // namespace jex
