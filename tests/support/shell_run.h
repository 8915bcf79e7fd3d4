// A shell command run as a user runs one, for the tests of the real programs: in a directory of
// the test's, with its output kept apart from that directory, so that the directory shows only
// what the command left there.

#pragma once

#include <filesystem>
#include <string>

namespace jex {

struct ShellRun {
  int status;       // the command's exit status, -1 when it did not exit
  std::string out;  // standard output
  std::string err;  // standard error ("2>&1" in the command puts it in out)
};

// Runs command with sh in dir, input on its standard input.
ShellRun run_shell(const std::filesystem::path& dir, const std::string& command,
                   const std::string& input = "");

}  // namespace jex
