// The installation archive's layout and the plain records read from it. The archive has no
// signature or checksum: fields follow one another without gaps, numbers are little-endian,
// strings are code page 437 bytes stored with their zero byte. Records are decoded field by
// field from the bytes, never by overlaying a struct.
//
//   ArchiveHeader  ARCHIVE_HEADER_FIXED_SIZE + title_length + default_dir_length bytes
//   EntryHeader    27 bytes, entry_count of them
//   data area      every entry's stored_size bytes, back to back, in entry order

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jex {

constexpr int FORMAT_VERSION = 1;  // newest format this installer reads
constexpr size_t MAX_TITLE = 80;
constexpr size_t MAX_DEFAULT_DIR = 66;  // drive, colon, dir and an 8.3 name fit in 80
constexpr int MAX_ENTRIES = 1820;      // the plan table's limit
constexpr size_t ENTRY_HEADER_SIZE = 27;
constexpr size_t ENTRY_NAME_SIZE = 13;  // 12 characters and the zero byte
// ArchiveHeader without its strings: two length words, the strings' two zero bytes,
// format_version, entry_count and display_flags.
constexpr size_t ARCHIVE_HEADER_FIXED_SIZE = 11;
// Entry data are reached through 32-bit positions: data that begin more than this many bytes
// into the data area are out of reach (the headers before it take at most 64 KiB).
constexpr uint64_t MAX_DATA_OFFSET = UINT32_MAX - 65536;

// display_flags
constexpr uint8_t DISPLAY_CHECK = 0x01;
// bits 1-3: required_level, a signed 3-bit number

// flags of an entry
constexpr uint8_t FLAG_COMPRESSED = 0x01;
constexpr uint8_t FLAG_LOOK_BACK = 0x02;
constexpr uint8_t FLAG_RUN = 0x20;
constexpr int INSTALL_MODE_SHIFT = 2;
constexpr uint8_t INSTALL_MODE_MASK = 0x1C;

// InstallMode, bits 2-4 of flags; 5 to 7 act as MODE_PROMPT.
constexpr int MODE_BYPASS = 0;
constexpr int MODE_PROMPT = 1;
constexpr int MODE_UPDATE = 2;
constexpr int MODE_REPLACE = 3;
constexpr int MODE_DELETE = 4;

struct ArchiveHeader {
  std::string title;  // at most MAX_TITLE characters
  int16_t format_version = 0;
  int16_t entry_count = 0;
  uint8_t display_flags = 0;
  std::string default_dir;  // empty, or "\PATH\" from the root
};

struct EntryHeader {
  char name[ENTRY_NAME_SIZE] = {};  // NUL-terminated DOS name; the last byte is always 0
  uint32_t stored_size = 0;         // bytes of data in the archive
  uint32_t original_size = 0;       // bytes of the installed file
  uint16_t file_time = 0;           // DOS time word
  uint16_t file_date = 0;           // DOS date word
  uint8_t display_mask = 0;         // bit n: meant for DisplayLevel n
  uint8_t flags = 0;

  int install_mode() const { return (flags & INSTALL_MODE_MASK) >> INSTALL_MODE_SHIFT; }
};

// Bytes of the archive header with these strings.
inline size_t archive_header_size(const ArchiveHeader& header) {
  return ARCHIVE_HEADER_FIXED_SIZE + header.title.size() + header.default_dir.size();
}
// Appends the archive header's bytes (archive_header_size of them), as the packer writes them;
// the strings must be at most 65535 bytes. The reader's side is parse_archive_headers
// (archive/archive_reader.h), which also says what the installer refuses.
void write_archive_header(const ArchiveHeader& header, std::vector<uint8_t>& out);

// Decodes the 27 bytes of an entry header. Bytes after the name's zero byte are ignored; a name
// of 13 characters without a zero byte is cut to 12.
EntryHeader parse_entry_header(const uint8_t* bytes);
// The 27 bytes of an entry header, as the packer writes them.
void write_entry_header(const EntryHeader& header, uint8_t* bytes);

// required_level of display_flags, bits 1-3 read as two's complement: -4 to 3.
int required_level(uint8_t display_flags);

inline uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t read_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void write_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void write_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Archive text (titles, names) on its way to the console: control characters become '?', so no
// archive can send escape sequences to the terminal.
std::string console_safe(const std::string& text);

// Why an entry name must not be used as a file name in the target directory, or nullptr when it
// is safe: names are outside input and must never reach outside the target.
const char* unsafe_name_reason(const char* name);

}  // namespace jex
