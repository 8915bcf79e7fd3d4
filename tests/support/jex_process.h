// Runs the real jex binary for tests: in a directory, with the drive mappings a test gives and
// nothing else of the caller's JEX_* settings, keys on standard input from a pipe that ends after
// them, and standard output and error collected.

#pragma once

#include <map>
#include <string>
#include <vector>

namespace jex {

struct JexResult {
  std::string output;    // standard output and standard error, as they came
  int exit_status = -1;  // -1 when jex did not exit by itself
  int signal = 0;        // the signal that ended it, or 0
};

// environment: variables set for jex (JEX_DRIVE_C and the like); the JEX_* variables, COMSPEC
// and TERM of the test's own environment are cleared first.
JexResult run_jex(const std::string& binary, const std::string& directory,
                  const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const std::string& keys);

}  // namespace jex
