// A real disk too small for a replacement: drive C is a 4 MB tmpfs holding a 1.5 MB file that a
// 3 MB one replaces. The difference (1.5 MB) would fit, but the new copy is written beside the
// old one before it is moved over it, so for a while both take room (4.5 MB). The plan counts
// that and says that the space is short before anything is written; the old file is there as
// it was, with nothing beside it. A disk that fills all the same, because something else takes
// the room meanwhile, ends the run with the old file kept: on tmpfs, where no space is set aside
// before a file is written, the write itself meets the full disk.
// Mounting needs root (CI runs as root); elsewhere the test is skipped.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/jex_child.h"
#include "tests/support/jex_process.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t NEW_SIZE = 3u << 20;
const std::string PATTERN = "the new copy of BIG.DAT\r\n";


class FullDisk : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    drive_ = top_.path() / "c";
    fs::create_directories(drive_);
    if (::mount("tmpfs", drive_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) ::umount2(drive_.c_str(), MNT_DETACH);
  }

  TempDir top_;
  fs::path drive_;
  bool mounted_ = false;
};

TEST_P(FullDisk, replacing_needs_room_for_both_copies) {
  const bool compressed = GetParam();
  std::string old_content;
  while (old_content.size() < (3u << 19)) old_content += "the old copy, which must survive\n";
  top_.write("c/BIG/BIG.DAT", old_content);
  top_.write("c/BIG/KEEP.TXT", "another file");
  const auto old_time = fs::last_write_time(drive_ / "BIG" / "BIG.DAT");

  ArchiveBuilder archive;
  archive.title = "FULL DISK";
  archive.default_dir = "\\BIG\\";
  archive.add_repeated("BIG.DAT", PATTERN, NEW_SIZE, compressed, MODE_REPLACE);
  top_.write("SETUP.JEX", archive.bytes());  // outside the small disk

  // Esc at the drive letter that the shortage leads to.
  const JexResult run =
      run_jex(JEX_BINARY, top_.path(), {"SETUP"}, {{"JEX_DRIVE_C", drive_.string()}}, "\033");
  EXPECT_EQ(0, run.exit_status) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("Maximum disk space required during installation:   3145728\n"))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\nNot enough disk space on drive C:\n"))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Creating")) << run.output;
  EXPECT_EQ(old_content, read_file(drive_ / "BIG" / "BIG.DAT"));
  EXPECT_EQ(old_time, fs::last_write_time(drive_ / "BIG" / "BIG.DAT"));
  EXPECT_EQ("another file", read_file(drive_ / "BIG" / "KEEP.TXT"));
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(drive_ / "BIG")) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"BIG.DAT", "KEEP.TXT"}), names);
}

TEST_P(FullDisk, a_disk_filled_after_the_plan_ends_the_run_with_the_old_file_kept) {
  const bool compressed = GetParam();
  std::string old_content;
  while (old_content.size() < (1u << 20)) old_content += "the old copy, which must survive\n";
  top_.write("c/BIG/BIG.DAT", old_content);
  ArchiveBuilder archive;
  archive.title = "FULL DISK";
  archive.default_dir = "\\BIG\\";
  constexpr uint32_t SIZE = 2u << 20;  // fits beside the old copy when the plan looks
  archive.add_repeated("BIG.DAT", PATTERN, SIZE, compressed, MODE_REPLACE);
  top_.write("SETUP.JEX", archive.bytes());

  JexChild jex(JEX_BINARY, top_.path(), {"SETUP"}, {{"JEX_DRIVE_C", drive_.string()}});
  ASSERT_TRUE(jex.wait_for("(Y/N)? ")) << jex.output();
  EXPECT_EQ(std::string::npos, jex.output().find("Not enough disk space")) << jex.output();
  // Someone else takes all but half of what the new copy needs.
  top_.write("c/OTHER.DAT", std::string((2u << 20) + (1u << 19), 'x'));
  jex.type("Y");
  jex.end_input();
  ASSERT_TRUE(jex.wait_end()) << jex.output();
  EXPECT_NE(0, jex.exit_status) << jex.output();
  EXPECT_NE(std::string::npos, jex.output().find("Error writing output file - disk full?"))
      << jex.output();
  EXPECT_EQ(old_content, read_file(drive_ / "BIG" / "BIG.DAT"));
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(drive_ / "BIG")) names.push_back(item.path().filename());
  EXPECT_EQ((std::vector<std::string>{"BIG.DAT"}), names);  // no temporary left
}

std::string file_kind(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "compressed" : "stored";
}

INSTANTIATE_TEST_SUITE_P(files, FullDisk, ::testing::Values(false, true), file_kind);

}  // namespace
}  // namespace jex
