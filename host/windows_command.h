// Running an installed file on the Windows host: the interpreter that COMSPEC names (cmd.exe on
// every Windows system) is started with CreateProcessW as
//   "INTERPRETER" /d /v:off /s /c ""FULL PATH""
// in the target directory, and waited for. /s keeps the quoted path whole, /d leaves out the
// interpreter's AutoRun commands and /v:off its delayed expansion (of !NAME!), so that no
// character of the path can make it run anything else. cmd.exe expands %NAME% even inside
// quotes, so a path holding '%' is not run at all.

#pragma once

#include <string>

namespace jex::windows {

// The command line for the interpreter; empty when the path cannot be run safely.
std::wstring interpreter_command_line(const std::wstring& interpreter, const std::wstring& path);

// Runs it in the directory and waits: 0, or the host error number when it could not start.
int run_interpreter(const std::wstring& interpreter, const std::wstring& path,
                    const std::wstring& directory);

}  // namespace jex::windows
