// The Windows host: the system's own drive letters, its console and its command interpreter.
// docs/windows-host.md describes the conventions for users. The rooms it is built from:
//   windows_paths    drives, the current directory of each, DOS paths to system paths
//   windows_file     opening a name, and the open file (read-only, reparse points, stamps)
//   windows_console  console text and cursor moves
//   windows_keys     keys and the typed line
//   windows_signals  Ctrl-C and the closed console, the console they give back, the temporaries
//   windows_command  running an installed file through COMSPEC
//   windows_text, windows_error  text and error numbers at the system's edge
//   dos_stamp, cp437  shared with every host

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace jex {

// The host serves one run at a time: the console handler acts for the latest one made.
std::unique_ptr<Host> make_windows_host();

// The command line's arguments, the program's name first, in code page 437 as the installer
// takes names: the system keeps them as UTF-16, and a character the code page lacks becomes '?'
// (a name that then opens nothing).
std::vector<std::string> windows_arguments();

}  // namespace jex
