// The golden transcript helper that whole-program tests share.

#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/test_host.h"

namespace jex {
namespace {

TEST(golden, transcript_shows_control_characters_and_both_streams) {
  TestHost host;
  // A control character shows as a caret and the character 64 above it, so form feed (12) gives ^L
  // and backspace (8) gives ^H; a literal caret is doubled to stay distinct, and newlines stay as
  // they are.
  host.output = "\fBanner ^\n\n50%\b\b\b51%";
  EXPECT_EQ("^LBanner ^^\n\n50%^H^H^H51%\n--- exit status 0 ---\n", transcript(host, 0));
  host.errors = "jex: the archive ends inside an entry header\n";
  EXPECT_EQ(
      "^LBanner ^^\n\n50%^H^H^H51%\n--- standard error ---\n"
      "jex: the archive ends inside an entry header\n--- exit status 1 ---\n",
      transcript(host, 1));
}

// Against a golden that the plan tests keep; the tests never write into the source tree.
TEST(golden, compare_names_the_first_differing_line) {
  std::ifstream in(golden_path("plan_nothing_to_do"), std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream stored;
  stored << in.rdbuf();
  const std::string text = stored.str();
  EXPECT_EQ("", compare_with_golden("plan_nothing_to_do", text));

  std::string changed = text;
  // The golden must contain NOTHING: if find returned npos, replace would throw std::out_of_range.
  changed.replace(changed.find("NOTHING"), 7, "SOMETHING");
  const std::string differs = compare_with_golden("plan_nothing_to_do", changed);
  EXPECT_NE(
      std::string::npos,
      differs.find("line 5\n  golden: \"Installing NOTHING\"\n  actual: \"Installing SOMETHING\""))
      << differs;
  const std::string shorter =
      compare_with_golden("plan_nothing_to_do", text.substr(0, text.find('\n') + 1));
  EXPECT_NE(std::string::npos, shorter.find("line 2\n  golden: \"\"\n  actual: (ended)"))
      << shorter;
  EXPECT_NE(std::string::npos, compare_with_golden("no_such_golden", text).find("no golden file"));
}

}  // namespace
}  // namespace jex
