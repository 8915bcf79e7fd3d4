// The real jex binary as a script or a new user runs it: the demo installed without a key,
// input that ends at the first question, the listing alone, help, version, a name given as
// ./NAME, and a second name refused.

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

}  // namespace
}  // namespace jex
