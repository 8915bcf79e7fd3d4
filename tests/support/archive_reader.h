// Reads archive bytes back for tests: the header and the entry table through the format's one
// codec (archive/archive_reader.h), whose own tests check it against archives built field by
// field (tests/support/archive_builder.h); the integrity block field by field from its layout.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jex {

struct ReadEntry {
  std::string name;  // the bytes before the zero byte of the 13-byte field
  uint32_t stored_size = 0;
  uint32_t original_size = 0;
  uint16_t file_time = 0;
  uint16_t file_date = 0;
  uint8_t display_mask = 0;
  uint8_t flags = 0;
  uint64_t data_offset = 0;   // absolute
  std::vector<uint8_t> data;  // the stored_size bytes at data_offset, as far as the file goes
};

// The integrity block as docs/format.md lays it out, read from the end of the data area.
struct ReadBlock {
  bool present = false;  // a block of exactly the bytes from end_of_data to the file's end
  uint16_t version = 0;
  uint16_t flags = 0;
  uint16_t entry_count = 0;
  uint8_t hash_id = 0;
  std::vector<uint8_t> header_hash;               // 32 bytes
  std::vector<std::vector<uint8_t>> entry_hashes;  // 32 bytes each
  std::vector<std::vector<uint8_t>> stored_hashes;  // flag bit 1: one per compressed entry
  std::vector<uint8_t> signed_part;  // the block up to the signature
  std::vector<uint8_t> signature;    // "ED", key id, signature: 74 bytes, or empty
};

struct ReadArchive {
  std::string title;
  int16_t format_version = 0;
  int16_t entry_count = 0;
  uint8_t display_flags = 0;
  std::string default_dir;
  uint64_t first_entry_pos = 0;
  uint64_t data_start = 0;
  std::vector<ReadEntry> entries;
  uint64_t end_of_data = 0;  // offset just past the last entry's data
  bool complete = false;     // every header and every entry's data were there
  ReadBlock block;
};

ReadArchive read_archive_bytes(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file_bytes(const std::string& path);

}  // namespace jex
