// Literal-only compressed streams for tests.

#include "tests/support/literal_stream.h"

#include "tests/support/reference_model.h"

namespace jex {

std::vector<uint8_t> literal_stream(const std::string& text) {
  ReferenceModel model;
  std::vector<uint8_t> bytes;
  uint64_t bit_count = 0;
  for (char c : text) {
    const int symbol = static_cast<uint8_t>(c);
    const SymbolCode code = model.code_of(symbol);
    for (int i = code.length - 1; i >= 0; --i) {
      if (bit_count % 8 == 0) bytes.push_back(0);
      if ((code.bits >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bit_count % 8));
      ++bit_count;
    }
    model.update(symbol);
  }
  return bytes;
}

}  // namespace jex
