// A real disk that fills while the real jex binary replaces a file: drive C is a 4 MB tmpfs
// holding a 1.5 MB file that a 3 MB one replaces. The plan counts only the difference, so it
// lets the installation start; the new copy, written beside the old one, fills the disk. jex
// ends with status 1 after the disk-full message, and the old file is there as it was, with
// no temporary beside it. Mounting needs root (CI runs as root); elsewhere the test is skipped.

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
#include "tests/support/jex_process.h"
#include "tests/support/literal_stream.h"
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

TEST_P(FullDisk, filling_while_replacing_keeps_the_old_file) {
  const bool compressed = GetParam();
  std::string old_content;
  while (old_content.size() < (3u << 19)) old_content += "the old copy, which must survive\n";
  top_.write("c/BIG/BIG.DAT", old_content);
  top_.write("c/BIG/KEEP.TXT", "another file");
  const auto old_time = fs::last_write_time(drive_ / "BIG" / "BIG.DAT");

  ArchiveBuilder archive;
  archive.title = "FULL DISK";
  archive.default_dir = "\\BIG\\";
  if (compressed) {
    archive.add_compressed("BIG.DAT", repeat_stream(PATTERN, NEW_SIZE), NEW_SIZE, MODE_REPLACE);
  } else {
    std::string content;
    while (content.size() < NEW_SIZE) content += PATTERN;
    content.resize(NEW_SIZE);
    archive.add_stored("BIG.DAT", content, MODE_REPLACE);
  }
  top_.write("SETUP.JEX", archive.bytes());  // outside the small disk

  const JexResult run =
      run_jex(JEX_BINARY, top_.path(), {"SETUP"}, {{"JEX_DRIVE_C", drive_.string()}}, "Y");
  EXPECT_EQ(1, run.exit_status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Create files in C:\\BIG\\ directory (Y/N)? Y\n"))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\nError writing output file - disk full?\n"))
      << run.output;
  EXPECT_EQ(old_content, read_file(drive_ / "BIG" / "BIG.DAT"));
  EXPECT_EQ(old_time, fs::last_write_time(drive_ / "BIG" / "BIG.DAT"));
  EXPECT_EQ("another file", read_file(drive_ / "BIG" / "KEEP.TXT"));
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(drive_ / "BIG")) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"BIG.DAT", "KEEP.TXT"}), names);
}

std::string file_kind(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "compressed" : "stored";
}

INSTANTIATE_TEST_SUITE_P(files, FullDisk, ::testing::Values(false, true), file_kind);

}  // namespace
}  // namespace jex
