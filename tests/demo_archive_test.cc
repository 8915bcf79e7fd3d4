// The demonstration archive demo/DEMO.JEX installs exactly the files of demo/files with their
// stamps. How it is made from demo/demo.toml is checked in jexpack_demo_test.cc.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

const std::string DEMO_DIR = std::string(JEX_SOURCE_DIR) + "/demo";

struct DemoEntry {
  const char* name;
  int mode;
  uint16_t file_time;
  uint16_t file_date;
};

// OLDNOTES.TXT has no file: its entry deletes what an earlier version of the demo left behind.
const DemoEntry DEMO_ENTRIES[] = {
    {"README.TXT", MODE_PROMPT, dos_time(10, 30, 0), dos_date(1992, 6, 15)},
    {"GUIDE.TXT", MODE_UPDATE, dos_time(9, 0, 0), dos_date(1992, 6, 1)},
    {"ORDER.TXT", MODE_REPLACE, dos_time(14, 45, 30), dos_date(1992, 5, 20)},
    {"OLDNOTES.TXT", MODE_DELETE, 0, 0},
};

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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
