// Entry header decoding and the checks that archive text passes before it is used.

#include "archive/archive_format.h"

#include <cstring>

namespace jex {

// Each string goes out as a length word, its bytes and a zero byte that the length does not count:
// "DEMO" becomes 04 00, four letters, 00. The length word keeps only the low 16 bits of the size,
// while the bytes are appended whole.
void write_archive_header(const ArchiveHeader& header, std::vector<uint8_t>& out) {
  uint8_t word[2];
  const auto put_text = [&](const std::string& text) {
    write_u16(word, static_cast<uint16_t>(text.size()));
    out.insert(out.end(), word, word + 2);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  };
  put_text(header.title);
  write_u16(word, static_cast<uint16_t>(header.format_version));
  out.insert(out.end(), word, word + 2);
  write_u16(word, static_cast<uint16_t>(header.entry_count));
  out.insert(out.end(), word, word + 2);
  out.push_back(header.display_flags);
  put_text(header.default_dir);
}

// The caller must supply ENTRY_HEADER_SIZE readable bytes, as nothing here checks a length.
EntryHeader parse_entry_header(const uint8_t* bytes) {
  EntryHeader header;
  std::memcpy(header.name, bytes, ENTRY_NAME_SIZE);
  header.name[ENTRY_NAME_SIZE - 1] = '\0';
  header.stored_size = read_u32(bytes + 13);
  header.original_size = read_u32(bytes + 17);
  header.file_time = read_u16(bytes + 21);
  header.file_date = read_u16(bytes + 23);
  header.display_mask = bytes[25];
  header.flags = bytes[26];
  return header;
}

void write_entry_header(const EntryHeader& header, uint8_t* bytes) {
  // Clearing first leaves zeros after a short name, so equal headers give equal bytes, which
  // matters because the block's hash covers them.
  std::memset(bytes, 0, ENTRY_HEADER_SIZE);
  const size_t length = strnlen(header.name, ENTRY_NAME_SIZE - 1);
  std::memcpy(bytes, header.name, length);
  write_u32(bytes + 13, header.stored_size);
  write_u32(bytes + 17, header.original_size);
  write_u16(bytes + 21, header.file_time);
  write_u16(bytes + 23, header.file_date);
  bytes[25] = header.display_mask;
  bytes[26] = header.flags;
}

// The shift drops DISPLAY_CHECK. 0x06 gives field 3 and level 3; 0x0F gives field 7 and level -1.
int required_level(uint8_t display_flags) {
  const int field = (display_flags >> 1) & 0x07;
  return field >= 4 ? field - 8 : field;
}

// Comparing as unsigned keeps code page 437 bytes from 0x80 up, which a signed char would make
// negative and so below 0x20.
std::string console_safe(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

// The first rule that matches gives the reason. "..\X" is not equal to "..", so the loop catches
// it at its backslash.
const char* unsafe_name_reason(const char* name) {
  if (name[0] == '\0') return "empty name";
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return "names a directory";
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char byte = static_cast<unsigned char>(*p);
    if (byte == '\\' || byte == '/') return "contains a path separator";
    if (byte == ':') return "contains a drive colon";
    if (byte < 0x20 || byte == 0x7F) return "contains a control character";
  }
  return nullptr;
}

}  // namespace jex
