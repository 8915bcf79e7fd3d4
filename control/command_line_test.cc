// The command line taken apart: options before and after the name, bundles, shortened and
// valued long options, "--", and every usage error.

#include "control/command_line.h"

#include <gtest/gtest.h>

#include <cstring>

namespace jex {
namespace {

// Runs parse_command_line over a table of argument lists and compares each result with its row,
// then checks how help, version and errors go together and how wide the help text is. joined turns
// a list into one text with '|' between the parts, so that a row can hold its expected names as a
// plain literal. A row that expects an error is compared by its message and, if it gives them, its
// names; its other fields are not looked at.
struct LineCase {
  std::vector<std::string> args;  // after the program name
  const char* names;              // the names, joined with '|'
  bool list, yes;
  const char* target;  // nullptr: not given
  ReplaceRule replace;
  const char* error;  // "" when the line is usable
};

const ReplaceRule ASK = ReplaceRule::ASK;
const ReplaceRule ALWAYS = ReplaceRule::ALWAYS;
const ReplaceRule NEVER = ReplaceRule::NEVER;

// The --test flag has no column: the test works it out from the arguments themselves. Rows with -y
// expect NEVER unless they also give --replace.
const LineCase LINE_CASES[] = {
    {{"DEMO"}, "DEMO", false, false, nullptr, ASK, ""},
    {{"--yes", "DEMO"}, "DEMO", false, true, nullptr, NEVER, ""},
    {{"DEMO", "-y"}, "DEMO", false, true, nullptr, NEVER, ""},  // after the name, GNU style
    {{"-y", "--replace=always", "DEMO"}, "DEMO", false, true, nullptr, ALWAYS, ""},
    {{"--replace", "never", "DEMO"}, "DEMO", false, false, nullptr, NEVER, ""},
    {{"--replace=ask", "-y", "DEMO"}, "DEMO", false, true, nullptr, ASK, ""},
    {{"-yl", "DEMO"}, "DEMO", true, true, nullptr, NEVER, ""},
    {{"-d", "C:\\X\\", "DEMO"}, "DEMO", false, false, "C:\\X\\", ASK, ""},
    {{"-dD:", "DEMO"}, "DEMO", false, false, "D:", ASK, ""},
    {{"-yd", "E:\\A", "DEMO"}, "DEMO", false, true, "E:\\A", NEVER, ""},
    {{"--target=C:\\G\\", "DEMO"}, "DEMO", false, false, "C:\\G\\", ASK, ""},
    {{"--tar", "C:", "--li", "DEMO"}, "DEMO", true, false, "C:", ASK, ""},  // prefixes
    {{"--", "-SETUP"}, "-SETUP", false, false, nullptr, ASK, ""},
    {{"--", "--yes"}, "--yes", false, false, nullptr, ASK, ""},
    {{"-"}, "-", false, false, nullptr, ASK, ""},
    {{"A", "B"},
     "A|B",
     false,
     false,
     nullptr,
     ASK,
     "Only one archive can be installed at a time; 'B' is a second one"},
    {{"--frobnicate", "DEMO"}, "", false, false, nullptr, ASK, "Unknown option '--frobnicate'"},
    {{"-x", "DEMO"}, "", false, false, nullptr, ASK, "Unknown option '-x'"},
    {{"-yx", "DEMO"}, "", false, true, nullptr, NEVER, "Unknown option '-x'"},
    {{"--re=always", "DEMO"}, "DEMO", false, false, nullptr, ALWAYS, ""},
    {{"--replace=sometimes", "DEMO"},
     "",
     false,
     false,
     nullptr,
     ASK,
     "Option --replace takes ask, always or never, not 'sometimes'"},
    {{"DEMO", "--target"}, "DEMO", false, false, nullptr, ASK, "Option --target needs a value"},
    {{"DEMO", "-d"}, "DEMO", false, false, nullptr, ASK, "Option -d needs a value"},
    {{"--target=", "DEMO"},
     "",
     false,
     false,
     nullptr,
     ASK,
     "Option --target needs a directory, not an empty name"},
    {{"--yes=1", "DEMO"}, "", false, false, nullptr, ASK, "Option --yes takes no value"},
    {{"-t", "DEMO"}, "DEMO", false, false, nullptr, ASK, ""},
    {{"DEMO", "--te"}, "DEMO", false, false, nullptr, ASK, ""},
    {{"-t", "--trust=K.PUB", "DEMO"}, "DEMO", false, false, nullptr, ASK, ""},
    {{"-ty", "DEMO"},
     "DEMO",
     false,
     true,
     nullptr,
     NEVER,
     "Option --test installs nothing: it takes no --list, --yes, --target, --parents or --replace"},
    {{"--test", "--target=C:", "DEMO"},
     "DEMO",
     false,
     false,
     "C:",
     ASK,
     "Option --test installs nothing: it takes no --list, --yes, --target, --parents or --replace"},
    {{"--", "A", "B"},
     "A|B",
     false,
     false,
     nullptr,
     ASK,
     "Only one archive can be installed at a time; 'B' is a second one"},
};

// An empty list gives "", and so does a list of one empty string. No '|' is put in while the text
// is still empty.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : "|") + name;
  return text;
}

TEST(command_line, options_names_and_errors) {
  for (const LineCase& c : LINE_CASES) {
    // The parser skips args[0] as the program name, so each row needs one in front or its first
    // argument would be lost.
    std::vector<std::string> args = {"jex"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(joined(args));
    const CommandLine line = parse_command_line(args);
    EXPECT_EQ(c.error, line.error);
    // A row with an error may leave its names as "" to say that they are not compared. "DEMO
    // --target" does give them: DEMO was read before the error and must still be there.
    if (*c.error == '\0' || *c.names != '\0') {
      EXPECT_EQ(c.names, joined(line.names));
    }
    // After an error the flags hold whatever was read up to it, so they are not compared.
    if (*c.error != '\0') continue;
    EXPECT_EQ(c.list, line.list);
    EXPECT_EQ(c.yes, line.yes);
    // nullptr stands for no --target at all, which the parser reports through target_given and not
    // through an empty target.
    EXPECT_EQ(c.target != nullptr, line.target_given);
    if (c.target != nullptr) {
      EXPECT_EQ(c.target, line.target);
    }
    EXPECT_EQ(c.replace, line.replace);
    // Expects the test flag when "-t" occurs anywhere in the joined arguments, which also covers
    // "--te", unless "--tar" does. A new usable row has to fit this rule: "--trust" contains "-t"
    // too, and its row here passes because it also gives -t.
    EXPECT_EQ(joined(args).find("-t") != std::string::npos &&
                  joined(args).find("--tar") == std::string::npos,
              line.test);
  }
}

TEST(command_line, help_and_version_win_over_a_later_error) {
  // Two names would be an error without --help.
  EXPECT_TRUE(parse_command_line({"jex", "--help", "A", "B"}).help);
  EXPECT_TRUE(parse_command_line({"jex", "-V"}).version);
  // The order counts: "--bogus" stops the parser before it reaches "--help", so help stays false
  // and the error stands.
  const CommandLine late = parse_command_line({"jex", "--bogus", "--help"});
  EXPECT_FALSE(late.help);
  EXPECT_EQ("Unknown option '--bogus'", late.error);
  // --help shows every option it takes, on a 79-column console.
  for (const char* option : {"--list", "--test", "--yes", "--target", "--replace", "--help", "--version"}) {
    EXPECT_NE(nullptr, std::strstr(HELP_TEXT, option)) << option;
  }
  // Steps from newline to newline, so HELP_TEXT must end with one: for an unfinished last line
  // strchr would return null. The newline itself is not counted in the width.
  for (const char* line = HELP_TEXT; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    EXPECT_LE(end - line, 79) << std::string(line, end);
    line = end + 1;
  }
}

}  // namespace
}  // namespace jex
