// The demonstration archive demo/DEMO.JEX: how it is made from demo/files, and that it installs.
// Run the tests with JEX_REGENERATE=1 to write the archive afresh after changing its files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "control/run.h"
#include "pack/encoder.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

const std::string DEMO_DIR = std::string(JEX_SOURCE_DIR) + "/demo";

struct DemoEntry {
  const char* name;
  int mode;
  bool compressed;
  uint16_t file_time;
  uint16_t file_date;
};

// OLDNOTES.TXT has no file: its entry deletes what an earlier version of the demo left behind.
const DemoEntry DEMO_ENTRIES[] = {
    {"README.TXT", MODE_PROMPT, false, dos_time(10, 30, 0), dos_date(1992, 6, 15)},
    {"GUIDE.TXT", MODE_UPDATE, true, dos_time(9, 0, 0), dos_date(1992, 6, 1)},
    {"ORDER.TXT", MODE_REPLACE, true, dos_time(14, 45, 30), dos_date(1992, 5, 20)},
    {"OLDNOTES.TXT", MODE_DELETE, false, 0, 0},
};

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> build_demo_archive() {
  ArchiveBuilder archive;
  archive.title = "JEX Demonstration";
  archive.default_dir = "\\JEXDEMO\\";
  archive.display_flags = DISPLAY_CHECK;  // shows the adapter found, needs none in particular
  for (const DemoEntry& e : DEMO_ENTRIES) {
    std::string content;
    if (e.mode != MODE_DELETE) {
      const std::vector<uint8_t> bytes = read_bytes(DEMO_DIR + "/files/" + e.name);
      EXPECT_FALSE(bytes.empty()) << e.name;
      content.assign(bytes.begin(), bytes.end());
    }
    TestEntry& entry =
        e.compressed ? archive.add_compressed(
                           e.name,
                           compress(std::span<const uint8_t>(
                               reinterpret_cast<const uint8_t*>(content.data()), content.size())),
                           static_cast<uint32_t>(content.size()), e.mode)
                     : archive.add_stored(e.name, content, e.mode);
    entry.file_time = e.file_time;
    entry.file_date = e.file_date;
  }
  return archive.bytes();
}

// The headers must match the table; the data are checked by installing them (below), so a
// better encoder does not make the fixture stale.
TEST(demo_archive, headers_follow_the_table) {
  const std::vector<uint8_t> built = build_demo_archive();
  const std::string path = DEMO_DIR + "/DEMO.JEX";
  if (std::getenv("JEX_REGENERATE") != nullptr) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(built.data()),
              static_cast<std::streamsize>(built.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  const std::vector<uint8_t> kept = read_bytes(path);
  const size_t first_entry = 11 + 17 + 9;  // title "JEX Demonstration", directory "\JEXDEMO\"
  const size_t entry_count = std::size(DEMO_ENTRIES);
  ASSERT_LE(first_entry + ENTRY_HEADER_SIZE * entry_count, kept.size())
      << "regenerate with JEX_REGENERATE=1";
  EXPECT_EQ(std::vector<uint8_t>(built.begin(), built.begin() + first_entry),
            std::vector<uint8_t>(kept.begin(), kept.begin() + first_entry));
  for (size_t i = 0; i < entry_count; ++i) {
    const EntryHeader want = parse_entry_header(built.data() + first_entry + ENTRY_HEADER_SIZE * i);
    const EntryHeader got = parse_entry_header(kept.data() + first_entry + ENTRY_HEADER_SIZE * i);
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(want.name, got.name);
    EXPECT_EQ(want.original_size, got.original_size);
    EXPECT_EQ(want.file_time, got.file_time);
    EXPECT_EQ(want.file_date, got.file_date);
    EXPECT_EQ(want.display_mask, got.display_mask);
    EXPECT_EQ(want.flags, got.flags);
  }
}

TEST(demo_archive, installs_its_files_into_a_fresh_drive) {
  TestHost host;
  host.add_file("C:\\DEMO.JEX", read_bytes(DEMO_DIR + "/DEMO.JEX"));
  host.type("Y");
  EXPECT_EQ(EXIT_OK, run_program(host, {"jex", "demo"}));
  for (const DemoEntry& e : DEMO_ENTRIES) {
    const std::string installed = std::string("C:\\JEXDEMO\\") + e.name;
    SCOPED_TRACE(installed);
    if (e.mode == MODE_DELETE) {
      EXPECT_FALSE(host.has_file(installed));
      continue;
    }
    const std::vector<uint8_t> original = read_bytes(DEMO_DIR + "/files/" + e.name);
    EXPECT_EQ(std::string(original.begin(), original.end()), host.file_text(installed));
    EXPECT_EQ(e.file_time, host.file(installed).stamp.time);
    EXPECT_EQ(e.file_date, host.file(installed).stamp.date);
  }
}

}  // namespace
}  // namespace jex
