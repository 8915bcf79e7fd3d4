// Whole runs that install: a fresh target, a second installation over the first, another target
// typed in the dialogue, and the runs in which writing fails or the archive is cut short. The
// transcripts are kept as golden files (tests/golden/README.md).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/golden.h"
#include "tests/support/literal_stream.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

const char NOTICE[] =
    "JEX has finished. For help with this product, contact its publisher.\n";

const FileStamp STAMP{dos_time(10, 30, 0), dos_date(1992, 6, 15)};
const FileStamp OLD_STAMP{dos_time(8, 0, 0), dos_date(1990, 1, 2)};

const std::string README_TEXT = "Read me first.\r\n" + std::string(130, 'r') + "\r\n";
const std::string DATA_TEXT =
    "compressed data, written out by the decoder\n" + std::string(250, 'd');
const std::string SETUP_TEXT = "@echo set up\r\n";

// The sample product: one entry of each kind of installation.
ArchiveBuilder sample_archive() {
  ArchiveBuilder archive;
  archive.title = "SAMPLE PRODUCT";
  archive.default_dir = "\\SAMPLE\\";
  archive.add_stored("README.TXT", README_TEXT, MODE_PROMPT);
  archive.add_compressed("DATA.BIN", literal_stream(DATA_TEXT),
                         static_cast<uint32_t>(DATA_TEXT.size()), MODE_UPDATE);
  archive.add_stored("SETUP.BAT", SETUP_TEXT, MODE_REPLACE, FLAG_RUN);
  archive.add_stored("OLD.TXT", "", MODE_DELETE);
  return archive;
}

void expect_installed(const TestHost& host, const std::string& dir, const std::string& name,
                      const std::string& content) {
  SCOPED_TRACE(dir + name);
  ASSERT_TRUE(host.has_file(dir + name));
  EXPECT_EQ(content, host.file_text(dir + name));
  EXPECT_EQ(STAMP.time, host.file(dir + name).stamp.time);
  EXPECT_EQ(STAMP.date, host.file(dir + name).stamp.date);
}

// Names of the files in a directory, to show that nothing else (no temporary) is there.
std::vector<std::string> files_in(const TestHost& host, const std::string& dir) {
  std::vector<std::string> names;
  const std::string prefix = host.key(dir) + "\\";
  for (const auto& [key, file] : host.files) {
    if (key.rfind(prefix, 0) == 0) names.push_back(key.substr(prefix.size()));
  }
  return names;
}

TEST(install_program, fresh_install) {
  TestHost host;
  host.current = 4;
  host.add_file("E:\\SETUP.JEX", sample_archive().bytes());
  host.type("Y");
  const int status = run_program(host, {"jex", "setup"});
  EXPECT_EQ(EXIT_OK, status);
  EXPECT_EQ("", compare_with_golden("install_fresh", transcript(host, status)));
  expect_installed(host, "E:\\SAMPLE\\", "README.TXT", README_TEXT);
  expect_installed(host, "E:\\SAMPLE\\", "DATA.BIN", DATA_TEXT);
  expect_installed(host, "E:\\SAMPLE\\", "SETUP.BAT", SETUP_TEXT);
  EXPECT_EQ((std::vector<std::string>{"DATA.BIN", "README.TXT", "SETUP.BAT"}),
            files_in(host, "E:\\SAMPLE"));
  EXPECT_EQ(std::vector<std::string>{"E:\\SAMPLE\\SETUP.BAT"}, host.commands_run);
  EXPECT_EQ(std::vector<std::string>{"E:\\SAMPLE"}, host.command_dirs);
}

// Over an earlier installation: DATA.BIN is the same, README.TXT is asked about (Esc does not
// answer, y does), SETUP.BAT is replaced, and OLD.TXT is deleted.
TEST(install_program, install_again) {
  TestHost host;
  host.current = 4;
  host.add_file("E:\\SETUP.JEX", sample_archive().bytes());
  host.add_file("E:\\SAMPLE\\README.TXT", "an old read-me", OLD_STAMP);
  host.add_file("E:\\SAMPLE\\DATA.BIN", DATA_TEXT, STAMP);
  host.add_file("E:\\SAMPLE\\SETUP.BAT", "@echo old\r\n", OLD_STAMP);
  host.add_file("E:\\SAMPLE\\OLD.TXT", "left by an earlier version", OLD_STAMP);
  host.comspec_set = false;
  host.type("Y\x1by");
  const int status = run_program(host, {"jex", "setup"});
  EXPECT_EQ(EXIT_OK, status);
  EXPECT_EQ("", compare_with_golden("install_again", transcript(host, status)));
  expect_installed(host, "E:\\SAMPLE\\", "README.TXT", README_TEXT);
  expect_installed(host, "E:\\SAMPLE\\", "DATA.BIN", DATA_TEXT);
  expect_installed(host, "E:\\SAMPLE\\", "SETUP.BAT", SETUP_TEXT);
  EXPECT_EQ((std::vector<std::string>{"DATA.BIN", "README.TXT", "SETUP.BAT"}),
            files_in(host, "E:\\SAMPLE"));
  EXPECT_TRUE(host.commands_run.empty());  // no interpreter: nothing run, nothing said
}

// N at the first listing, then drive D and a relative name typed in lower case: the listing
// for D:\GAMES\, Y, and the question whether to make the directory.
TEST(install_program, another_target_typed_in_the_dialogue) {
  TestHost host;
  host.current = 4;
  host.add_file("E:\\SETUP.JEX", sample_archive().bytes());
  host.type("Nq\rdgames\nYY");
  const int status = run_program(host, {"jex", "setup"});
  EXPECT_EQ(EXIT_OK, status);
  EXPECT_EQ("", compare_with_golden("install_other_target", transcript(host, status)));
  expect_installed(host, "D:\\GAMES\\", "README.TXT", README_TEXT);
  expect_installed(host, "D:\\GAMES\\", "DATA.BIN", DATA_TEXT);
  EXPECT_EQ(0u, host.dirs.count("E:\\SAMPLE"));
}

// The disk fills while an existing file is being replaced: the run ends with status 1 and no
// closing notice, and the old file is there as it was, with no temporary file beside it.
TEST(install_program, full_disk_while_replacing_keeps_the_old_file) {
  TestHost host;
  host.current = 4;
  ArchiveBuilder archive;
  archive.title = "FULL";
  archive.default_dir = "\\FULL\\";
  archive.add_stored("BIG.DAT", std::string(40000, 'n'), MODE_REPLACE);
  host.add_file("E:\\SETUP.JEX", archive.bytes());
  host.add_file("E:\\FULL\\BIG.DAT", "the old contents", OLD_STAMP);
  host.disk_bytes_left = 30000;
  host.type("Y");
  const int status = run_program(host, {"jex", "setup"});
  EXPECT_EQ(EXIT_FATAL, status);
  EXPECT_NE(std::string::npos, host.output.find("\nError writing output file - disk full?\n"));
  EXPECT_EQ(std::string::npos, host.output.find(NOTICE));
  EXPECT_EQ("the old contents", host.file_text("E:\\FULL\\BIG.DAT"));
  EXPECT_EQ(OLD_STAMP.date, host.file("E:\\FULL\\BIG.DAT").stamp.date);
  EXPECT_EQ(std::vector<std::string>{"BIG.DAT"}, files_in(host, "E:\\FULL"));
}

// The archive ends inside the last entry's data, as a download cut short: it is refused
// before the plan, and nothing is written, not even the entries whose data are whole.
TEST(install_program, archive_cut_inside_the_data) {
  for (const bool with_block : {false, true}) {
    SCOPED_TRACE(with_block ? "with a block" : "without a block");
    TestHost host;
    host.current = 4;
    ArchiveBuilder archive;
    archive.title = "CUT DATA";
    archive.default_dir = "\\CUT\\";
    archive.add_stored("WHOLE.TXT", "all of it");
    archive.add_stored("PART.TXT", std::string(400, 'p'));
    // With a block, the cut takes the block and 150 bytes of data.
    std::vector<uint8_t> bytes = with_block ? archive.bytes_with_block() : archive.bytes();
    bytes.resize(archive.bytes().size() - 150);
    host.add_file("E:\\SETUP.JEX", bytes);
    host.type("Y");
    const int status = run_program(host, {"jex", "setup"});
    EXPECT_EQ(EXIT_ARCHIVE, status);
    EXPECT_EQ("", compare_with_golden("install_cut_data", transcript(host, status)));
    EXPECT_TRUE(files_in(host, "E:\\CUT").empty());
  }
}

}  // namespace
}  // namespace jex
