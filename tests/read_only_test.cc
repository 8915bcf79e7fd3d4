// Read-only files in the target, with the real jex binary: a file that nobody may write is
// neither replaced nor deleted, even when jex runs as the superuser, and the message says why.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/jex_process.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(read_only, files_nobody_may_write_are_kept_and_the_reason_shown) {
  TempDir dir;
  ArchiveBuilder archive;
  archive.default_dir = "\\APP\\";
  archive.add_stored("PROG.EXE", "new program", MODE_REPLACE);
  archive.add_stored("OLD.TXT", "", MODE_DELETE);
  archive.add_stored("GONE.TXT", "", MODE_DELETE);
  dir.write("SETUP.JEX", archive.bytes());
  for (const char* name : {"APP/PROG.EXE", "APP/OLD.TXT", "APP/GONE.TXT"}) {
    dir.write(name, std::string("kept ") + name);
  }
  ::chmod((dir / "APP/PROG.EXE").c_str(), 0444);
  ::chmod((dir / "APP/OLD.TXT").c_str(), 0444);

  const JexResult result = run_jex(JEX_BINARY, dir.path().string(), {"--yes", "SETUP"},
                                   {{"JEX_DRIVE_C", dir.path().string()}}, "");
  EXPECT_EQ(4, result.exit_status) << result.output;
  EXPECT_EQ("kept APP/PROG.EXE", read_file(dir / "APP/PROG.EXE"));
  EXPECT_EQ("kept APP/OLD.TXT", read_file(dir / "APP/OLD.TXT"));
  EXPECT_FALSE(fs::exists(dir / "APP/GONE.TXT"));  // a writable one is deleted
  // Each refusal, with the system's reason after it (standard error comes in as it was written).
  const size_t deleting = result.output.find("Deleting OLD.TXT ");
  EXPECT_NE(std::string::npos, deleting) << result.output;
  const size_t refused =
      result.output.find("ERROR - unable to delete file\n"
                         "jex: C:\\APP\\OLD.TXT: cannot delete: Permission denied\n");
  EXPECT_NE(std::string::npos, refused) << result.output;
  EXPECT_EQ(refused, result.output.find("ERROR", deleting)) << result.output;
  EXPECT_NE(std::string::npos, result.output.find("Error opening output file C:\\APP\\PROG.EXE\n"
                                                  "jex: C:\\APP\\PROG.EXE: cannot create: "
                                                  "Permission denied\n"))
      << result.output;
}

}  // namespace
}  // namespace jex
