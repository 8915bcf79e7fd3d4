// The locator of a self-extracting installer, and the one reading of it. A PE file's
// certificate table is found through the fields of the PE headers only (the DOS header's
// e_lfanew, the optional header's magic and its data directory 4), read with bounds checked,
// since the file is outside input like any archive.

#include "archive/sfx_locator.h"

#include <cstring>

#include "archive/archive_format.h"

namespace jex {

namespace {

uint64_t read_u64(const uint8_t* p) {
  return static_cast<uint64_t>(read_u32(p)) | static_cast<uint64_t>(read_u32(p + 4)) << 32;
}

void write_u64(uint8_t* p, uint64_t v) {
  write_u32(p, static_cast<uint32_t>(v));
  write_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Where the file's bytes end before a certificate table that ends the file, or file_length when
// the file is no PE file or carries none.
uint64_t end_before_certificates(uint64_t file_length, const ReadAtFunction& read_at) {
  constexpr size_t PE_OFFSET_FIELD = 0x3C;  // e_lfanew in the DOS header
  constexpr size_t COFF_HEADER_SIZE = 20;
  constexpr uint16_t PE32_MAGIC = 0x10B;
  constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;
  constexpr uint32_t SECURITY_DIRECTORY = 4;
  uint8_t dos[PE_OFFSET_FIELD + 4];
  if (file_length < sizeof dos || !read_at(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
    return file_length;
  }
  const uint64_t pe = read_u32(dos + PE_OFFSET_FIELD);
  // The signature, the COFF header and the optional header up to the end of data directory 4,
  // which in PE32+ ends at 112 + 5 * 8 bytes.
  uint8_t headers[4 + COFF_HEADER_SIZE + 152];
  if (pe + sizeof headers > file_length || !read_at(pe, headers, sizeof headers) ||
      std::memcmp(headers, "PE\0\0", 4) != 0) {
    return file_length;
  }
  const uint8_t* optional = headers + 4 + COFF_HEADER_SIZE;
  const uint16_t optional_size = read_u16(headers + 4 + 16);
  const uint16_t magic = read_u16(optional);
  size_t count_at;  // NumberOfRvaAndSizes; the data directories follow it
  if (magic == PE32_MAGIC) {
    count_at = 92;
  } else if (magic == PE32_PLUS_MAGIC) {
    count_at = 108;
  } else {
    return file_length;
  }
  const size_t directory_at = count_at + 4 + SECURITY_DIRECTORY * 8;
  if (read_u32(optional + count_at) <= SECURITY_DIRECTORY || optional_size < directory_at + 8) {
    return file_length;
  }
  // For this one directory the address is a file offset, not a virtual address.
  const uint64_t table_start = read_u32(optional + directory_at);
  const uint64_t table_size = read_u32(optional + directory_at + 4);
  if (table_size == 0 || table_start + table_size != file_length) return file_length;
  return table_start;
}

bool read_locator(uint64_t end, const ReadAtFunction& read_at, SfxArchive& found) {
  if (end < SFX_LOCATOR_SIZE) return false;
  uint8_t bytes[SFX_LOCATOR_SIZE];
  const uint64_t at = end - SFX_LOCATOR_SIZE;
  if (!read_at(at, bytes, sizeof bytes) || std::memcmp(bytes + 16, SFX_LOCATOR_MAGIC, 8) != 0) {
    return false;
  }
  found.start = read_u64(bytes);
  found.length = read_u64(bytes + 8);
  return found.start <= at && found.length == at - found.start;
}

}  // namespace

std::optional<SfxArchive> find_sfx_archive(uint64_t file_length, const ReadAtFunction& read_at) {
  SfxArchive found;
  const uint64_t end = end_before_certificates(file_length, read_at);
  if (read_locator(end, read_at, found)) return found;
  if (end == file_length) return std::nullopt;
  // A signer padded the file with zero bytes before it appended the table.
  for (size_t pad = 1; pad < SFX_ALIGNMENT && pad <= end; ++pad) {
    uint8_t byte;
    if (!read_at(end - pad, &byte, 1) || byte != 0) break;
    if (read_locator(end - pad, read_at, found)) return found;
  }
  return std::nullopt;
}

std::vector<uint8_t> make_sfx_locator(uint64_t archive_start, uint64_t archive_length) {
  std::vector<uint8_t> bytes(SFX_LOCATOR_SIZE);
  write_u64(bytes.data(), archive_start);
  write_u64(bytes.data() + 8, archive_length);
  std::memcpy(bytes.data() + 16, SFX_LOCATOR_MAGIC, 8);
  return bytes;
}

}  // namespace jex
