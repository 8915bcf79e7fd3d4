// The archive reader against archives built field by field: the faults it finds, in the
// order the installer meets them, and that it reads each header byte once.

#include "archive/archive_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"

namespace jex {
namespace {

// Bytes in memory, counting what was read of each offset.
class MemorySource : public ArchiveSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), reads_(bytes_.size(), 0) {}
  int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
  // An offset at or past the end gives 0, which the reader takes as a failed read. Only bytes
  // really delivered are counted, so a request that runs over the end does not touch counters
  // outside reads_.
  long read_at(uint64_t offset, uint8_t* data, size_t size) override {
    if (offset >= bytes_.size()) return 0;
    const size_t n = std::min<size_t>(size, bytes_.size() - offset);
    std::memcpy(data, bytes_.data() + offset, n);
    for (size_t i = 0; i < n; ++i) ++reads_[offset + i];
    return static_cast<long>(n);
  }
  // The offset must lie inside the archive, as it is not checked.
  int reads_of(size_t offset) const { return reads_[offset]; }

 private:
  // Declared before reads_, because the constructor sizes the counters from bytes_ once its
  // parameter has been moved away.
  std::vector<uint8_t> bytes_;
  std::vector<int> reads_;
};

ArchiveContents read_bytes(const std::vector<uint8_t>& bytes) {
  MemorySource source(bytes);
  return read_archive(source);
}

// The positions used in the tests below come from this archive. The title takes 2 + 4 + 1 bytes,
// the fields 5 and the directory 2 + 6 + 1, so entry headers begin at 21. Two of 27 bytes put the
// data area at 75, and its 7 + 300 bytes end at 382. Changing a string or an entry here shifts all
// of these.
ArchiveBuilder two_entries() {
  ArchiveBuilder archive;
  archive.title = "DEMO";
  archive.default_dir = "\\DEMO\\";
  archive.add_stored("README.TXT", "read me");
  archive.add_stored("DEMO.EXE", std::string(300, 'x'));
  return archive;
}

TEST(archive_reader, reads_every_field_and_each_header_byte_once) {
  const ArchiveBuilder archive = two_entries();
  const std::vector<uint8_t> bytes = archive.bytes_with_block();
  MemorySource source(bytes);
  const ArchiveContents contents = read_archive(source);
  EXPECT_EQ(ArchiveFault::NONE, contents.verdict());
  EXPECT_EQ("DEMO", contents.header.title);
  EXPECT_EQ("\\DEMO\\", contents.header.default_dir);
  EXPECT_EQ(21u, contents.first_entry_pos);
  EXPECT_EQ(21u + 2 * 27, contents.data_start);
  EXPECT_EQ(contents.data_start + 307, contents.data_end);
  ASSERT_EQ(2u, contents.entries.size());
  EXPECT_STREQ("DEMO.EXE", contents.entries[1].header.name);
  EXPECT_EQ(contents.data_start + 7, contents.entries[1].data_offset);
  ASSERT_TRUE(contents.block.has_value());
  EXPECT_EQ(contents.data_end, contents.block_start);
  EXPECT_EQ("", contents.block_unchecked);
  // What was parsed and hashed is what was read: once, and no data byte.
  for (size_t at = 0; at < contents.data_end; ++at) {
    // The loop stops at data_end because the trailer behind it is read twice by design, once alone
    // to learn the block's size and again as part of the whole block.
    EXPECT_EQ(at < contents.data_start ? 1 : 0, source.reads_of(at)) << at;
  }
}

// The archive is held as a function, so it is built when its case runs and not while the table is
// initialized. The faults are the complete list expected, in order; an empty list means the
// archive must pass.
struct FaultCase {
  const char* what;
  std::function<std::vector<uint8_t>()> archive;
  std::vector<ArchiveFault> faults;
};

// Takes a std::string so that a directory can hold a zero byte; the case that does so passes the
// length 8, without which the text would end at that byte. A directory of 67 characters is
// reported as too long only, since the reader judges its form just up to MAX_DEFAULT_DIR.
std::vector<uint8_t> with_dir(const std::string& dir) {
  ArchiveBuilder archive = two_entries();
  archive.default_dir = dir;
  return archive.bytes();
}

// The size must not exceed the 382 bytes of the full archive, as resize would then append zeros
// instead of cutting.
std::vector<uint8_t> cut_to(size_t size) {
  std::vector<uint8_t> bytes = two_entries().bytes();
  bytes.resize(size);
  return bytes;
}

// The cuts follow from the layout of two_entries: 4 falls before the title's end at 7, 10 inside
// the fields that end at 12, 16 inside the directory that ends at 21, and 60 inside the second
// entry header, which runs from 48 to 75.
const FaultCase FAULT_CASES[] = {
    {"an empty file", [] { return std::vector<uint8_t>(); }, {ArchiveFault::HEADER_CUT}},
    {"cut inside the title", [] { return cut_to(4); }, {ArchiveFault::HEADER_CUT}},
    {"cut inside the fields", [] { return cut_to(10); }, {ArchiveFault::HEADER_CUT}},
    {"cut inside the default directory", [] { return cut_to(16); },
     {ArchiveFault::DEFAULT_DIR_CUT}},
    {"cut inside the second entry header", [] { return cut_to(60); },
     {ArchiveFault::ENTRY_TABLE_CUT}},
    {"cut inside the data area", [] { return cut_to(75 + 100); }, {ArchiveFault::DATA_AREA_CUT}},
    {"a title of 81 characters",
     [] {
       // One character over MAX_TITLE. The title is still read whole and parsing goes on, so no
       // other fault joins this one.
       ArchiveBuilder archive = two_entries();
       archive.title = std::string(81, 'T');
       return archive.bytes();
     },
     {ArchiveFault::TITLE_TOO_LONG}},
    {"a title length of 65535 in a short file",
     [] {
       // The reader judges the length word before it needs the title's bytes, so the title is
       // reported as too long even though the file ends first.
       ArchiveBuilder archive = two_entries();
       archive.title_length = 65535;
       return archive.bytes();
     },
     {ArchiveFault::TITLE_TOO_LONG, ArchiveFault::HEADER_CUT}},
    {"format version 2 and 1821 entries",
     [] {
       // Neither fault stops the parser. It goes on decoding 27-byte headers, running into the
       // data bytes, until the file has too few left for another, and so reports the cut table as
       // well.
       ArchiveBuilder archive = two_entries();
       archive.format_version = 2;
       archive.entry_count = MAX_ENTRIES + 1;
       return archive.bytes();
     },
     {ArchiveFault::NEWER_FORMAT, ArchiveFault::TOO_MANY_ENTRIES, ArchiveFault::ENTRY_TABLE_CUT}},
    {"a default directory of 67 characters",
     [] { return with_dir("\\" + std::string(65, 'D') + "\\"); },
     {ArchiveFault::DEFAULT_DIR_TOO_LONG}},
    // The directory starts every installed file's path: it must be one, from the root.
    {"a directory without its backslashes", [] { return with_dir("DEMO"); },
     {ArchiveFault::DEFAULT_DIR_UNUSABLE}},
    {"a directory without its closing backslash", [] { return with_dir("\\DEMO"); },
     {ArchiveFault::DEFAULT_DIR_UNUSABLE}},
    {"a directory without its leading backslash", [] { return with_dir("DEMO\\"); },
     {ArchiveFault::DEFAULT_DIR_UNUSABLE}},
    {"a directory with a colon", [] { return with_dir("\\C:DEMO\\"); },
     {ArchiveFault::DEFAULT_DIR_UNUSABLE}},
    {"a directory with a control byte", [] { return with_dir("\\DE\x1bMO\\"); },
     {ArchiveFault::DEFAULT_DIR_UNUSABLE}},
    {"a directory with a zero byte inside its length",
     [] { return with_dir(std::string("\\DE\\\0MO\\", 8)); },
     {ArchiveFault::DEFAULT_DIR_UNUSABLE}},
    {"no directory at all", [] { return with_dir(""); }, {}},
};

TEST(archive_reader, finds_every_fault_in_file_order) {
  for (const FaultCase& c : FAULT_CASES) {
    SCOPED_TRACE(c.what);
    const ArchiveContents contents = read_bytes(c.archive());
    // Compares whole lists, so an extra fault, a missing one or a different order fails the case.
    EXPECT_EQ(c.faults, contents.faults);
  }
}

TEST(archive_reader, a_cut_data_area_says_how_many_bytes_are_missing) {
  const ArchiveContents contents = read_bytes(cut_to(75 + 100));
  // The data area ends at 382 and the file at 175, which leaves 207 bytes missing.
  EXPECT_EQ(207u, contents.missing_bytes);
  EXPECT_EQ("it is cut short: 207 bytes of its data area are missing",
            fault_text(contents, ArchiveFault::DATA_AREA_CUT));
  // A cut that takes the block with it is no other fault.
  std::vector<uint8_t> signed_cut = two_entries().bytes_with_block();
  // Keeps 5 bytes of the data area. The reader looks for a block only in an archive that is not
  // cut, so it must give no reason for an unchecked one either.
  signed_cut.resize(80);
  const ArchiveContents cut = read_bytes(signed_cut);
  EXPECT_EQ(std::vector<ArchiveFault>{ArchiveFault::DATA_AREA_CUT}, cut.faults);
  EXPECT_FALSE(cut.block.has_value());
  EXPECT_EQ("", cut.block_unchecked);
}

TEST(archive_reader, data_beyond_the_32_bit_range_are_out_of_reach) {
  ArchiveBuilder archive = two_entries();
  archive.entries[0].stored_size = 0x7FFFFFFF;
  // Only the stored size in the header is raised; no such data exist, which is enough because
  // offsets are summed from the headers alone.
  archive.add_stored("SKIP.DAT", "").stored_size = 0x7FFFFFFF;
  archive.add_stored("LATE.DAT", "late");
  ArchiveContents contents;
  // Calls the parser directly with a huge file size, so that the claimed sizes do not count as a
  // cut data area. The limit is 4294901759: the third entry begins 2147483947 bytes into the data
  // area, the fourth 4294967594.
  parse_archive_headers(archive.bytes(), INT64_MAX, contents);
  ASSERT_EQ(4u, contents.entries.size());
  EXPECT_FALSE(contents.entries[2].out_of_reach);  // 2^31 - 1 + 300 bytes in
  EXPECT_TRUE(contents.entries[3].out_of_reach);   // 2^32 - 2 + 300 bytes in
}

TEST(archive_reader, an_archive_beyond_the_limits_is_still_read_whole) {
  // jexpack lists what the installer refuses: every entry of a table over the limit.
  ArchiveBuilder archive;
  // All entries share one name, which the reader does not object to. The table is complete, so the
  // count of 1825 is the only fault.
  for (int i = 0; i < MAX_ENTRIES + 5; ++i) archive.add_stored("A.TXT", "a");
  const ArchiveContents contents = read_bytes(archive.bytes());
  EXPECT_EQ(std::vector<ArchiveFault>{ArchiveFault::TOO_MANY_ENTRIES}, contents.faults);
  EXPECT_EQ(static_cast<size_t>(MAX_ENTRIES + 5), contents.entries.size());
}

TEST(archive_reader, the_block_is_checked_against_the_bytes_read) {
  const std::vector<uint8_t> bytes = two_entries().bytes_with_block();
  std::vector<uint8_t> retitled = bytes;
  // Offset 2 is the title's first letter, just behind its length word. The length stays the same,
  // so every position still fits and only the header hash can differ.
  retitled[2] = 'X';
  EXPECT_EQ(std::vector<ArchiveFault>{ArchiveFault::BLOCK_HEADERS_DIFFER},
            read_bytes(retitled).faults);
  // A byte between the data area and the block: it speaks for other data.
  const std::vector<uint8_t> plain = two_entries().bytes();
  std::vector<uint8_t> shifted = plain;
  shifted.push_back('x');
  // Copies the block alone, which works because the archive with a block begins with the same
  // bytes as the plain one. The reader finds the block from the file's end, so it still parses,
  // but it now starts one byte after data_end.
  shifted.insert(shifted.end(), bytes.begin() + static_cast<long>(plain.size()), bytes.end());
  EXPECT_EQ(std::vector<ArchiveFault>{ArchiveFault::BLOCK_DATA_AREA_DIFFERS},
            read_bytes(shifted).faults);
}

}  // namespace
}  // namespace jex
