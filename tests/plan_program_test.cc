// The plan inside whole runs of the installer: the worked example (docs/format.md) character for
// character, and full listings kept as golden transcripts (tests/golden/README.md).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/golden.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

const char BANNER[] = "\fJEX(tm) 1.2 (\"jexy\") Zippy Software Installation\n\n";
const char NOTICE[] =
    "JEX has finished. For help with this product, contact its publisher.\n";

// The two-entry DEMO archive of the worked example in docs/format.md.
ArchiveBuilder demo_archive() {
  ArchiveBuilder archive;
  archive.title = "DEMO";
  archive.display_flags = 0x05;  // DISPLAY_CHECK, required_level 2 (EGA)
  archive.default_dir = "\\DEMO\\";
  archive.add_stored("README.TXT", std::string(100, 'r'), MODE_PROMPT);
  TestEntry& demo = archive.add_compressed("DEMO.EXE", std::vector<uint8_t>(300, 0xA5), 600,
                                           MODE_UPDATE, FLAG_RUN);
  demo.display_mask = 0x1C;
  return archive;
}

TEST(plan_program, demo_archive_has_the_documented_layout) {
  const std::vector<uint8_t> expected = {
      0x04, 0x00, 0x44, 0x45, 0x4D, 0x4F, 0x00, 0x01, 0x00, 0x02, 0x00, 0x05, 0x06, 0x00, 0x5C,
      0x44, 0x45, 0x4D, 0x4F, 0x5C, 0x00,
      // README.TXT
      0x52, 0x45, 0x41, 0x44, 0x4D, 0x45, 0x2E, 0x54, 0x58, 0x54, 0x00, 0x00, 0x00, 0x64, 0x00,
      0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0xC0, 0x53, 0xCF, 0x18, 0x1F, 0x04,
      // DEMO.EXE
      0x44, 0x45, 0x4D, 0x4F, 0x2E, 0x45, 0x58, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01,
      0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0xC0, 0x53, 0xCF, 0x18, 0x1C, 0x29};
  const std::vector<uint8_t> bytes = demo_archive().bytes();
  ASSERT_EQ(475u, bytes.size());
  EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 75));
}

TEST(plan_program, worked_example) {
  const std::string listing =
      std::string(BANNER) +
      "EGA graphics detected\n"
      "\n"
      "Installing DEMO\n"
      "\n"
      "                     Original Compressed % of   File    File  Disk Space\n"
      "Action  Filename.ext    Size      Size   Orig   Date    Time  Required\n"
      "------- ------------ --------- --------- ---- -------- ------ ---------\n"
      "Create  README.TXT         100       100 100%  6-15-92 10:30a      2048\n"
      "Create  DEMO.EXE           600       300  50%  6-15-92 10:30a      2048\n"
      "                     --------- --------- ----                 ---------\n"
      "                           700       400  57%                      4096\n"
      "                   Disk space currently available on drive E:   2048000\n"
      "\n"
      "Create files in E:\\DEMO\\ directory (Y/N)? ";
  for (const char* answer : {"\x1b", "N"}) {
    SCOPED_TRACE(answer[0] == '\x1b' ? "Esc" : "N");
    TestHost host;
    host.current = 4;  // E: the first target
    host.adapter = ADAPTER_EGA;
    host.add_file("E:\\SETUP.JEX", demo_archive().bytes());
    host.type(answer);
    // After N, input ends at the dialogue's question: nothing was installed, and nobody typed
    // Esc.
    EXPECT_EQ(answer[0] == 'N' ? EXIT_NO_ANSWER : EXIT_OK, run_program(host, {"jex", "setup"}));
    if (answer[0] == 'N') {
      // N goes on to the target dialogue, whose question ends the run as input runs out.
      const std::string answered = listing + "N\n";
      EXPECT_EQ(answered, host.output.substr(0, answered.size()));
      EXPECT_NE(std::string::npos, host.output.find("Enter drive letter: ", answered.size()));
    } else {
      EXPECT_EQ(listing + "\n" + NOTICE, host.output);
    }
    EXPECT_EQ(answer[0] == 'N' ? "jex: nothing installed: input ended at a question\n" : "",
              host.errors);
    EXPECT_EQ(1, host.open_count["E:\\DEMO\\README.TXT"]);
    EXPECT_EQ(1, host.open_count["E:\\DEMO\\DEMO.EXE"]);
    EXPECT_EQ(0u, host.dirs.count("E:\\DEMO"));  // nothing made before the answer
  }
}

// E:\DEMO\ holds a file for every entry that must find one; the names say what happens.
void every_action_target(TestHost& host) {
  const FileStamp entry{dos_time(10, 30, 0), dos_date(1992, 6, 15)};
  const FileStamp newer{dos_time(10, 30, 2), dos_date(1992, 6, 15)};
  const FileStamp older{dos_time(9, 0, 0), dos_date(1992, 6, 15)};
  host.add_file("E:\\DEMO\\BYPASS.DAT", std::string(100, 'o'), entry);
  host.add_file("E:\\DEMO\\OLDER.DAT", std::string(100, 'o'), newer);
  host.add_file("E:\\DEMO\\SAME.DAT", std::string(100, 'o'), entry);
  host.add_file("E:\\DEMO\\SHRINK.DAT", std::string(9000, 'o'), entry);
  host.add_file("E:\\DEMO\\PROMPT.DAT", std::string(100, 'o'), entry);
  host.add_file("E:\\DEMO\\RETRY.DAT", "", entry);
  host.add_file("E:\\DEMO\\UPDATE.DAT", std::string(100, 'o'), older);
  host.add_file("E:\\DEMO\\REPLACE.DAT", std::string(100, 'o'), entry);
  host.add_file("E:\\DEMO\\DELETE.DAT", std::string(5000, 'o'), entry);
}

ArchiveBuilder every_action_archive() {
  ArchiveBuilder archive;
  archive.title = "EVERY ACTION";
  archive.default_dir = "\\DEMO\\";
  archive.add_stored("NONE.DAT", "", MODE_DELETE);
  archive.add_stored("EXCLUDED.DAT", std::string(10, 'x')).display_mask = 0;
  archive.add_stored("BYPASS.DAT", std::string(200, 'x'), MODE_BYPASS);
  archive.add_stored("OLDER.DAT", std::string(200, 'x'), MODE_UPDATE);
  archive.add_stored("SAME.DAT", std::string(100, 'x'), MODE_UPDATE);
  archive.add_stored("SHRINK.DAT", std::string(100, 'x'), MODE_PROMPT);
  archive.add_stored("PROMPT.DAT", std::string(4100, 'x'), 6);
  archive.add_stored("RETRY.DAT", std::string(300, 'x'), MODE_BYPASS);
  TestEntry& update =
      archive.add_compressed("UPDATE.DAT", std::vector<uint8_t>(333, 1), 1000, MODE_UPDATE);
  update.file_time = dos_time(12, 30, 0);
  archive.add_stored("REPLACE.DAT", "", MODE_REPLACE);
  archive.add_stored("DELETE.DAT", "", MODE_DELETE);
  TestEntry& create = archive.add_compressed("CREATE.EXE", std::vector<uint8_t>(1500, 2), 6000,
                                             MODE_PROMPT, FLAG_RUN);
  create.file_time = dos_time(0, 30, 0);
  create.file_date = dos_date(2000, 1, 1);
  archive.add_stored("..\\UP.DAT", std::string(10, 'x'));
  return archive;
}

TEST(plan_program, listing_of_every_action) {
  TestHost host;
  host.current = 4;
  host.add_file("E:\\SETUP.JEX", every_action_archive().bytes());
  every_action_target(host);
  host.type("\x1b");
  const int status = run_program(host, {"jex", "setup"});
  EXPECT_EQ(EXIT_ENTRY_FAILED, status);  // the refused name shows in the exit status
  EXPECT_EQ("", compare_with_golden("plan_all_actions", transcript(host, status)));
}

TEST(plan_program, nothing_to_do_listing) {
  TestHost host;
  host.current = 4;
  ArchiveBuilder archive;
  archive.title = "NOTHING";
  archive.add_stored("GONE.DAT", std::string(10, 'x'), MODE_DELETE);
  archive.add_stored("XGA.DRV", std::string(20, 'x')).display_mask = 0x10;
  archive.display_flags = 0x01;  // checked: the VGA display of the test host excludes XGA.DRV
  host.add_file("E:\\SETUP.JEX", archive.bytes());
  host.type("\x1b");
  const int status = run_program(host, {"jex", "setup"});
  EXPECT_EQ(EXIT_OK, status);
  EXPECT_EQ("", compare_with_golden("plan_nothing_to_do", transcript(host, status)));
}

// Short of space on E, the user picks D, where the plan is worked out again from the first
// entry header: no OLD.DAT there to delete, and enough room.
TEST(plan_program, late_delete_peak_and_short_space) {
  TestHost host;
  host.current = 4;
  host.drives[4].space = DiskSpace{19, 2000, 512, 4};  // one cluster short of the peak
  host.add_file("E:\\DEMO\\OLD.DAT", std::string(61440, 'o'));
  ArchiveBuilder archive;
  archive.title = "PEAK";
  archive.default_dir = "\\DEMO\\";
  archive.add_stored("BIG1.DAT", std::string(20480, '1'), MODE_REPLACE);
  archive.add_stored("BIG2.DAT", std::string(20480, '2'), MODE_REPLACE);
  archive.add_stored("OLD.DAT", "", MODE_DELETE);
  host.add_file("E:\\SETUP.JEX", archive.bytes());
  host.type("d\n\x1b");  // drive D, the offered directory, then Esc at the question
  const int status = run_program(host, {"jex", "setup"});
  EXPECT_EQ(1, host.open_count["E:\\DEMO\\OLD.DAT"]);
  EXPECT_EQ(1, host.open_count["D:\\DEMO\\OLD.DAT"]);
  EXPECT_EQ("", compare_with_golden("plan_late_delete_peak", transcript(host, status)));
}

// The first target's drive does not answer: one line, then the dialogue, then a listing for
// the drive chosen.
TEST(plan_program, drive_not_ready_goes_to_the_dialogue) {
  TestHost host;
  host.current = 3;
  host.drives[3].ready = false;  // D: a drive letter the system has, with no disk in it
  ArchiveBuilder archive;
  archive.title = "NOT READY";
  archive.add_stored("A.DAT", std::string(10, 'a'));
  host.add_file("E:\\SETUP.JEX", archive.bytes());
  host.type("e\n\x1b");
  const int status = run_program(host, {"jex", "e:\\setup"});
  EXPECT_EQ(EXIT_OK, status);
  EXPECT_EQ("", compare_with_golden("plan_drive_not_ready", transcript(host, status)));
}

// A cut entry table is a cut archive: refused before the plan, with the closing notice.
TEST(plan_program, short_entry_header_refuses_the_archive) {
  TestHost host;
  host.current = 4;
  ArchiveBuilder archive;
  archive.title = "CUT";
  archive.add_stored("FIRST.DAT", std::string(10, 'x'));
  archive.add_stored("SECOND.DAT", std::string(10, 'x'));
  std::vector<uint8_t> bytes = archive.bytes();
  bytes.resize(bytes.size() - 20 - 10);  // the data and 10 bytes of the second header
  host.add_file("E:\\SETUP.JEX", bytes);
  const int status = run_program(host, {"jex", "setup"});
  EXPECT_EQ(EXIT_ARCHIVE, status);
  EXPECT_NE(std::string::npos, host.output.find(NOTICE));
  EXPECT_EQ("", compare_with_golden("plan_short_entry_header", transcript(host, status)));
}

}  // namespace
}  // namespace jex
