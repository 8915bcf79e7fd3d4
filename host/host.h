// Host services: everything the installer asks of the operating system, the console and the
// display hardware. The logic talks to the world only through a Host; the POSIX host serves the
// real program and the test host (tests/support) serves tests and fuzz targets in memory.
//
// The operations keep their DOS shapes (drive numbers, DOS date and time words, directory names
// without their drive) because the archive format and the dialogues are built on them. No
// operation prints anything of its own: failures come back as results and as the last error,
// and the step that meets one prints the installer's message.

#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/stream.h"
#include "host/text_format.h"

namespace jex {

// Widened from the four 16-bit words of DOS: a modern disk has far more than 65535 clusters, and
// the callers multiply clusters by bytes per cluster in 64 bits.
struct DiskSpace {
  uint32_t available_clusters;
  uint32_t total_clusters;
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;  // DRIVE_NOT_READY for a drive that does not exist
};
constexpr uint32_t DRIVE_NOT_READY = 65535;

// read_key's result when standard input has ended; every question treats it as Esc where it
// accepts Esc and as the answer that loses nothing (N) elsewhere, so no question can spin.
constexpr int KEY_END = -1;
constexpr int KEY_ESC = 27;

// Adapter codes of detect_adapter.
constexpr int ADAPTER_CGA = 1;
constexpr int ADAPTER_MCGA = 2;
constexpr int ADAPTER_EGA = 3;
constexpr int ADAPTER_EGA_64K = 4;
constexpr int ADAPTER_EGA_MONO = 5;
constexpr int ADAPTER_8514 = 6;
constexpr int ADAPTER_HERCULES = 7;
constexpr int ADAPTER_ATT_400 = 8;
constexpr int ADAPTER_VGA = 9;
constexpr int ADAPTER_3270 = 10;
constexpr int ADAPTER_NONE = -2;

// Temporary files a host keeps registered at once, at least: an installation registers every
// new file it writes until all its entries have been checked (a plan holds at most 1820), beside
// a probe and one replacement's copy.
constexpr int MAX_TEMPORARY_FILES = 1830;

// run_command's result when COMSPEC is unset or empty, so no interpreter is named.
constexpr int COMMAND_NO_INTERPRETER = -2;

// Longest command line that run_command passes on, as the DOS interpreter's buffer allows.
constexpr size_t MAX_COMMAND_LINE = 123;

// Longest current directory (without drive and leading backslash) that current_directory
// gives, as the DOS callers' buffers allow.
constexpr size_t MAX_DIRECTORY_NAME = 63;

// Thrown by the test host's exit_program so that a whole run can end inside a test; the POSIX
// host ends the process instead.
struct ProgramExit {
  int status;
};

class Host : public StreamHome {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  // Console. ------------------------------------------------------------------------------

  // printf-like, with the conversions s, c, d, u and ld, widths, '-', '0' and "%%"; a '%' that
  // ends the format prints itself. Returns the characters produced, or -1 when writing failed.
  int print_text(const char* format, ...) JEX_PRINTF_FORMAT(2, 3);
  int print_text_v(const char* format, va_list args);

  // The one line on standard error that says what failed, in the usual form of a command-line
  // tool: "jex: WHAT: " and the system's text for the last error (report_error; WHAT alone when
  // no operation has failed, as after a short read), or "jex: WHAT" (report_failure). Every
  // failure that shows in the exit status, every entry refused or failed and every fatal end
  // leaves one, for a script that logs standard output and shows standard error to a person;
  // the console text on standard output stays as it is.
  void report_error(const std::string& what);
  void report_failure(const std::string& what);

  // One key, unechoed: 0 to 255, a key without a character as 0 and then its scan code, or
  // KEY_END when input has ended. What was printed is written out first: the question is on the
  // console before the key is waited for.
  int read_key();
  // One line without its newline; false (line untouched) when input ended before the first
  // character. Carriage returns are dropped and Ctrl-Z ends the input. Written out first too.
  bool read_line(std::string& line);

  // The console cursor, 1-based, as implied by everything printed so far.
  int cursor_column() const { return column_; }
  int cursor_row() const { return row_; }
  // A move left on the cursor's own row goes out as backspaces (on a terminal or in a log);
  // any other move is the host's business and is ignored off a terminal.
  void move_cursor(int column, int row);
  void clear_screen();
  // --quiet, for logs: the progress lines' percentage counter (101 steps with backspaces per
  // file) is left out; every other console text is printed as ever.
  void hide_counter() { counter_hidden_ = true; }
  bool counter_hidden() const { return counter_hidden_; }
  // Console text exactly as given, with no formatting: what print_text("%s", ...) would print
  // for text without a zero byte. The progress counters print this way, a great many times.
  void write_text(const char* text, size_t size);
  // The same for text that ends with the cursor where it began, none of it reaching the left
  // edge: a run of counters, each going back over its own four columns from past the fourth.
  // The cursor model is left as it is rather than followed through every byte.
  void write_in_place(const char* text, size_t size) { write_output(text, size); }

  // Files and drives. ---------------------------------------------------------------------

  // Modes: "rb" read; "wb" create or empty; "ab" append, creating; "r+b" an existing file for
  // writing, unchanged; "wbx" create a file that must not exist yet. nullptr on failure.
  std::unique_ptr<Stream> open_file(const std::string& path, const char* mode);
  // The running program's own file, for reading (a self-extracting installer carries its
  // archive in it); nullptr, with the last error set, when the host can't open it.
  std::unique_ptr<Stream> open_program();
  // The rest return 0 for success and -1 for failure, with the last error set.
  // A read-only file (nobody may write it) is not deleted, as it is not replaced.
  virtual int delete_file(const std::string& path) = 0;
  // One directory whose parent exists; the path has no trailing backslash.
  virtual int make_directory(const std::string& path) = 0;
  // A directory that holds nothing (one the run made and then did not use); the path has no
  // trailing backslash. A directory that holds anything is left, and the result says so.
  virtual int remove_directory(const std::string& path) = 0;
  // False for a path ("X:\DIR\SUB\", as the dialogue composes it) that the system would make
  // under other names than those given, so that the dialogue asks again before anything is made.
  virtual bool keeps_names(const std::string& path);
  // Sets the current directory of the drive the path names; the current drive stays.
  virtual int change_directory(const std::string& path) = 0;
  // Moves a complete file over another name in the same directory, replacing it at once (a
  // link in the way is replaced, never written through).
  virtual int rename_file(const std::string& from, const std::string& to) = 0;
  // Drives are 0-based (0 is A) in every call.
  virtual int current_drive() = 0;
  // Selects the drive when the system has it; returns the number of drive letters either way.
  virtual int select_drive(int drive) = 0;
  // The directory comes without drive and without leading backslash, empty at the root;
  // untouched on failure. One longer than MAX_DIRECTORY_NAME is ENAMETOOLONG: more than any
  // DOS caller has room for.
  int current_directory(int drive, std::string& directory);
  virtual void free_space(int drive, DiskSpace& space) = 0;

  // The DOS form ("X:\DIR\") of a directory as the host names it, for the installer's
  // --target: 0, or -1 (with the last error set when the host names directories of its own
  // and this one can't be had). A host without names of its own keeps the default, -1.
  virtual int dos_directory(const std::string& host_directory, std::string& dos_path);

  // Helper threads. ------------------------------------------------------------------------

  // The cores this process may run on (fewer than the machine has where its affinity narrows
  // them); at least 1.
  virtual int cores();
  // Starts a thread for work that asks nothing of the host but FileHandle::read_at. A host that
  // ends the run from a signal handler keeps every signal away from the thread, so that they
  // are all taken on the main thread, which holds them back around the steps they must not
  // cut. The default starts a plain thread.
  virtual std::thread start_helper(std::function<void()> work);

  // Command interpreter and end of the run. ----------------------------------------------

  // Runs an installed file through the interpreter named by COMSPEC and waits; with nothing
  // run, COMMAND_NO_INTERPRETER when COMSPEC names none, -1 when the line is too long or the
  // interpreter can't start (the last error says why).
  int run_command(const std::string& command_line);
  // Writes out and closes every open stream and ends the run with the status.
  [[noreturn]] void exit_program(int status);

  // An adapter code (ADAPTER_*), negative when none is recognised.
  virtual int detect_adapter() = 0;

  // The last error: a host error number, 0 until an operation has failed.
  int last_error() const { return last_error_; }
  void set_last_error(int error) { last_error_ = error; }

  // A file being written under a temporary name is registered with the host until it is
  // complete, so that no fatal end leaves one behind: exit_program (and, on the POSIX host,
  // every signal that ends the run) deletes the files still registered. The file is created
  // (it must not exist yet, as "wbx") and registered in one step that no interrupt can split;
  // nullptr, with nothing registered, when it can't be created.
  std::unique_ptr<Stream> create_temporary_file(const std::string& path);
  // The file is complete, moved into place or deleted: it is no longer the host's to delete.
  virtual void remove_temporary_file(const std::string& path) = 0;

  // Streams register themselves so that exit_program can write out and close them all.
  void register_stream(Stream* stream) override;
  void unregister_stream(Stream* stream) override;

 protected:
  // Writes console text; false when the write failed.
  virtual bool write_output(const char* text, size_t size) = 0;
  virtual void write_error(const char* text, size_t size) = 0;
  virtual void flush_output() {}
  virtual std::string error_text(int error) const = 0;
  // Moves other than a leftward one on the same row, and the cleared screen.
  virtual void place_cursor(int /*column*/, int /*row*/) {}
  virtual void blank_screen() {}

  // read_key's and read_line's host parts; echoed says that the host showed the line as it was
  // typed, so that the cursor model moves with it.
  virtual int read_console_key() = 0;
  virtual bool read_console_line(std::string& line, bool& echoed) = 0;
  // current_directory's host part, with the same drive number and result.
  virtual int drive_directory(int drive, std::string& directory) = 0;
  // Whether COMSPEC names an interpreter, and run_command's host part once the line is known to
  // fit.
  virtual bool interpreter_named() = 0;
  virtual int run_interpreter(const std::string& command_line) = 0;
  // free_space's counts from what the system says of a drive: clusters of the system's size,
  // but of 32768 sectors at most, so that a cluster never reads as the not-ready mark.
  static DiskSpace disk_space(uint64_t available_bytes, uint64_t total_bytes,
                              uint32_t bytes_per_sector, uint64_t sectors_per_cluster);
  // Sets the last error and returns -1, the failure of most operations.
  int fail(int error) {
    last_error_ = error;
    return -1;
  }

  virtual std::unique_ptr<FileHandle> open_handle(const std::string& path, OpenMode mode) = 0;
  // open_program's host part; a host that can't find its program keeps the default.
  virtual std::unique_ptr<FileHandle> open_program_handle() { return nullptr; }
  // The console as the run found it again (echo and line mode), at the end of the run.
  virtual void give_back_console() {}
  // Ends the process; the default exits with the status.
  [[noreturn]] virtual void end_process(int status);
  // create_temporary_file's host part: the handle of the new file, registered.
  virtual std::unique_ptr<FileHandle> create_temporary(const std::string& path) = 0;
  // Deletes every registered temporary file (exit_program's part).
  virtual void delete_temporary_files() = 0;

  // Keeps the cursor model in step with console text that a host writes itself.
  void track_cursor(const char* text, size_t size);

 private:
  std::unique_ptr<Stream> make_stream(std::unique_ptr<FileHandle> handle, bool writing);

  int last_error_ = 0;
  std::string text_;  // the console text being formatted
  int column_ = 1;
  int row_ = 1;
  bool counter_hidden_ = false;
  std::vector<Stream*> streams_;
};

// One key that answers a question. A key without a character arrives as 0 and then its scan code
// (Up is 0 and 72, the code of 'H'; Alt+2 is 0 and the code of 'y'); it is read whole and passed
// over, so that no question ever takes a scan code for a letter, Esc or Return. Every question
// reads its keys through here. Returns a key with a character, 1 to 255, or KEY_END.
int read_answer_key(Host& host);

}  // namespace jex
