// The real jex binary as a script or a new user runs it: the demo installed without a key,
// input that ends at the first question, the listing alone, help, version, a name given as
// ./NAME, a second name refused, a quiet run for a log, and a nested target made by --parents.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/jex_process.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

const std::string DEMO_ARCHIVE = std::string(JEX_SOURCE_DIR) + "/demo/DEMO.JEX";

class OptionsProcess : public testing::Test {
 protected:
  void SetUp() override { fs::copy_file(DEMO_ARCHIVE, dir_.path() / "DEMO.JEX"); }

  JexResult run(const std::vector<std::string>& args, const std::string& keys = "") {
    return run_jex(JEX_BINARY, dir_.path().string(), args, {{"JEX_DRIVE_C", dir_.path()}}, keys);
  }
  std::vector<std::string> names() const { return dir_.names(); }

  TempDir dir_;
};

TEST_F(OptionsProcess, yes_and_target_install_the_demo_without_input) {
  const JexResult result = run({"--yes", "--target", "C:\\DEMO2\\", "DEMO"});
  EXPECT_EQ(0, result.exit_status) << result.output;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "DEMO2" / "README.TXT")) << result.output;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "DEMO2" / "ORDER.TXT"));
}

// --target also takes a directory as the system names it: under drive C it is that drive's
// directory; elsewhere a spare drive letter stands for it.
TEST_F(OptionsProcess, target_as_the_system_names_it) {
  TempDir elsewhere;
  struct Case {
    std::string target;
    fs::path installed;  // where README.TXT must be
    const char* shown;   // in the plan's question
  };
  const Case cases[] = {
      {"./demo3", dir_.path() / "demo3", "Create files in C:\\demo3\\ directory"},
      {(dir_.path() / "JEXDEMO").string(), dir_.path() / "JEXDEMO",
       "Create files in C:\\JEXDEMO\\ directory"},
      {elsewhere.path().string(), elsewhere.path(), "Create files in D:\\ directory"},
      {(elsewhere.path() / "new").string() + "/", elsewhere.path() / "new",
       "Create files in D:\\new\\ directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const JexResult result = run({"--yes", "--target", c.target, "DEMO"});
    EXPECT_EQ(0, result.exit_status) << result.output;
    EXPECT_NE(std::string::npos, result.output.find(c.shown)) << result.output;
    EXPECT_TRUE(fs::is_regular_file(c.installed / "README.TXT")) << result.output;
  }
  const JexResult missing = run({"-y", "-d", (elsewhere.path() / "a/b").string(), "DEMO"});
  EXPECT_EQ(2, missing.exit_status) << missing.output;
  EXPECT_NE(std::string::npos, missing.output.find("jex: cannot install into " +
                                                    (elsewhere.path() / "a/b").string() +
                                                    ": No such file or directory\n"))
      << missing.output;
  EXPECT_FALSE(fs::exists(elsewhere.path() / "a"));
}

TEST_F(OptionsProcess, scripted_runs_that_install_nothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* shown;
  };
  const Case cases[] = {
      {{"DEMO"}, 5, "(Y/N)? \n"},  // input ends at the plan's question
      {{"--list", "DEMO"}, 0, "Create  README.TXT"},
      {{"--help"}, 0, "Usage: jex [OPTION]..."},
      {{"--version"}, 0, "jex (JEX) 1.2\n"},
      {{"DEMO", "OTHER"}, 2, "'OTHER' is a second one\n"},
      {{"--bogus", "DEMO"}, 2, "Unknown option '--bogus'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const JexResult result = run(c.args);
    EXPECT_EQ(c.status, result.exit_status) << result.output;
    EXPECT_NE(std::string::npos, result.output.find(c.shown)) << result.output;
    EXPECT_EQ(std::vector<std::string>{"DEMO.JEX"}, names());
  }
}

TEST_F(OptionsProcess, a_name_given_as_dot_slash_finds_its_archive) {
  const JexResult result = run({"./DEMO"}, "Y");
  EXPECT_EQ(0, result.exit_status) << result.output;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "JEXDEMO" / "README.TXT")) << result.output;
}

// Output to a log: no backspace, and every progress line still there.
TEST_F(OptionsProcess, quiet_output_has_no_backspace) {
  const JexResult result = run({"--quiet", "--yes", "DEMO"});
  EXPECT_EQ(0, result.exit_status) << result.output;
  EXPECT_EQ(std::string::npos, result.output.find('\b')) << result.output;
  EXPECT_NE(std::string::npos, result.output.find("Creating README.TXT")) << result.output;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "JEXDEMO" / "README.TXT"));
}

// Two missing levels are made; a link that points nowhere, in the place of the first, is
// refused like a file there: nothing is made at its end or below it, and it stays.
TEST_F(OptionsProcess, parents_makes_missing_levels_but_never_through_a_link) {
  const JexResult made = run({"-p", "--yes", "-d", "C:\\TOP\\MID\\", "DEMO"});
  EXPECT_EQ(0, made.exit_status) << made.output;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "TOP" / "MID" / "README.TXT")) << made.output;

  TempDir outside;
  fs::create_symlink(outside.path() / "absent", dir_.path() / "LINKED");
  const JexResult linked = run({"-p", "--yes", "-d", "C:\\LINKED\\MID\\", "DEMO"});
  EXPECT_EQ(2, linked.exit_status) << linked.output;
  EXPECT_NE(std::string::npos, linked.output.find("Unable to create directory C:\\LINKED\\MID\\\n"))
      << linked.output;
  EXPECT_NE(std::string::npos, linked.output.find("jex: cannot create directory C:\\LINKED\\MID\\: "))
      << linked.output;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_.path() / "LINKED")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside.path() / "absent")));
}

}  // namespace
}  // namespace jex
