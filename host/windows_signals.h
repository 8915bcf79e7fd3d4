// Ctrl-C, Ctrl-Break and closing the console window on the Windows host, which end the run the
// way a signal does on POSIX: the registered temporary files are deleted, the console is given
// back as it was found, and the process ends with the status an unhandled Ctrl-C gives
// (STATUS_CONTROL_C_EXIT). The system calls the handler on a thread of its own, so the run's
// thread takes the same lock around every change of what the handler acts on: a temporary file
// is created and registered in one step that the handler cannot fall between.

#pragma once

#include <string>

namespace jex::windows {

// The handler, for the rest of the process (once, however often it is called). The packer's
// Windows files use it too, for the archive's temporary file.
void install_console_handler();

// The console modes to put back at the end, however it comes (the handles are HANDLEs).
void remember_console(void* input, unsigned long input_mode, void* output,
                      unsigned long output_mode);
// Puts them back now (at the end of the run, and around a command).
void give_back_console();

// While a command runs, Ctrl-C belongs to it: the handler lets the run go on.
void set_command_running(bool running);

// Holds the handler off while the run changes the temporaries.
class InterruptLock {
 public:
  InterruptLock();
  ~InterruptLock();
  InterruptLock(const InterruptLock&) = delete;
  InterruptLock& operator=(const InterruptLock&) = delete;
};

// Under an InterruptLock: the file (a full system path) is one the handler deletes.
void register_temporary(const std::wstring& path);
void release_temporary(const std::wstring& path);
// Deletes every registered file (exit_program's part).
void delete_temporaries();

}  // namespace jex::windows
