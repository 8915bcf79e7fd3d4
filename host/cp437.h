// Code page 437, the character set of DOS names and archive text, and its translation to and
// from UTF-8. The installer's hosts and the packer share this one table, so that a name shows
// and is found the same way wherever it crosses.

#pragma once

#include <string>
#include <string_view>

namespace jex {

// Bytes below 0x80 pass unchanged; the rest become the characters the DOS screen shows for them.
std::string cp437_to_utf8(std::string_view bytes);

// Bytes below 0x80 pass unchanged; the rest become their nearest ASCII character, one each
// (letters without accents, box drawing as + - |), for a terminal that shows ASCII alone.
std::string cp437_to_ascii(std::string_view bytes);

// The reverse of cp437_to_utf8; false (bytes unspecified) when the text is not UTF-8 or holds a character that
// code page 437 lacks. bad_offset, when given, receives the offset of the first byte that could
// not be taken.
bool utf8_to_cp437(std::string_view text, std::string& bytes, size_t* bad_offset = nullptr);

// Length of the UTF-8 sequence that starts with the byte, 0 when no sequence can start with it.
int utf8_sequence_length(unsigned char lead);

}  // namespace jex
