// Symbolic links in the target directory, with the real jex binary in a real directory: a link
// is never written through. A file that is a link to a file outside the target is replaced by the
// new file, the link itself, and what it pointed to keeps its content; a delete-mode entry
// removes the link, not what it points to. A link that points nowhere, or at a directory, is
// refused like any file that can't be replaced, and nothing appears where it points.
//
// A directory link is followed: the drive mapping and the target directory are the user's
// choice, entry names can't name a subdirectory, and a drive is whatever lies below its
// directory (SECURITY.md).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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


bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }
bool is_plain_file(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

struct LinkCase {
  const char* name;   // the entry's and the link's name in the target
  int mode;           // the entry's InstallMode
  bool compressed;
  const char* points_to;  // below the test's directory, outside the drive
};

const std::string NEW_TEXT = "the file the archive installs\r\n";

TEST(symlink, links_in_the_target_are_replaced_or_removed_never_written_through) {
  TempDir top;
  const LinkCase cases[] = {
      {"REPLACE.TXT", MODE_REPLACE, false, "outside/replace.txt"},
      {"PACKED.DAT", MODE_REPLACE, true, "outside/packed.dat"},
      {"UPDATE.TXT", MODE_UPDATE, false, "outside/update.txt"},
      {"ASK.TXT", MODE_PROMPT, false, "outside/ask.txt"},
      {"DELETE.TXT", MODE_DELETE, false, "outside/delete.txt"},
  };
  ArchiveBuilder archive;
  archive.default_dir = "\\TARGET\\";
  for (const LinkCase& c : cases) {
    top.write(c.points_to, std::string("outside: ") + c.name);
    fs::create_directories(top.path() / "c" / "TARGET");
    fs::create_symlink(top.path() / c.points_to, top.path() / "c" / "TARGET" / c.name);
    TestEntry& entry =
        c.compressed
            ? archive.add_compressed(c.name, literal_stream(NEW_TEXT),
                                     static_cast<uint32_t>(NEW_TEXT.size()), c.mode)
            : archive.add_stored(c.name, c.mode == MODE_DELETE ? "" : NEW_TEXT, c.mode);
    entry.file_time = dos_time(10, 30, 0);
    entry.file_date = dos_date(2030, 1, 1);  // newer than any file the test makes
  }
  top.write("SETUP.JEX", archive.bytes());

  const JexResult run = run_jex(JEX_BINARY, top.path(), {"SETUP"},
                                {{"JEX_DRIVE_C", (top.path() / "c").string()}}, "YY");
  EXPECT_EQ(0, run.exit_status) << run.output;
  const fs::path target = top.path() / "c" / "TARGET";
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string("outside: ") + c.name, read_file(top.path() / c.points_to));
    if (c.mode == MODE_DELETE) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target / c.name)));
    } else {
      EXPECT_TRUE(is_plain_file(target / c.name));
      EXPECT_EQ(NEW_TEXT, read_file(target / c.name));
    }
  }
  EXPECT_EQ(5u, static_cast<size_t>(std::distance(fs::directory_iterator(top.path() / "outside"),
                                                  fs::directory_iterator())));
}

TEST(symlink, dangling_and_directory_links_are_refused_and_stay) {
  TempDir top;
  fs::create_directories(top.path() / "c" / "TARGET");
  fs::create_directories(top.path() / "outside" / "dir");
  fs::create_symlink(top.path() / "outside" / "absent.txt", top.path() / "c" / "TARGET" / "GONE.TXT");
  fs::create_symlink(top.path() / "outside" / "dir", top.path() / "c" / "TARGET" / "DIR.TXT");
  ArchiveBuilder archive;
  archive.default_dir = "\\TARGET\\";
  archive.add_stored("GONE.TXT", NEW_TEXT, MODE_REPLACE);
  archive.add_stored("DIR.TXT", NEW_TEXT, MODE_REPLACE);
  archive.add_stored("FINE.TXT", NEW_TEXT, MODE_REPLACE);
  top.write("SETUP.JEX", archive.bytes());

  const JexResult run = run_jex(JEX_BINARY, top.path(), {"SETUP"},
                                {{"JEX_DRIVE_C", (top.path() / "c").string()}}, "Y");
  EXPECT_EQ(4, run.exit_status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Error opening output file C:\\TARGET\\GONE.TXT\n"));
  EXPECT_NE(std::string::npos, run.output.find("Error opening output file C:\\TARGET\\DIR.TXT\n"));
  const fs::path target = top.path() / "c" / "TARGET";
  EXPECT_TRUE(is_link(target / "GONE.TXT"));
  EXPECT_TRUE(is_link(target / "DIR.TXT"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(top.path() / "outside" / "absent.txt")));
  EXPECT_TRUE(fs::is_empty(top.path() / "outside" / "dir"));
  EXPECT_EQ(NEW_TEXT, read_file(target / "FINE.TXT"));
}

// The target directory itself is a link, here to a directory outside the drive: jex installs
// into the directory it leads to, as into any directory the user chose.
TEST(symlink, a_linked_target_directory_is_followed) {
  TempDir top;
  fs::create_directories(top.path() / "c");
  fs::create_directories(top.path() / "elsewhere");
  fs::create_directory_symlink(top.path() / "elsewhere", top.path() / "c" / "LINKED");
  ArchiveBuilder archive;
  archive.default_dir = "\\LINKED\\";
  archive.add_stored("FILE.TXT", NEW_TEXT, MODE_REPLACE);
  top.write("SETUP.JEX", archive.bytes());

  const JexResult run = run_jex(JEX_BINARY, top.path(), {"SETUP"},
                                {{"JEX_DRIVE_C", (top.path() / "c").string()}}, "Y");
  EXPECT_EQ(0, run.exit_status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Create files in C:\\LINKED\\ directory"));
  EXPECT_EQ(NEW_TEXT, read_file(top.path() / "elsewhere" / "FILE.TXT"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(top.path() / "c" / "LINKED")));
}

}  // namespace
}  // namespace jex
