// Test archives, written byte by byte from the archive layout.

#include "tests/support/archive_builder.h"

#include <cassert>

#include "archive/archive_format.h"
#include "archive/integrity.h"
#include "tests/support/literal_stream.h"

namespace jex {

namespace {

// Low byte first; bits above the low 16 are dropped, so an oversized length wraps instead of
// failing.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Seconds are kept in units of two, so an odd second rounds down: 10:30:00 gives 10 * 2048 + 30 *
// 32 = 0x53C0.
uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
}

// Years count from 1980: 15 June 1992 gives 12 * 512 + 6 * 32 + 15 = 0x18CF.
uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
}

// Returns the element inside entries, so a test can alter it afterwards and bytes() writes the
// altered fields.
TestEntry& ArchiveBuilder::add_stored(const std::string& name, const std::string& content,
                                      int mode, uint8_t extra_flags) {
  TestEntry entry;
  entry.name = name;
  entry.data.assign(content.begin(), content.end());
  entry.original_size = static_cast<uint32_t>(content.size());
  entry.file_time = dos_time(10, 30, 0);
  entry.file_date = dos_date(1992, 6, 15);
  // The mode sits from bit 2 up; bit 0 stays clear for stored data unless extra_flags sets it.
  entry.flags = static_cast<uint8_t>((mode << 2) | extra_flags);
  entries.push_back(entry);
  return entries.back();
}

TestEntry& ArchiveBuilder::add_compressed(const std::string& name,
                                          const std::vector<uint8_t>& stream,
                                          uint32_t original_size, int mode,
                                          uint8_t extra_flags) {
  // Added as an empty stored entry for the shared defaults, then given its stream, size and
  // compressed bit. Nothing here checks that original_size fits the stream.
  TestEntry& entry = add_stored(name, "", mode, extra_flags);
  entry.data = stream;
  entry.original_size = original_size;
  entry.flags |= 0x01;
  return entry;
}

TestEntry& ArchiveBuilder::add_repeated(const std::string& name, const std::string& text,
                                        uint32_t size, bool compressed, int mode) {
  if (compressed) return add_compressed(name, repeat_stream(text, size), size, mode);
  std::string content;
  // The loop appends whole copies and may overshoot by less than one, which resize cuts off: 22
  // bytes of text for 10 bytes of content make one copy, cut by 12. The text must not be empty
  // unless size is 0.
  content.reserve(size + text.size());
  while (content.size() < size) content += text;
  content.resize(size);
  return add_stored(name, content, mode);
}

std::vector<uint8_t> ArchiveBuilder::bytes() const {
  std::vector<uint8_t> out;
  // A length or count override of 0 or more is written in place of the real one, while the real
  // bytes still follow, so a test can make headers that disagree with their contents.
  put16(out, static_cast<uint32_t>(title_length >= 0 ? title_length : title.size()));
  out.insert(out.end(), title.begin(), title.end());
  out.push_back(0);
  put16(out, static_cast<uint16_t>(format_version));
  put16(out, static_cast<uint16_t>(entry_count >= 0 ? entry_count : entries.size()));
  out.push_back(display_flags);
  put16(out, static_cast<uint32_t>(default_dir_length >= 0 ? default_dir_length
                                                           : default_dir.size()));
  out.insert(out.end(), default_dir.begin(), default_dir.end());
  out.push_back(0);
  for (const TestEntry& entry : entries) {
    // Zero-filled to 13 bytes; a name of 13 or more characters is cut there and has no terminator.
    uint8_t name[13] = {};
    for (size_t i = 0; i < entry.name.size() && i < 13; ++i) name[i] = static_cast<uint8_t>(entry.name[i]);
    out.insert(out.end(), name, name + 13);
    put32(out, static_cast<uint32_t>(entry.stored_size >= 0 ? entry.stored_size : entry.data.size()));
    put32(out, entry.original_size);
    put16(out, entry.file_time);
    put16(out, entry.file_date);
    out.push_back(entry.display_mask);
    out.push_back(entry.flags);
  }
  // Data follow all the headers, back to back in entry order, at their real sizes even where
  // stored_size is overridden.
  for (const TestEntry& entry : entries) out.insert(out.end(), entry.data.begin(), entry.data.end());
  return out;
}

std::vector<uint8_t> ArchiveBuilder::bytes_with_block() const {
  std::vector<uint8_t> out = bytes();
  // Counted from the real sizes, not the overrides, because this many bytes of out are hashed as
  // the headers.
  const size_t headers = ARCHIVE_HEADER_FIXED_SIZE + title.size() + default_dir.size() +
                         ENTRY_HEADER_SIZE * entries.size();
  std::vector<Digest> digests;
  for (const TestEntry& entry : entries) {
    // Only stored entries are accepted here; the check vanishes when NDEBUG is defined.
    assert((entry.flags & 0x01) == 0);
    digests.push_back(
        entry_digest_of(EntryHash::SHA256_PIECES, entry.data.data(), entry.data.size()));
  }
  std::vector<uint8_t> block;
  format_integrity_block(digest_of(out.data(), headers), digests, nullptr, block);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

}  // namespace jex
