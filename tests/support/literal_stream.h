// Valid compressed streams without the encoder, so tests of extraction and of whole runs can
// carry compressed entries whose decoding they know: every byte coded as a literal with the
// plain reference model (tests/support/reference_model.h), larger than its input; or a text
// repeated by long matches, small for any size.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jex {

// The stream that decodes, with original size text.size(), to text. The last byte is padded
// with zero bits.
std::vector<uint8_t> literal_stream(const std::string& text);

// The stream that decodes, with original size size, to text repeated until size bytes: text's
// bytes as literals, then matches of up to 60 bytes that copy from text.size() bytes back (text
// holds 1 to 64 bytes). It stays small for any size, so a test can have a compressed file of
// tens of megabytes without compressing one.
std::vector<uint8_t> repeat_stream(const std::string& text, uint32_t size);

}  // namespace jex
