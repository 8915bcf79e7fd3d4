// A file size limit (ulimit -f) is a failed write like a full disk: SIGXFSZ does not end jex by
// its default action, the write fails, and the run ends fatally (status 1) with the old file
// kept, no temporary left and no cut file under an entry's name.

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "archive/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/jex_child.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t SIZE = 256 * 1024;  // bytes of each entry, four times the limit
constexpr rlim_t LIMIT = 64 * 1024;
const std::string PATTERN = "size limit test data\r\n";


TEST(size_limit, is_a_failed_write_that_keeps_the_old_file_and_leaves_nothing) {
  for (bool compressed : {false, true}) {
    for (bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(compressed ? "compressed" : "stored") +
                   (replacing ? ", replacing" : ", new file"));
      TempDir top;
      ArchiveBuilder archive;
      archive.add_repeated("BIG.DAT", PATTERN, SIZE, compressed, MODE_REPLACE);
      top.write("SETUP.JEX", archive.bytes());
      fs::create_directories(top.path() / "c" / "TEST");
      if (replacing) top.write("c/TEST/BIG.DAT", "the old file\n");
      JexChild jex(JEX_BINARY, top.path(), {"SETUP"},
                   {{"JEX_DRIVE_C", (top.path() / "c").string()}}, [] {
                     const struct rlimit limit{LIMIT, LIMIT};
                     ::setrlimit(RLIMIT_FSIZE, &limit);
                   });
      jex.type("Y");
      jex.end_input();
      ASSERT_TRUE(jex.wait_end()) << jex.output();
      EXPECT_EQ(0, jex.ended_by_signal) << jex.output();
      EXPECT_EQ(1, jex.exit_status) << jex.output();
      EXPECT_NE(std::string::npos, jex.output().find("Error writing output file - disk full?"))
          << jex.output();
      std::vector<std::string> left;
      for (const auto& item : fs::directory_iterator(top.path() / "c" / "TEST")) {
        left.push_back(item.path().filename());
      }
      if (replacing) {
        EXPECT_EQ(std::vector<std::string>{"BIG.DAT"}, left);
        EXPECT_EQ("the old file\n", read_file(top.path() / "c" / "TEST" / "BIG.DAT"));
      } else {
        EXPECT_TRUE(left.empty()) << left.front();
      }
    }
  }
}

}  // namespace
}  // namespace jex
