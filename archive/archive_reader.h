// The one reader of archives, for the installer and for jexpack alike: what one refuses, the
// other cannot pass. It reads the header and the entry table once, into memory, parses every
// field from those very bytes and hashes the same bytes for the integrity block, so that what
// a run uses is what was checked (and, with a trusted key, signed): nothing is read twice.
//
// It reads through ArchiveSource, a size and reads at offsets, so that an archive may be a
// whole file, a window of one, or bytes in memory.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/integrity.h"

namespace jex {

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // Bytes in the archive, or -1 when that can't be learned.
  virtual int64_t size() = 0;
  // Reads up to size bytes at offset: the bytes read (fewer only at the end), or -1.
  virtual long read_at(uint64_t offset, uint8_t* data, size_t size) = 0;
};

// What is wrong with an archive, in the order the installer meets it in the file: the first
// one found is its verdict. The installer checks the display between TOO_MANY_ENTRIES and
// DEFAULT_DIR_TOO_LONG, as the display flags stand before the default directory.
enum class ArchiveFault : uint8_t {
  NONE,
  UNREADABLE,        // the source failed (its size, or a read)
  TITLE_TOO_LONG,    // over MAX_TITLE (its length word comes first)
  HEADER_CUT,        // the file ends inside the title or the fields after it
  NEWER_FORMAT,      // format_version above FORMAT_VERSION
  TOO_MANY_ENTRIES,  // entry_count above MAX_ENTRIES
  DEFAULT_DIR_TOO_LONG,     // over MAX_DEFAULT_DIR (its length word comes first)
  DEFAULT_DIR_CUT,
  DEFAULT_DIR_UNUSABLE,     // not "\...\", or holding a control byte, a colon or a zero byte
  ENTRY_TABLE_CUT,          // the file ends inside the entry headers
  DATA_AREA_CUT,            // fewer bytes after the headers than the entries' stored sizes
  BLOCK_HEADERS_DIFFER,     // the block's hash or count is not of these headers
  BLOCK_DATA_AREA_DIFFERS,  // the block does not begin where the data area ends
};

struct ArchiveEntry {
  EntryHeader header;
  uint64_t data_offset = 0;  // absolute, in the archive
  // The data begin more than MAX_DATA_OFFSET bytes into the data area: no 32-bit position
  // reaches them, and the installer refuses the entry.
  bool out_of_reach = false;
};

struct ArchiveContents {
  int64_t file_size = 0;  // bytes; -1 when the source could not say
  uint16_t title_length = 0;        // as stored
  uint16_t default_dir_length = 0;  // as stored
  bool title_terminated = true;        // a zero byte follows the title, as the format has it
  bool default_dir_terminated = true;  // and the default directory
  // title cut at its first zero byte; default_dir as its length says (a zero byte in it makes
  // it DEFAULT_DIR_UNUSABLE).
  ArchiveHeader header;
  uint64_t first_entry_pos = 0;  // where the entry headers begin
  uint64_t data_start = 0;       // where the data area begins
  uint64_t data_end = 0;         // where it ends: data_start and every entry's stored_size
  std::vector<ArchiveEntry> entries;  // as many as the file holds whole headers for
  std::vector<ArchiveFault> faults;  // every one found, in file order
  uint64_t missing_bytes = 0;        // DATA_AREA_CUT: how many the data area lacks
  // The integrity block at the end, once parsed; it vouches for the headers only when no
  // BLOCK_ fault is listed.
  std::optional<IntegrityBlock> block;
  uint64_t block_start = 0;
  // Why the bytes after the data area are no block this reader can check, or empty (no bytes
  // there, or a block it checked). Said to the user, never ignored in silence.
  std::string block_unchecked;

  ArchiveFault verdict() const { return faults.empty() ? ArchiveFault::NONE : faults.front(); }
  bool has(ArchiveFault fault) const;
  size_t entry_count() const {  // 0 when entry_count is 0 or less
    return header.entry_count > 0 ? static_cast<size_t>(header.entry_count) : 0;
  }
};

// Reads the archive's headers and its integrity block. Nothing but the source's failure stops
// it: every fault is listed, and fields are parsed as far as the bytes go.
ArchiveContents read_archive(ArchiveSource& source);

// Parses the header and the entry table from the bytes at the archive's start (as many as
// there are, up to data_start), given the archive's size: the faults of those bytes and of the
// data area's length. read_archive does this and then checks the block's header hash against
// the very same bytes, which it then lets go: the run keeps what was parsed from them.
void parse_archive_headers(const std::vector<uint8_t>& bytes, int64_t file_size,
                           ArchiveContents& out);

// "its header is incomplete" and so on: the installer's words for a fault that makes an
// archive damaged, after "Archive X is damaged: ".
std::string fault_text(const ArchiveContents& contents, ArchiveFault fault);

// With trusted keys: why the archive's block does not pass them ("it is not signed, and ..."),
// or empty when a trusted key signed it. The signer of a block, when signed, is in key_id.
std::string trust_refusal(const ArchiveContents& contents, const std::vector<PublicKey>& trusted);

}  // namespace jex
