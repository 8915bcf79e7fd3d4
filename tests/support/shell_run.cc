/*
 * Builds one shell line that enters the directory and runs the command with its three standard
 * streams tied to files in a scratch directory, which is removed once both outputs are read back.
 */
#include "tests/support/shell_run.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace jex {

ShellRun run_shell(const std::filesystem::path& dir, const std::string& command,
                   const std::string& input) {
  const TempDir logs;
  const std::string in = logs.write("in", input);
  // The parentheses make the redirections cover the whole command, even several joined by ";" or
  // "&&".
  const std::string line = "cd '" + dir.string() + "' && (" + command + ") <'" + in + "' >'" +
                           (logs / "out") + "' 2>'" + (logs / "err") + "'";
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(logs / "out"),
          read_file(logs / "err")};
}

}  // namespace jex
