// The test reader: the header and entry table through the format's codec, each entry's data
// and the integrity block field by field from docs/format.md.

#include "tests/support/archive_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "archive/archive_reader.h"

namespace jex {

namespace {

// Turns archive bytes into a ReadArchive that tests can inspect field by field. The shared codec
// supplies the header and entry table, and the data area is then walked by summing stored sizes.
// Where that walk ends is where Cursor, a little-endian reader, starts on the integrity block.
// Damaged input is not reported as an error: reading stops early or pieces come out short, and
// complete and block.present stay false.
class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool has(size_t n) const { return pos_ + n <= bytes_.size(); }
  uint8_t u8() { return bytes_.at(pos_++); }
  uint16_t u16() {
    const uint16_t low = u8();
    // The low byte is read in its own statement because the operands of | have no fixed order;
    // bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(low | (u8() << 8));
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
  }
  std::string text(size_t n) {  // n bytes, cut at the first zero byte
    // Unlike u8, this has no bounds check, so the caller must know that n bytes remain.
    std::string s(bytes_.begin() + static_cast<long>(pos_),
                  bytes_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return s.substr(0, s.find('\0'));
  }
  size_t pos() const { return pos_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

}  // namespace

ReadArchive read_archive_bytes(const std::vector<uint8_t>& bytes) {
  ReadArchive archive;
  // The header and the entry table through the format's one codec; the block below is read
  // here on its own, from docs/format.md.
  ArchiveContents contents;
  parse_archive_headers(bytes, static_cast<int64_t>(bytes.size()), contents);
  if (contents.has(ArchiveFault::HEADER_CUT)) return archive;
  archive.title = contents.header.title;
  archive.format_version = contents.header.format_version;
  archive.entry_count = contents.header.entry_count;
  archive.display_flags = contents.header.display_flags;
  if (contents.has(ArchiveFault::DEFAULT_DIR_CUT)) return archive;
  const std::string& dir = contents.header.default_dir;
  archive.default_dir = dir.substr(0, dir.find('\0'));
  archive.first_entry_pos = contents.first_entry_pos;
  for (const ArchiveEntry& read : contents.entries) {
    ReadEntry entry;
    entry.name = read.header.name;
    entry.stored_size = read.header.stored_size;
    entry.original_size = read.header.original_size;
    entry.file_time = read.header.file_time;
    entry.file_date = read.header.file_date;
    entry.display_mask = read.header.display_mask;
    entry.flags = read.header.flags;
    archive.entries.push_back(entry);
  }
  // Entries parsed so far are kept, but without offsets or data.
  if (contents.has(ArchiveFault::ENTRY_TABLE_CUT)) return archive;
  archive.data_start = contents.data_start;
  uint64_t offset = archive.data_start;
  bool complete = true;
  // Offsets are 64-bit, so large stored sizes can't wrap. With data_start 100, sizes 10 and 20 and
  // a 115-byte file, the second entry gets offset 110, five bytes of data, and complete turns
  // false.
  for (ReadEntry& entry : archive.entries) {
    entry.data_offset = offset;
    offset += entry.stored_size;
    const uint64_t end = std::min<uint64_t>(offset, bytes.size());
    if (entry.data_offset < end) {
      entry.data.assign(bytes.begin() + static_cast<long>(entry.data_offset),
                        bytes.begin() + static_cast<long>(end));
    }
    if (offset > bytes.size()) complete = false;
  }
  archive.end_of_data = offset;
  archive.complete = complete;
  // 44 is the 12 bytes of fixed fields plus the 32-byte header hash; 8 is the closing size and
  // mark.
  if (complete && bytes.size() >= offset + 44 + 8) {
    Cursor block(bytes);
    ReadBlock& b = archive.block;
    while (block.pos() < offset) block.u8();
    const bool magic = block.text(4) == "JEXI";
    b.version = block.u16();
    b.flags = block.u16();
    b.entry_count = block.u16();
    b.hash_id = block.u8();
    block.u8();
    // Stops at the end of the bytes instead of throwing, so a cut block yields short or empty
    // pieces.
    auto take = [&](size_t n) {
      std::vector<uint8_t> piece;
      for (size_t i = 0; i < n && block.has(1); ++i) piece.push_back(block.u8());
      return piece;
    };
    b.header_hash = take(32);
    for (int i = 0; i < b.entry_count; ++i) b.entry_hashes.push_back(take(32));
    if (b.flags & 2) {
      const uint16_t stored = block.has(2) ? block.u16() : 0;
      if (block.has(2)) block.u16();
      for (int i = 0; i < stored; ++i) b.stored_hashes.push_back(take(32));
    }
    // Copied before the signature is taken, so it covers everything from the opening mark through
    // the hashes.
    b.signed_part.assign(bytes.begin() + static_cast<long>(offset),
                         bytes.begin() + static_cast<long>(block.pos()));
    if (b.flags & 1) b.signature = take(74);
    const uint64_t size = block.pos() + 8 - offset;
    // The order matters: has(8) guards the reads, and the position is compared only after both. An
    // unsigned block without entries has size 52.
    b.present = magic && block.has(8) && block.u32() == size && block.text(4) == "JEXI" &&
                block.pos() == bytes.size();
  }
  return archive;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace jex
