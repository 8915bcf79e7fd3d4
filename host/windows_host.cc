#include "host/windows_host.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "host/display.h"
#include "host/dos_stamp.h"
#include "host/windows_command.h"
#include "host/windows_console.h"
#include "host/windows_error.h"
#include "host/windows_file.h"
#include "host/windows_keys.h"
#include "host/windows_paths.h"
#include "host/windows_signals.h"
#include "host/windows_text.h"

namespace jex {

namespace {

using windows::OpenedFile;

int handlers_installed() {
  windows::install_console_handler();
  return 0;
}

class WindowsHost : public Host {
 public:
  WindowsHost() : keyboard_(console_) {}
  ~WindowsHost() override;

  int delete_file(const std::string& path) override;
  int make_directory(const std::string& path) override;
  int remove_directory(const std::string& path) override;
  bool keeps_names(const std::string& path) override { return windows::keeps_names(path); }
  int change_directory(const std::string& path) override;
  int rename_file(const std::string& from, const std::string& to) override;
  int current_drive() override { return drives_.current_drive(); }
  int select_drive(int drive) override;
  void free_space(int drive, DiskSpace& space) override;
  int detect_adapter() override { return parse_display(std::getenv("JEX_DISPLAY")); }
  void remove_temporary_file(const std::string& path) override;

 protected:
  bool write_output(const char* text, size_t size) override { return console_.write(text, size); }
  void write_error(const char* text, size_t size) override { console_.write_error(text, size); }
  void flush_output() override { console_.flush(); }
  std::string error_text(int error) const override { return windows::host_error_text(error); }
  void place_cursor(int column, int row) override {
    console_.place_cursor(column, row, cursor_row());
  }
  void blank_screen() override { console_.blank_screen(); }
  int read_console_key() override { return keyboard_.read_key(); }
  bool read_console_line(std::string& line, bool& echoed) override {
    echoed = keyboard_.console();  // the console echoes as it is typed
    return keyboard_.read_line(line);
  }
  int drive_directory(int drive, std::string& directory) override;
  bool interpreter_named() override;
  int run_interpreter(const std::string& command_line) override;
  std::unique_ptr<FileHandle> open_handle(const std::string& path, OpenMode mode) override;
  std::unique_ptr<FileHandle> open_program_handle() override;
  std::unique_ptr<FileHandle> create_temporary(const std::string& path) override;
  void delete_temporary_files() override;
  void give_back_console() override;

 private:
  // The full system path of a DOS path; false with the last error set.
  bool resolve(const std::string& path, std::wstring& full);
  int fail_system() { return fail(windows::host_error(GetLastError())); }
  std::unique_ptr<FileHandle> made(const OpenedFile& opened);

  // The order matters: the handler is in place before the console is taken, and the console is
  // given back (keyboard_) before the host goes.
  int handlers_ = handlers_installed();
  windows::Console console_;
  windows::Keyboard keyboard_;
  windows::Drives drives_;
  StampConverter stamps_;
  // The temporaries registered: the path the installer gave and the system's full path, in a
  // deque for the reason the handler's list is one.
  std::deque<std::pair<std::string, std::wstring>> temporaries_;
  // Every file this run created: only such a file is ever run.
  std::set<windows::FileIdentity> created_;
};

WindowsHost::~WindowsHost() {
  console_.flush();
  keyboard_.give_back_console();
}

bool WindowsHost::resolve(const std::string& path, std::wstring& full) {
  int drive = -1;
  const int error = drives_.resolve(path, full, drive);
  if (error != 0) set_last_error(error);
  return error == 0;
}

std::unique_ptr<FileHandle> WindowsHost::made(const OpenedFile& opened) {
  if (opened.handle == nullptr) {
    set_last_error(opened.error);
    return nullptr;
  }
  if (opened.created) created_.insert(opened.identity);
  return std::make_unique<windows::WindowsFile>(*this, opened.handle, stamps_);
}

std::unique_ptr<FileHandle> WindowsHost::open_handle(const std::string& path, OpenMode mode) {
  std::wstring full;
  if (!resolve(path, full)) return nullptr;
  return made(windows::open_file_at(full, mode));
}

void WindowsHost::give_back_console() {
  // A console window that the system made for this program alone (it was started from
  // Explorer) closes the moment the program ends, before anyone could read the closing notice
  // or a usage error: it stays until a key is pressed. Started from a command prompt, the
  // prompt shares the console and nothing waits.
  DWORD processes[2];
  if (keyboard_.console() && console_.output_is_console() &&
      GetConsoleProcessList(processes, 2) == 1) {
    const char prompt[] = "Press any key to close this window.";
    console_.write(prompt, sizeof prompt - 1);
    console_.flush();
    keyboard_.read_key();
  }
  keyboard_.give_back_console();
}

std::unique_ptr<FileHandle> WindowsHost::open_program_handle() {
  // The system holds the program's file open while it runs, so the name leads to it.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) {
      fail_system();
      return nullptr;
    }
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);  // a long path: cut short, so try again with more room
  }
  return made(windows::open_file_at(name, OpenMode::READ));
}

std::unique_ptr<FileHandle> WindowsHost::create_temporary(const std::string& path) {
  std::wstring full;
  if (!resolve(path, full)) return nullptr;
  // Made and registered in one step: the console handler waits for the lock.
  windows::InterruptLock lock;
  OpenedFile opened = windows::open_file_at(full, OpenMode::EXCLUSIVE);
  if (opened.handle != nullptr) {
    windows::register_temporary(full);
    temporaries_.emplace_back(path, full);
  }
  return made(opened);
}

void WindowsHost::remove_temporary_file(const std::string& path) {
  windows::InterruptLock lock;
  for (auto it = temporaries_.begin(); it != temporaries_.end(); ++it) {
    if (it->first != path) continue;
    windows::release_temporary(it->second);
    temporaries_.erase(it);
    return;
  }
}

void WindowsHost::delete_temporary_files() {
  windows::delete_temporaries();
  temporaries_.clear();
}

int WindowsHost::delete_file(const std::string& path) {
  std::wstring full;
  if (!resolve(path, full)) return -1;
  // The name itself is opened (a link or junction there is removed, never what it leads to),
  // and the file that was opened is the one deleted.
  HANDLE handle = CreateFileW(full.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_system();
  BY_HANDLE_FILE_INFORMATION info;
  int error = 0;
  if (!GetFileInformationByHandle(handle, &info)) {
    error = windows::host_error(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
             !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    error = EISDIR;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    error = EACCES;  // read-only: kept, as it is kept from being replaced
  } else {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
      error = windows::host_error(GetLastError());
    }
  }
  CloseHandle(handle);
  return error == 0 ? 0 : fail(error);
}

int WindowsHost::make_directory(const std::string& path) {
  // Made under another name, it could not be opened under this one.
  if (!windows::keeps_names(path)) return fail(EINVAL);
  std::wstring full;
  if (!resolve(path, full)) return -1;
  return CreateDirectoryW(full.c_str(), nullptr) ? 0 : fail_system();
}

int WindowsHost::remove_directory(const std::string& path) {
  std::wstring full;
  if (!resolve(path, full)) return -1;
  // The system removes only an empty directory, and never what a link in its place leads to.
  return RemoveDirectoryW(full.c_str()) ? 0 : fail_system();
}

int WindowsHost::change_directory(const std::string& path) {
  std::wstring full;
  if (!resolve(path, full)) return -1;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail_system();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(ENOTDIR);
  return drives_.enter(full) ? 0 : fail(ENOENT);
}

int WindowsHost::rename_file(const std::string& from, const std::string& to) {
  std::wstring source;
  std::wstring target;
  if (!resolve(from, source) || !resolve(to, target)) return -1;
  // MoveFileExW replaces a link at the target as a whole; a read-only file stays.
  if (windows::is_read_only(target)) return fail(EACCES);
  return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0
                                                                                : fail_system();
}

int WindowsHost::select_drive(int drive) {
  drives_.select(drive);
  return drives_.drive_count();
}

int WindowsHost::drive_directory(int index, std::string& directory) {
  if (!drives_.present(index)) return fail(ENODEV);
  const std::wstring root{static_cast<wchar_t>(L'A' + index), L':', L'\\'};
  if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return fail_system();
  std::string text;
  if (!windows::cp437_from_wide(drives_.directory(index), text)) return fail(ENOENT);
  directory = text;
  return 0;
}

void WindowsHost::free_space(int index, DiskSpace& space) {
  space = DiskSpace{0, 0, 512, DRIVE_NOT_READY};
  if (!drives_.present(index)) return;
  const std::wstring root{static_cast<wchar_t>(L'A' + index), L':', L'\\'};
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  // A drive without its medium (an empty card reader) fails here: not ready.
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free_clusters, &total_clusters)) return;
  ULARGE_INTEGER available, total, free_bytes;
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free_bytes)) return;
  // The counts are the real ones, widened from 16 bits as on POSIX, and what this user may
  // fill (GetDiskFreeSpaceExW knows the quota).
  space = disk_space(available.QuadPart, total.QuadPart, bytes, sectors);
}

bool WindowsHost::interpreter_named() {
  wchar_t comspec[MAX_PATH + 1];
  const DWORD size = GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH + 1);
  return size != 0 && size <= MAX_PATH;
}

int WindowsHost::run_interpreter(const std::string& command_line) {
  wchar_t comspec[MAX_PATH + 1];
  const DWORD size = GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH + 1);
  if (size == 0 || size > MAX_PATH) return fail(ENOENT);
  std::wstring full;
  if (!resolve(command_line, full)) return -1;
  // The file that is run is one this run wrote, held open, shared for reading only, until the
  // command ends: nobody can swap another in under its name meanwhile.
  HANDLE held = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return fail_system();
  BY_HANDLE_FILE_INFORMATION info;
  windows::FileIdentity identity;
  if (GetFileInformationByHandle(held, &info)) {
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  if (created_.count(identity) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(held);
    return fail(EPERM);
  }
  keyboard_.give_back_console();
  const int error = windows::run_interpreter(std::wstring(comspec, size), full,
                                             drives_.current_path(drives_.current_drive()));
  keyboard_.take_console();
  CloseHandle(held);
  return error == 0 ? 0 : fail(error);
}

}  // namespace

std::unique_ptr<Host> make_windows_host() { return std::make_unique<WindowsHost>(); }

std::vector<std::string> windows_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) {
    std::string arg;
    for (const wchar_t* c = wide[i]; *c != L'\0'; ++c) {
      std::string byte;
      arg += windows::cp437_from_wide(std::wstring_view(c, 1), byte) && byte.size() == 1 ? byte
                                                                                        : "?";
    }
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}

}  // namespace jex
