// Builds archive bytes for tests, field by field, independently of the installer's reader.
// Every field can be set to what a test needs, including values a valid archive never has.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jex {

struct TestEntry {
  std::string name;
  std::vector<uint8_t> data;  // as stored in the archive (a compressed stream when compressed)
  uint32_t original_size = 0;  // for a stored entry, set from data by add_stored
  uint16_t file_time = 0;
  uint16_t file_date = 0;
  uint8_t display_mask = 0x1F;
  uint8_t flags = 0;
  int64_t stored_size = -1;  // -1: data.size()
};

// DOS words from calendar values.
uint16_t dos_time(int hour, int minute, int second);
uint16_t dos_date(int year, int month, int day);

class ArchiveBuilder {
 public:
  std::string title = "TEST";
  int16_t format_version = 1;
  int entry_count = -1;  // -1: the number of entries added
  uint8_t display_flags = 0;
  std::string default_dir = "\\TEST\\";
  int64_t title_length = -1;        // -1: title.size()
  int64_t default_dir_length = -1;  // -1: default_dir.size()
  std::vector<TestEntry> entries;

  // A stored entry whose data are the file's bytes; mode is the InstallMode (0 to 7).
  TestEntry& add_stored(const std::string& name, const std::string& content, int mode = 0,
                        uint8_t extra_flags = 0);
  // A compressed entry; stream must decode to original_size bytes.
  TestEntry& add_compressed(const std::string& name, const std::vector<uint8_t>& stream,
                            uint32_t original_size, int mode = 0, uint8_t extra_flags = 0);
  // An entry of size bytes, text repeated (1 to 64 bytes of it), compressed (as repeat_stream
  // codes it, small for any size) or stored: a large file without a large fixture.
  TestEntry& add_repeated(const std::string& name, const std::string& text, uint32_t size,
                          bool compressed, int mode = 0);

  std::vector<uint8_t> bytes() const;
  // bytes() and an unsigned integrity block that fits them; stored entries only (the block
  // holds hashes of the installed bytes, which a compressed entry's data are not).
  std::vector<uint8_t> bytes_with_block() const;
};

}  // namespace jex
