// Signals on the POSIX host, and the two things a signal must put right before the run ends:
// the temporary files being written (deleted) and the terminal (given back as it was found).
//
// Every signal whose default action ends the process is caught, so that none of them can leave
// a temporary behind or the terminal raw; the handler then ends the process with the signal's
// own default action, so the caller still sees which signal it was. SIGXFSZ is ignored: a file
// that reaches the size limit is a failed write, handled like a full disk. A stop (Ctrl-Z)
// gives the terminal back while stopped and takes it raw again on continuing.
//
// The handlers read only the fixed state in posix_signals.cc. The termination signals are
// blocked only while that state changes, around the system call that makes a temporary file and
// its registration, never around anything that can wait (a key, a line, a console write, a
// child, an open of an existing file).

#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <string>

#include "host/host.h"

namespace jex::posix {

// Installs the handlers for as long as it lives (one at a time per process); a signal ignored
// when the run started (nohup, a background job) stays ignored.
class SignalHandlers {
 public:
  SignalHandlers();
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;
};

// Terminal modes. The terminal is put into one of them only through here, so that a signal
// always knows which mode to give back and which to restore after a stop.
enum TerminalMode : int { TERMINAL_AS_FOUND = 0, TERMINAL_RAW = 1 };
// Records the terminal as found and the raw mode made from it (standard input's terminal).
void remember_terminal(const struct termios& found, const struct termios& raw);
bool terminal_remembered();
void set_terminal_mode(TerminalMode mode);
TerminalMode terminal_mode();
// Forgets the terminal, once it has been given back for good.
void forget_terminal();

// True once after the run was stopped (Ctrl-Z) and continued: the shell has written over the
// screen meanwhile, so a question that waits must be shown again.
bool take_continued();

// Console output held in memory that a signal ending the run writes out first, so that a log
// keeps every line printed up to the signal. Only for output to a regular file, which a write
// never waits on: a handler must not wait on a pipe that nobody reads. size counts the bytes of
// buffer held; its holder stores it after the bytes and sets it to 0 before writing them out.
// nullptr forgets it.
void hold_console_output(const char* buffer, const volatile sig_atomic_t* size);

// Temporary files: each is made in a directory the host holds open, and the handler deletes it
// there by its name, so a rename of the directory's path meanwhile cannot redirect the delete.
// A run registers every new file it writes until all its entries have been checked, beside at
// most a probe and one replacement's copy: MAX_TEMPORARY_FILES (host.h) in all.
constexpr int MAX_TEMPORARIES = MAX_TEMPORARY_FILES;
// The longest name a slot holds, in bytes: the installer registers DOS names of at most 12
// characters, each at most 3 bytes once code page 437 is put in UTF-8. A slot of NAME_MAX bytes
// for every file of a plan would be half a megabyte for names that never need it.
constexpr size_t MAX_TEMPORARY_NAME = 39;
// Creates name in dir_fd exclusively (never over anything that is there, a link included) and
// registers it in one step that no signal can split. dir_fd must stay open until the slot is
// released. The new descriptor, or -1 with errno set
// (EMFILE when MAX_TEMPORARIES are registered already, ENAMETOOLONG for a name longer than
// MAX_TEMPORARY_NAME); slot receives the registration.
int create_temporary(int dir_fd, const std::string& name, int& slot);
// The name the file was made under, as the slot holds it until it is released.
const char* temporary_name(int slot);
// The file is complete (or gone): a signal no longer deletes it.
void release_temporary(int slot);
// Deletes the file and releases the slot; 0, or -1 with errno set (the slot is released anyway).
int delete_temporary(int slot);

}  // namespace jex::posix
