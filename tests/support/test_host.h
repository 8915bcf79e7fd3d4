// The test host: the whole installer runs against it in memory. Tests script the keys and lines
// typed, read back standard output and standard error, set up drives (count, current drive,
// current directories, free space and geometry), the display adapter and an in-memory file
// system, and inject faults: a heap that supplies only small buffers, opens, reads, writes,
// seeks, stamps, deletes and directory operations that fail.
//
// Paths are DOS paths ("E:\DEMO\README.TXT", or relative to the current drive and directory),
// matched without regard to case as DOS does. Every file and directory lives in `files` and
// `dirs` under its normalized upper-case path; a drive's root is "E:".

#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace jex {

struct TestFile {
  std::vector<uint8_t> data;
  FileStamp stamp{0, 0};
  bool read_only = false;
  bool runnable = false;  // made runnable through a handle (FileHandle::make_runnable)
};

struct TestDrive {
  bool ready = true;
  DiskSpace space{1000, 2000, 512, 4};
  std::string current_directory;  // without drive and leading backslash; empty at the root
};

class TestFileHandle;

class TestHost : public Host {
 public:
  TestHost();

  // Console ------------------------------------------------------------------------------
  // Everything typed, in order: read_key takes one byte, read_line takes up to a newline.
  std::string input;
  size_t input_pos = 0;
  void type(const std::string& text) { input += text; }
  void type_key(int code) { input += static_cast<char>(code); }

  // Standard output as written: clear_screen appears as '\f', cursor moves left as '\b'.
  std::string output;
  std::string errors;  // standard error
  // The screen a person would see since the last clear: backspaces applied, one string a line.
  std::vector<std::string> screen_lines() const;
  std::string screen() const;
  int fail_output_after = -1;  // print_text fails once this many bytes were written (-1: never)

  // Drives ------------------------------------------------------------------------------
  int drive_count = 5;  // A to E
  int current = 2;      // C
  TestDrive drives[26];
  int adapter = ADAPTER_VGA;

  // Files --------------------------------------------------------------------------------
  std::map<std::string, TestFile> files;
  std::set<std::string> dirs;
  // Normalized key of a path: "C:\DIR\NAME", upper case, "." and ".." resolved below the root.
  std::string key(const std::string& path) const;
  void add_file(const std::string& path, const std::vector<uint8_t>& data, FileStamp stamp = {0, 0});
  void add_file(const std::string& path, const std::string& data, FileStamp stamp = {0, 0});
  void add_dir(const std::string& path);
  bool has_file(const std::string& path) const;
  const TestFile& file(const std::string& path) const;
  std::string file_text(const std::string& path) const;

  // The running program's file (Host::open_program); empty: the host can't open it.
  std::string program_file;

  // How often each file was opened, and how many bytes were read from it.
  std::map<std::string, int> open_count;
  std::map<std::string, uint64_t> bytes_read;
  // Bytes read by offset (FileHandle::read_at) from any file, on any thread.
  std::atomic<uint64_t> bytes_read_at{0};

  // Faults -------------------------------------------------------------------------------
  size_t heap_limit = SIZE_MAX;  // largest buffer the heap can supply, in bytes
  std::set<std::string> fail_open;    // keys whose every open fails
  bool fail_creates = false;          // no new file can be made anywhere (write-protected disk)
  int64_t disk_bytes_left = -1;       // writes fail once this many more bytes were written
  std::set<std::string> fail_read;    // keys whose reads fail
  // Keys whose reads fail from this offset on, as at a bad place on a disk: a read gives the
  // bytes before it, and the next read fails.
  std::map<std::string, uint64_t> fail_read_from;
  bool fail_seek = false;
  int seeks_before_failure = -1;  // seeks that succeed before every later one fails (-1: all)
  std::set<std::string> fail_close;  // keys whose close reports failure (data already written)
  bool fail_get_time = false;
  bool fail_set_time = false;
  std::set<std::string> fail_delete;
  bool fail_make_directory = false;
  bool fail_change_directory = false;
  bool fail_rename = false;
  // The sizes that output files asked to have set aside (FileHandle::reserve), in order.
  std::vector<uint64_t> reservations;
  // Files copy between themselves (FileHandle::copy_from) as on a POSIX file system.
  bool copy_between_files = false;
  // A writer that changes a file while it is read: once a read from the file's start has been
  // served, the file holds these bytes instead (key: the file's).
  std::map<std::string, std::vector<uint8_t>> changed_after_first_read;
  // Files read anywhere without moving (FileHandle::read_at), as on POSIX.
  bool read_anywhere = true;
  // What cores() answers: helper threads run in every test, whatever the machine.
  int core_count = 3;

  // Command interpreter -------------------------------------------------------------------
  bool comspec_set = true;
  // run_command refuses the file (-1, EPERM), as the host does one that changed after writing.
  bool refuse_commands = false;
  std::vector<std::string> commands_run;  // command lines, with the drive and directory current
  std::vector<std::string> command_dirs;  // "C:\DIR" current when each command ran

  // The host interface ---------------------------------------------------------------------
  int delete_file(const std::string& path) override;
  int make_directory(const std::string& path) override;
  int remove_directory(const std::string& path) override;
  int change_directory(const std::string& path) override;
  int rename_file(const std::string& from, const std::string& to) override;
  int current_drive() override { return current; }
  int select_drive(int drive) override;
  void free_space(int drive, DiskSpace& space) override;
  std::unique_ptr<uint8_t[]> allocate_buffer(size_t size) override;
  int detect_adapter() override { return adapter; }
  int cores() override { return core_count; }

  // Used by the test host's file handles.
  long take_disk_space(long wanted);
  const std::vector<std::string>& temporaries() const { return temporaries_; }
  void remove_temporary_file(const std::string& path) override;

 protected:
  bool write_output(const char* text, size_t size) override;
  void write_error(const char* text, size_t size) override;
  std::string error_text(int error) const override;
  void place_cursor(int column, int row) override;
  void blank_screen() override;
  int read_console_key() override;
  bool read_console_line(std::string& line, bool& echoed) override;
  int drive_directory(int drive, std::string& directory) override;
  bool interpreter_named() override { return comspec_set; }
  int run_interpreter(const std::string& command_line) override;
  std::unique_ptr<FileHandle> open_handle(const std::string& path, OpenMode mode) override;
  std::unique_ptr<FileHandle> open_program_handle() override {
    return program_file.empty() ? nullptr : open_handle(program_file, OpenMode::READ);
  }
  std::unique_ptr<FileHandle> create_temporary(const std::string& path) override;
  void delete_temporary_files() override;
  [[noreturn]] void end_process(int status) override;

 private:
  friend class TestFileHandle;

  std::string parent_of(const std::string& key) const;
  // As on a POSIX file system, a file deleted or replaced while it is open lives on for the
  // handles that have it open (an archive may delete or replace the archive being read).
  void detach_open_handles(const std::string& key);

  std::multimap<std::string, TestFileHandle*> open_handles_;
  std::list<TestFile> unlinked_files_;
  std::vector<std::string> temporaries_;  // registered, in order
};

// Runs the whole installer against the host; a fatal end's status comes back like any other.
int run_program(TestHost& host, const std::vector<std::string>& args);

}  // namespace jex
