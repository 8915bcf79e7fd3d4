// Running an installed file on the POSIX host: the interpreter that COMSPEC names is handed the
// file this run wrote, as the descriptor it was opened on, and starts in the current drive's
// current directory; anything else at the name runs nothing.

#include "host/posix_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/posix_features.h"
#include "host/posix_host.h"
#include "tests/support/posix_fixture.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using posix_command = PosixFixture;

// Writes a file through the host, made runnable, as the installer writes an entry flagged to run.
bool install(Host& host, const std::string& path, const std::string& content) {
  std::unique_ptr<Stream> out = host.open_file(path, "wbx");
  if (!out) return false;
  for (char c : content) out->put_byte(static_cast<unsigned char>(c));
  return out->make_runnable() == 0 && out->close() == 0;
}

class posix_command_run : public PosixFixture {
 protected:
  // An interpreter that records its arguments, its working directory and what the command it
  // was given reads, one per line.
  void SetUp() override {
    PosixFixture::SetUp();
    write("record.sh", "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd -P; "
                       "eval \"cat $2\"; } >> " + at("args.log") + "\n");
    ASSERT_EQ(0, ::chmod(at("record.sh").c_str(), 0755));
  }
};

TEST_F(posix_command_run, needs_comspec_and_a_short_line) {
  make_dirs("c");
  map('C', "c");
  std::unique_ptr<Host> host = make_posix_host();
  const std::string longest = "C:\\" + std::string(120, 'A');  // 123 characters
  ASSERT_TRUE(install(*host, "C:\\SETUP.BAT", "setup\n"));
  ASSERT_TRUE(install(*host, longest, "longest\n"));
  EXPECT_EQ(COMMAND_NO_INTERPRETER, host->run_command("C:\\SETUP.BAT"));
  EXPECT_EQ(ENOENT, host->last_error());
  ::setenv("COMSPEC", at("record.sh").c_str(), 1);
  EXPECT_EQ(-1, host->run_command(longest + "A"));
  EXPECT_EQ(E2BIG, host->last_error());
  EXPECT_FALSE(exists("args.log"));
  EXPECT_EQ(0, host->run_command(longest));
  EXPECT_TRUE(exists("args.log"));
  ::setenv("COMSPEC", at("no-such-interpreter").c_str(), 1);
  EXPECT_EQ(-1, host->run_command("C:\\SETUP.BAT"));
  EXPECT_EQ(ENOENT, host->last_error());
}

// The interpreter gets the very file that was written, by its descriptor, and starts in the
// current directory of the current drive, wherever the file lies.
TEST_F(posix_command_run, hands_over_the_file_written_and_starts_in_the_current_directory) {
  make_dirs("c/apps");
  make_dirs("c/work");
  map('C', "c");
  ::setenv("COMSPEC", at("record.sh").c_str(), 1);
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_TRUE(install(*host, "C:\\APPS\\SETUP.BAT", "echo hi\n"));
  ASSERT_EQ(0, host->change_directory("C:\\WORK"));
  ASSERT_EQ(0, host->run_command("C:\\APPS\\SETUP.BAT"));
  const std::string log = read("args.log");
  ASSERT_EQ(0u, log.find("-c\n'/dev/fd/")) << log;
  EXPECT_NE(std::string::npos, log.find("\n" + at("c/work") + "\necho hi\n")) << log;
  struct stat info;
  ASSERT_EQ(0, ::stat(at("c/apps/SETUP.BAT").c_str(), &info));
  EXPECT_NE(0u, info.st_mode & S_IXUSR);  // made runnable by its owner when it was written
  char cwd[PATH_MAX];
  EXPECT_EQ(top_, ::getcwd(cwd, sizeof cwd));  // the installer's own never moves
}

// Only a file this run created runs: a link at the name, another file swapped in, or a file
// that was there before runs nothing.
TEST_F(posix_command_run, anything_but_a_file_this_run_wrote_runs_nothing) {
  make_dirs("c");
  map('C', "c");
  write("c/OLD.BAT", "old\n");
  write("outside.bat", "outside\n");
  ASSERT_EQ(0, ::chmod(at("c/OLD.BAT").c_str(), 0755));
  ASSERT_EQ(0, ::chmod(at("outside.bat").c_str(), 0755));
  ::setenv("COMSPEC", at("record.sh").c_str(), 1);
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_TRUE(install(*host, "C:\\LINKED.BAT", "ours\n"));
  ASSERT_TRUE(install(*host, "C:\\SWAPPED.BAT", "ours\n"));
  // Moved aside rather than deleted: a freed inode of ours could be handed to the file swapped
  // in below, which a build without birth times would then take for ours.
  fs::rename(at("c/LINKED.BAT"), at("c/linked.away"));
  ASSERT_EQ(0, ::symlink(at("outside.bat").c_str(), at("c/LINKED.BAT").c_str()));
  fs::rename(at("c/SWAPPED.BAT"), at("c/ours.bat"));
  write("c/SWAPPED.BAT", "theirs\n");
  ASSERT_EQ(0, ::mkfifo(at("c/FIFO.BAT").c_str(), 0666));
  // Ours deleted and another made under its name, to which the system may give our inode (ext4
  // hands a freed one straight back).
  ASSERT_TRUE(install(*host, "C:\\REUSED.BAT", "ours\n"));
  fs::remove(at("c/REUSED.BAT"));
  write("c/REUSED.BAT", "theirs\n");
  ASSERT_EQ(0, ::chmod(at("c/REUSED.BAT").c_str(), 0755));
  struct Case {
    const char* path;
    int error;
  };
  const Case CASES[] = {
      {"C:\\OLD.BAT", EPERM},     {"C:\\LINKED.BAT", EPERM}, {"C:\\SWAPPED.BAT", EPERM},
      {"C:\\FIFO.BAT", EPERM},    {"C:\\REUSED.BAT", EPERM}, {"C:\\NONE.BAT", ENOENT},
      {"C:\\", EISDIR},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.path);
    // Without birth times (the portable build) a file is told by device and inode alone.
    if (!JEX_HAVE_STATX && std::string(c.path) == "C:\\REUSED.BAT") continue;
    EXPECT_EQ(-1, host->run_command(c.path));
    EXPECT_EQ(c.error, host->last_error());
  }
  EXPECT_FALSE(exists("args.log"));
  // The file ours became is still ours under its new name.
  EXPECT_EQ(0, host->run_command("C:\\OURS.BAT"));
  EXPECT_NE(std::string::npos, read("args.log").find("\nours\n"));
}

TEST_F(posix_command, no_name_can_make_the_interpreter_run_anything_else) {
  make_dirs("c");
  map('C', "c");
  ::setenv("COMSPEC", "/bin/sh", 1);
  std::unique_ptr<Host> host = make_posix_host();
  const char* const NAMES[] = {"A;TOUCH PWNED.BAT", "$(TOUCH PWNED).BAT", "`TOUCH PWNED`.BAT",
                               "A'B.BAT", "A'; TOUCH PWNED; '.BAT", "A&&TOUCH PWNED.BAT"};
  for (const char* name : NAMES) {
    SCOPED_TRACE(name);
    const std::string path = std::string("C:\\") + name;
    ASSERT_TRUE(install(*host, path, "#!/bin/sh\necho ran >> RAN\n"));
    EXPECT_EQ(0, host->run_command(path));
  }
  std::string expected;
  for (size_t i = 0; i < std::size(NAMES); ++i) expected += "ran\n";
  EXPECT_EQ(expected, read("c/RAN"));
  EXPECT_FALSE(exists("c/PWNED") || exists("PWNED") || exists("c/PWNED;"));
}

TEST(posix_shell_quoting, every_character_is_taken_literally) {
  EXPECT_EQ("'/a b/c'", posix::quote_for_shell("/a b/c"));
  EXPECT_EQ("'it'\\''s'", posix::quote_for_shell("it's"));
  EXPECT_EQ("'$(x);`y`'", posix::quote_for_shell("$(x);`y`"));
  EXPECT_EQ("''", posix::quote_for_shell(""));
}

}  // namespace
}  // namespace jex
