// A valid compressed stream without the encoder: every byte coded as a literal with the plain
// reference model (tests/support/reference_model.h), so tests of extraction and of whole runs
// can carry compressed entries whose decoding they know. It is larger than its input.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jex {

// The stream that decodes, with original size text.size(), to text. The last byte is padded
// with zero bits.
std::vector<uint8_t> literal_stream(const std::string& text);

}  // namespace jex
