/*
 * Translates text one character at a time through a table indexed by byte minus 0x80. Going out,
 * cp437_to_utf8 looks up the code point of a high byte and append_utf8 encodes it. Coming back,
 * utf8_to_cp437 decodes one sequence, searches the same table and turns the position found into
 * the byte. The ASCII form reads a parallel string with the same index, so the order of entries
 * matters in both. No state is kept between calls.
 */
#include "host/cp437.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace jex {

namespace {

// Unicode code points of code page 437 bytes 0x80 to 0xFF.
const uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The nearest ASCII character of each byte 0x80 to 0xFF, one column each like the original:
// letters without their accents, box drawing as + - |, shades and blocks as #.
const char CP437_ASCII[129] =
    "CueaaaaceeeiiiAA"  // 0x80
    "EaAooouuyOUcLYPf"  // 0x90
    "aiounNao?--//!<>"  // 0xA0
    "###|++++++|+++++"  // 0xB0
    "++++-++++++++-++"  // 0xC0
    "+++++++++++#####"  // 0xD0
    "asGpSsutFTOd8fen"  // 0xE0
    "=+><()/~o..vn2# ";  // 0xF0

// Three bytes reach up to 0xFFFF, which is enough for the table's 16-bit entries. For example
// 0x00E9 takes the middle branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string cp437_to_ascii(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // The index needs the unsigned copy, since a plain char may be negative from 0x80 up. Byte
    // 0x82 reads entry 2, 'e'.
    if (byte >= 0x80) c = CP437_ASCII[byte - 0x80];
  }
  return out;
}

int utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0x80 to 0xBF only continue a
  // sequence, so they fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      append_utf8(out, CP437_HIGH[byte - 0x80]);
    }
  }
  return out;
}

bool utf8_to_cp437(std::string_view text, std::string& bytes, size_t* bad_offset) {
  // The result replaces what bytes held, so text must not be a view of that same string.
  bytes.clear();
  size_t i = 0;
  // Captures i by reference, and i moves only after a whole character is taken, so a bad
  // continuation byte is reported at the lead byte of its sequence.
  auto fail = [&] {
    if (bad_offset != nullptr) *bad_offset = i;
    return false;
  };
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int length = utf8_sequence_length(lead);
    // Checking the length here keeps the reads of text[i + k] below inside the text.
    if (length == 0 || i + static_cast<size_t>(length) > text.size()) return fail();
    if (length == 1) {
      bytes += text[i++];
      continue;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    uint32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) return fail();
      code = (code << 6) | (next & 0x3F);
    }
    // Compares at 32 bits, so a four-byte character can't match an entry that shares its low 16
    // bits.
    const uint16_t* found = std::find(std::begin(CP437_HIGH), std::end(CP437_HIGH), code);
    if (found == std::end(CP437_HIGH)) return fail();
    bytes += static_cast<char>(0x80 + (found - std::begin(CP437_HIGH)));
    i += static_cast<size_t>(length);
  }
  return true;
}

}  // namespace jex
