// Reading an archive back for `jexpack list` and `jexpack test`: every header field as it stands
// in the file, each entry's absolute data offset, and a word for everything that breaks the
// format's bounds. Only headers are read here; entry data are left to the caller.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/integrity.h"

namespace jex {

struct ListedEntry {
  EntryHeader header;
  uint64_t data_offset = 0;  // from the archive's start
};

struct ArchiveListing {
  uint64_t file_size = 0;  // bytes of the archive (inside a self-extracting installer: its part)
  // Where the archive begins in the file: 0, or after a self-extracting installer's program.
  // Every other offset here counts from it.
  uint64_t archive_start = 0;
  uint16_t title_length = 0;
  uint16_t default_dir_length = 0;
  ArchiveHeader header;     // title and default_dir as their lengths say, code page 437
  uint64_t data_start = 0;  // offset of the data area
  std::vector<ListedEntry> entries;
  // The valid integrity block that ends the file, if there is one, and where it begins. A
  // block whose header hash, entry count or place does not fit the headers is a problem.
  std::optional<IntegrityBlock> block;
  uint64_t block_start = 0;
  // Each a sentence: a bound the archive breaks, or data it lacks.
  std::vector<std::string> problems;
};

// Throws PackError when the file can't be read or ends inside the archive header; entry
// headers that are cut short are listed as far as they go, with a problem.
ArchiveListing read_listing(const std::string& path);

// "README.TXT" or "entry 3" for an empty name, for messages.
std::string entry_title(const ListedEntry& entry, size_t index);

}  // namespace jex
