// What jexpack and jex say when they are given the wrong thing: a command or an option that
// does not exist, a file given as a public key that is none or is the secret half of a pair,
// and a default directory that a user's machine may not have all of.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/jex_process.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

JexResult run_in(const TempDir& dir, const char* binary, const std::vector<std::string>& args) {
  return run_jex(binary, dir.path().string(), args, {{"JEX_DRIVE_C", dir.path().string()}}, "");
}

TEST(jexpack_usage, a_wrong_word_is_named_with_the_program) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;
  } CASES[] = {
      {{"-V"}, 0, "jexpack (JEX) 1.2\n"},
      {{"frob"}, 2, "jexpack: unknown command 'frob'\n"},
      {{"--bogus"}, 2, "jexpack: unknown option '--bogus'\n"},
      {{"create", "OUT.JEX", "--bogus"}, 2, "jexpack: the following argument was not expected"},
      {{}, 2, "jexpack: a subcommand is required\n"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0]);
    const JexResult result = run_in(dir, JEXPACK_BINARY, c.args);
    EXPECT_EQ(c.status, result.exit_status) << result.output;
    EXPECT_EQ(0u, result.output.find(c.said)) << result.output;
    if (c.status != 0) {
      EXPECT_NE(std::string::npos, result.output.find("Run 'jexpack --help'")) << result.output;
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, dir.names());
}

// A forgotten archive name makes the first file to pack the output: jexpack replaces only an
// archive or an installer, and never a file it packs.
TEST(jexpack_usage, the_output_never_replaces_a_file_that_is_no_archive_or_one_it_packs) {
  TempDir dir;
  { std::ofstream(dir / "README.TXT") << "read me\n"; }
  { std::ofstream(dir / "PROG.EXE") << "a program\n"; }
  const struct {
    std::vector<std::string> args;
    const char* said;
  } REFUSED[] = {
      {{"create", "--sfx", "linux", "README.TXT", "PROG.EXE"}, "jexpack: README.TXT exists and is no"},
      {{"create", "README.TXT", "PROG.EXE"}, "jexpack: README.TXT exists and is no"},
      {{"create", "PROG.EXE", "README.TXT", "PROG.EXE"}, "jexpack: PROG.EXE is one of the files"},
  };
  for (const auto& c : REFUSED) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const JexResult result = run_in(dir, JEXPACK_BINARY, c.args);
    EXPECT_EQ(1, result.exit_status) << result.output;
    EXPECT_EQ(0u, result.output.find(c.said)) << result.output;
  }
  std::ifstream readme(dir / "README.TXT");
  EXPECT_EQ("read me\n", std::string(std::istreambuf_iterator<char>(readme), {}));
  // An archive is replaced, as a new build of the same product replaces the last one.
  ASSERT_EQ(0, run_in(dir, JEXPACK_BINARY, {"create", "-q", "SETUP.JEX", "README.TXT"}).exit_status);
  const JexResult again = run_in(dir, JEXPACK_BINARY, {"create", "-q", "SETUP.JEX", "PROG.EXE"});
  EXPECT_EQ(0, again.exit_status) << again.output;
}

// jexpack test and jex read --trust files through the same reader, and say the same.
TEST(jexpack_usage, trust_says_what_the_file_is_instead_of_a_public_key) {
  TempDir dir;
  { std::ofstream(dir / "README.TXT") << "read me\n"; }
  { std::ofstream(dir / "F.TXT") << "just text\n"; }
  ASSERT_EQ(0, run_in(dir, JEXPACK_BINARY, {"keygen", "-W", "KEY"}).exit_status);
  ASSERT_EQ(0, run_in(dir, JEXPACK_BINARY, {"create", "SETUP.JEX", "--sign", "KEY.key", "README.TXT"})
                   .exit_status);
  const struct {
    const char* file;
    const char* reason;
  } CASES[] = {
      {"F.TXT", "F.TXT: not a minisign public key\n"},
      {"KEY.key", "KEY.key: a secret key, not a public key: give the .pub file of its pair"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.file);
    const JexResult test = run_in(dir, JEXPACK_BINARY, {"test", "SETUP.JEX", "--trust", c.file});
    EXPECT_EQ(1, test.exit_status) << test.output;
    EXPECT_NE(std::string::npos, test.output.find(std::string("jexpack: ") + c.reason))
        << test.output;
    const JexResult install = run_in(dir, JEX_BINARY, {"--yes", "--trust", c.file, "SETUP"});
    EXPECT_EQ(2, install.exit_status) << install.output;
    EXPECT_NE(std::string::npos,
              install.output.find(std::string("Unable to read public key file ") + c.file))
        << install.output;
    EXPECT_NE(std::string::npos, install.output.find(std::string("jex: ") + c.reason))
        << install.output;
  }
  const JexResult trusted = run_in(dir, JEXPACK_BINARY, {"test", "SETUP.JEX", "--trust", "KEY.pub"});
  EXPECT_EQ(0, trusted.exit_status) << trusted.output;
}

TEST(jexpack_usage, create_warns_of_a_directory_with_levels_a_machine_may_lack) {
  TempDir dir;
  { std::ofstream(dir / "README.TXT") << "read me\n"; }
  const struct {
    const char* dir;
    bool warned;  // of \\GAMES\\DEMO\\, the one directory here with two levels
  } CASES[] = {{"/GAMES/DEMO/", true}, {"/GAMES/", false}, {"DEMO", false}};
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.dir);
    const JexResult result =
        run_in(dir, JEXPACK_BINARY, {"create", "SETUP.JEX", "--dir", c.dir, "README.TXT"});
    EXPECT_EQ(0, result.exit_status) << result.output;
    EXPECT_EQ(c.warned ? "jexpack: warning: default directory \\GAMES\\DEMO\\ has 2 levels: jex "
                         "makes only the last one, so a user's machine without \\GAMES\\ needs "
                         "jex --parents (-p)\n"
                       : "",
              result.output);
  }
}

}  // namespace
}  // namespace jex
