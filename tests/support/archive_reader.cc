// The test reader: little-endian fields in file order, nothing shared with the program's code.

#include "tests/support/archive_reader.h"

#include <fstream>
#include <iterator>

namespace jex {

namespace {

class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool has(size_t n) const { return pos_ + n <= bytes_.size(); }
  uint8_t u8() { return bytes_.at(pos_++); }
  uint16_t u16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | (u8() << 8));
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
  }
  std::string text(size_t n) {  // n bytes, cut at the first zero byte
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
  Cursor in(bytes);
  if (!in.has(2)) return archive;
  const uint16_t title_length = in.u16();
  if (!in.has(title_length + 1u + 5)) return archive;
  archive.title = in.text(title_length + 1u);
  archive.format_version = static_cast<int16_t>(in.u16());
  archive.entry_count = static_cast<int16_t>(in.u16());
  archive.display_flags = in.u8();
  if (!in.has(2)) return archive;
  const uint16_t dir_length = in.u16();
  if (!in.has(dir_length + 1u)) return archive;
  archive.default_dir = in.text(dir_length + 1u);
  archive.first_entry_pos = in.pos();
  const int count = archive.entry_count > 0 ? archive.entry_count : 0;
  for (int i = 0; i < count; ++i) {
    if (!in.has(27)) return archive;
    ReadEntry entry;
    entry.name = in.text(13);
    entry.stored_size = in.u32();
    entry.original_size = in.u32();
    entry.file_time = in.u16();
    entry.file_date = in.u16();
    entry.display_mask = in.u8();
    entry.flags = in.u8();
    archive.entries.push_back(entry);
  }
  archive.data_start = in.pos();
  uint64_t offset = archive.data_start;
  bool complete = true;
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
    b.signed_part.assign(bytes.begin() + static_cast<long>(offset),
                         bytes.begin() + static_cast<long>(block.pos()));
    if (b.flags & 1) b.signature = take(74);
    const uint64_t size = block.pos() + 8 - offset;
    b.present = magic && block.has(8) && block.u32() == size && block.text(4) == "JEXI" &&
                block.pos() == bytes.size();
  }
  return archive;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace jex
