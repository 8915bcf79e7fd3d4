// Running an installed file on the POSIX host: through the interpreter that COMSPEC names, as
// "$COMSPEC -c FILE", in the target directory, waited for. What runs is the very file the
// installer wrote: the interpreter is handed the descriptor that was checked (as /dev/fd/N),
// never a name that someone could point elsewhere in between.

#pragma once

#include <string>
#include <string_view>

namespace jex::posix {

// Runs the file open as file_fd (for reading) through the interpreter, with dir_fd as the
// working directory. 0 once the command has run (whatever it returned), or the errno value
// that kept the interpreter from starting. While it runs, Ctrl-C and Ctrl-\ are the
// command's, as with system().
int run_interpreter(const std::string& interpreter, int file_fd, int dir_fd);

// A word single-quoted for a POSIX shell, so that no character in it has a meaning there.
std::string quote_for_shell(std::string_view text);

}  // namespace jex::posix
