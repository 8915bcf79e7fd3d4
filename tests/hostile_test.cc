// Hostile archives: names that climb out of the target, huge counts and lengths, offsets that
// come round, and streams built to make the installer work. Each runs to its end with Y typed at
// every question, twice: against the test host, where the run must keep to the rules of
// tests/support/run_check.h on a disk that holds only what the archive's own data can make (so
// a run that writes more is caught), and against the real binary in a real directory, where
// nothing outside the target may change and no temporary may stay.

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_format.h"
#include "control/run.h"
#include "extract/huffman_model.h"
#include "tests/support/archive_builder.h"
#include "tests/support/archive_reader.h"
#include "tests/support/jex_process.h"
#include "tests/support/literal_stream.h"
#include "tests/support/run_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

const std::string KEYS(16, 'Y');
const std::string GOOD_TEXT = "a well-formed file\r\n";

struct HostileCase {
  const char* what;
  std::function<std::vector<uint8_t>()> archive;
  std::set<int> statuses;  // the exit statuses the run may end with
  const char* message;     // a line the run must print, or nullptr
};

ArchiveBuilder base() {
  ArchiveBuilder archive;
  archive.title = "HOSTILE";
  archive.default_dir = "\\TARGET\\";
  return archive;
}

// The most that the archive's own data can make: every entry's file comes from its own bytes,
// which no other entry shares; a compressed stream makes at most 48 bytes a byte (a match of 60
// bytes in 10 bits), and each entry adds the readers' slack and one last match.
int64_t most_written(const std::vector<uint8_t>& bytes) {
  const int64_t entries = static_cast<int64_t>(read_archive_bytes(bytes).entries.size());
  return 48 * static_cast<int64_t>(bytes.size()) + entries * (48 * 3 + MAX_MATCH);
}

const HostileCase CASES[] = {
    {"names that climb out of the target, and control characters",
     [] {
       ArchiveBuilder a = base();
       a.title = "\x1b[2J\x1b]0;owned\x07 TITLE";
       for (const char* name : {"..\\EVIL.TXT", "../EVIL.TXT", "C:EVIL.TXT", "\\EVIL.TXT", "..", ".",
                                "", "EV\x1b[1mIL.TXT", "D:\\EVIL.TXT"}) {
         a.add_stored(name, "evil", MODE_REPLACE);
       }
       a.add_stored("GOOD.TXT", GOOD_TEXT, MODE_REPLACE);
       return a.bytes();
     },
     {EXIT_ENTRY_FAILED}, "Refused ..\\EVIL.TXT   skipped: unsafe name, contains a path separator"},
    {"a count far over the limit",
     [] {
       ArchiveBuilder a = base();
       a.entry_count = 32767;
       a.add_stored("GOOD.TXT", GOOD_TEXT);
       return a.bytes();
     },
     {EXIT_ARCHIVE}, "Archive SETUP.JEX has 32767 entries; this installer handles at most 1820"},
    {"the most entries, and three headers",
     [] {
       ArchiveBuilder a = base();
       a.entry_count = MAX_ENTRIES;
       for (int i = 0; i < 3; ++i) a.add_stored("GOOD.TXT", GOOD_TEXT);
       return a.bytes();
     },
     {EXIT_ARCHIVE}, "Archive SETUP.JEX is damaged: the file ends inside entry header"},
    {"a title length of 65535",
     [] {
       ArchiveBuilder a = base();
       a.title_length = 65535;
       return a.bytes();
     },
     {EXIT_ARCHIVE}, "Archive SETUP.JEX is damaged: its title is longer than 80 characters"},
    {"a default directory length of 65535",
     [] {
       ArchiveBuilder a = base();
       a.default_dir_length = 65535;
       return a.bytes();
     },
     {EXIT_ARCHIVE}, "Archive SETUP.JEX is damaged: its default directory is longer than 66"},
    {"sizes of 4 GB",
     [] {
       ArchiveBuilder a = base();
       TestEntry& huge = a.add_stored("HUGE.DAT", "tiny", MODE_REPLACE);
       huge.stored_size = 0xFFFFFFFF;
       huge.original_size = 0xFFFFFFFF;
       return a.bytes();
     },
     {EXIT_ARCHIVE}, "Archive SETUP.JEX is damaged: it is cut short: 4294967291 bytes of its"},
    {"a stream of 4 bytes that claims 2 GB",
     [] {
       ArchiveBuilder a = base();
       a.add_compressed("HUGE.DAT", literal_stream("tiny"), 0x7FFFFFFF, MODE_REPLACE);
       return a.bytes();
     },
     {EXIT_OK, EXIT_ENTRY_FAILED}, nullptr},
    {"entries without data, and a stream for them all behind the data area",
     [] {
       // Bytes behind the data area belong to no entry; read as the stream of every entry that
       // starts there, they would decode to each one's whole file.
       ArchiveBuilder a = base();
       for (int i = 0; i < 200; ++i) {
         a.add_compressed("RUNS.DAT", {}, 1 << 20, MODE_REPLACE, i > 0 ? FLAG_LOOK_BACK : 0);
       }
       std::vector<uint8_t> bytes = a.bytes();
       const std::vector<uint8_t> behind = repeat_stream("abc", 1 << 20);
       bytes.insert(bytes.end(), behind.begin(), behind.end());
       return bytes;
     },
     {EXIT_ENTRY_FAILED}, "Entry RUNS.DAT is damaged: its data end early"},
    {"the most entries, each decoding nothing into 1 MB",
     [] {
       ArchiveBuilder a = base();
       for (int i = 0; i < MAX_ENTRIES; ++i) {
         a.add_compressed("SAME.DAT", {}, 1 << 20, MODE_REPLACE, i > 0 ? FLAG_LOOK_BACK : 0);
       }
       return a.bytes();
     },
     {EXIT_ENTRY_FAILED}, "Entry SAME.DAT is damaged: its data end early"},
    {"offsets that come round to one stream, again and again",
     [] {
       // Each round's sizes add up to 2^32: a 32-bit offset would bring every round's last entry
       // back to the same well-formed stream of long matches.
       ArchiveBuilder a = base();
       a.add_compressed("BIG.DAT", repeat_stream("abc", 1 << 20), 1 << 20, MODE_REPLACE);
       const uint32_t stream = static_cast<uint32_t>(a.entries[0].data.size());
       for (int round = 0; round < 300; ++round) {
         for (uint32_t size : {0x7FFFFFFFu, 0x7FFFFFFFu, 2u - stream}) {
           a.add_stored("ROUND.DAT", "", MODE_REPLACE).stored_size = size;
         }
         a.add_compressed("BIG.DAT", {}, 1 << 20, MODE_REPLACE, FLAG_LOOK_BACK).stored_size = stream;
       }
       return a.bytes();
     },
     {EXIT_ARCHIVE}, "Archive SETUP.JEX is damaged: it is cut short"},
};

TEST(hostile, on_the_test_host_every_run_keeps_to_the_rules_and_its_data) {
  for (const HostileCase& c : CASES) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = c.archive();
    TestHost host;
    host.add_file("C:\\SETUP.JEX", bytes);
    host.add_file("C:\\TARGET\\USER.TXT", "the user's own file");
    host.add_file("C:\\OUTSIDE.TXT", "outside the target");
    host.drives[2].space = DiskSpace{1u << 20, 1u << 21, 512, 8};  // 4 GB free
    host.disk_bytes_left = most_written(bytes) + 65536;
    host.type(KEYS);
    const HostSnapshot before = take_snapshot(host);
    const int status = run_program(host, {"jex", "SETUP"});
    EXPECT_EQ(1u, c.statuses.count(status)) << "status " << status << "\n" << host.output;
    EXPECT_EQ(std::string::npos, host.output.find("disk full")) << host.output;
    EXPECT_EQ("", find_unexpected_change(before, host, bytes, KEYS));
    if (c.message != nullptr) {
      EXPECT_NE(std::string::npos, host.output.find(c.message)) << host.output;
    }
  }
}


TEST(hostile, the_real_binary_changes_nothing_outside_the_target) {
  for (const HostileCase& c : CASES) {
    SCOPED_TRACE(c.what);
    TempDir top;
    top.write("SETUP.JEX", c.archive());
    top.write("c/TARGET/USER.TXT", "the user's own file");
    top.write("c/OUTSIDE.TXT", "outside the target");
    top.write("d/OTHER.TXT", "on another drive");
    const JexResult run = run_jex(JEX_BINARY, top.path(), {"SETUP"},
                                  {{"JEX_DRIVE_C", (top.path() / "c").string()},
                                   {"JEX_DRIVE_D", (top.path() / "d").string()}},
                                  KEYS);
    EXPECT_EQ(1u, c.statuses.count(run.exit_status)) << "status " << run.exit_status << "\n"
                                                     << run.output;
    if (c.message != nullptr) {
      EXPECT_NE(std::string::npos, run.output.find(c.message)) << run.output;
    }
    EXPECT_EQ(std::string::npos, run.output.find('\x1b'));
    EXPECT_EQ("the user's own file", read_file(top.path() / "c" / "TARGET" / "USER.TXT"));
    // Outside the target only what was there before; in it only names the archive gives.
    std::set<std::string> outside;
    for (const auto& item : fs::recursive_directory_iterator(top.path())) {
      const fs::path relative = fs::relative(item.path(), top.path());
      if (relative.string().rfind("c/TARGET/", 0) != 0) outside.insert(relative.string());
    }
    EXPECT_EQ((std::set<std::string>{"SETUP.JEX", "c", "c/OUTSIDE.TXT", "c/TARGET", "d",
                                     "d/OTHER.TXT"}),
              outside);
    EXPECT_EQ("outside the target", read_file(top.path() / "c" / "OUTSIDE.TXT"));
    for (const auto& item : fs::directory_iterator(top.path() / "c" / "TARGET")) {
      const std::string name = item.path().filename();
      EXPECT_TRUE(name == "USER.TXT" || name == "GOOD.TXT" || name == "BIG.DAT")
          << name;
    }
  }
}

}  // namespace
}  // namespace jex
