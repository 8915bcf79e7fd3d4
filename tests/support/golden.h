// Golden transcripts: whole-program tests compare what the installer printed with a file under
// tests/golden/, so a change of the listing or of a message shows up in review as a diff of that
// file. Run the tests with JEX_UPDATE_GOLDEN=1 in the environment to rewrite the files from the
// current output instead of comparing (tests/golden/README.md).
//
//   const int status = run_program(host, {"jex", "setup"});
//   EXPECT_EQ("", compare_with_golden("plan_all_actions", transcript(host, status)));

#pragma once

#include <string>

namespace jex {

class TestHost;

// Standard output, then standard error and the exit status under their own marker lines, with
// every control character but the newline in caret notation ("^L" for the cleared screen, "^H"
// for a cursor move left, "^[" for Esc; a caret itself is "^^"), so a golden file is plain text.
std::string transcript(const TestHost& host, int exit_status);

// The path of tests/golden/NAME.txt in the source tree.
std::string golden_path(const std::string& name);

// "" when text equals the golden file NAME; otherwise what differs (the first differing line of
// each), or that the file is missing. With JEX_UPDATE_GOLDEN=1 the file is written from text
// and the result is "".
std::string compare_with_golden(const std::string& name, const std::string& text);

}  // namespace jex
