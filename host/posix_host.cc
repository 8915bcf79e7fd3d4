#include "host/posix_host.h"

#include <fcntl.h>
#include <sched.h>
#include <limits.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "host/cp437.h"
#include "host/dos_stamp.h"
#include "host/helper_thread.h"
#include "host/posix_command.h"
#include "host/posix_console.h"
#include "host/posix_features.h"
#include "host/posix_file.h"
#include "host/posix_keys.h"
#include "host/posix_paths.h"
#include "host/posix_signals.h"

#if JEX_HAVE_STATX
#include <sys/sysmacros.h>  // makedev
#endif

namespace jex {

namespace {

using posix::PlacedName;

// Where the name begins in an installer's path, past its directory's part: 0 for a name alone.
// The registry keeps the two parts apart, and finds a temporary again by them.
size_t name_start(const std::string& path) { return path.find_last_of("\\/:") + 1; }

// Which file a descriptor is open on. An inode freed by a deletion is soon given to a new file
// (ext4 hands the same number straight back), so where the system records when an inode was
// made, that time is part of it: a file that someone else made in place of ours, after deleting
// ours, is never taken for ours. Without that time, device and inode are all there is.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  int64_t made_seconds;  // 0 where the system does not say
  uint32_t made_nanoseconds;
  auto operator<=>(const FileIdentity&) const = default;
};

FileIdentity identity_of(int fd, const struct stat& info) {
  FileIdentity identity{info.st_dev, info.st_ino, 0, 0};
#if JEX_HAVE_STATX
  struct statx extended;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 &&
      (extended.stx_mask & STATX_BTIME) != 0) {
    identity.made_seconds = extended.stx_btime.tv_sec;
    identity.made_nanoseconds = extended.stx_btime.tv_nsec;
  }
#else
  (void)fd;
#endif
  return identity;
}

// What fstat says of the file and which file it is, in one call where the system has statx (a
// file made for each entry asks both).
bool describe(int fd, struct stat& info, FileIdentity& identity) {
#if JEX_HAVE_STATX
  struct statx extended;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &extended) == 0 &&
      (extended.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
    info = {};
    info.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    info.st_ino = extended.stx_ino;
    info.st_mode = extended.stx_mode;
    info.st_nlink = extended.stx_nlink;
    info.st_uid = extended.stx_uid;
    info.st_gid = extended.stx_gid;
    info.st_rdev = makedev(extended.stx_rdev_major, extended.stx_rdev_minor);
    info.st_size = static_cast<off_t>(extended.stx_size);
    info.st_blksize = extended.stx_blksize;
    info.st_blocks = static_cast<blkcnt_t>(extended.stx_blocks);
    info.st_atim = {extended.stx_atime.tv_sec, extended.stx_atime.tv_nsec};
    info.st_mtim = {extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec};
    info.st_ctim = {extended.stx_ctime.tv_sec, extended.stx_ctime.tv_nsec};
    identity = FileIdentity{info.st_dev, info.st_ino, 0, 0};
    if ((extended.stx_mask & STATX_BTIME) != 0) {
      identity.made_seconds = extended.stx_btime.tv_sec;
      identity.made_nanoseconds = extended.stx_btime.tv_nsec;
    }
    return true;
  }
#endif
  if (::fstat(fd, &info) != 0) return false;
  identity = identity_of(fd, info);
  return true;
}

bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string start_directory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
}

class PosixHost : public Host {
 public:
  explicit PosixHost(const PosixHostOptions& options)
      : paths_(start_directory(), options.listings), keyboard_(console_) {}
  ~PosixHost() override;

  int delete_file(const std::string& path) override;
  int make_directory(const std::string& path) override;
  int remove_directory(const std::string& path) override;
  int change_directory(const std::string& path) override;
  int rename_file(const std::string& from, const std::string& to) override;
  int current_drive() override { return paths_.current_drive(); }
  int select_drive(int drive) override;
  void free_space(int drive, DiskSpace& space) override;
  int dos_directory(const std::string& host_directory, std::string& dos_path) override;
  int detect_adapter() override { return parse_display(std::getenv("JEX_DISPLAY")); }
  void remove_temporary_file(const std::string& path) override;
  int cores() override;
  std::thread start_helper(std::function<void()> work) override {
    return start_thread_without_signals(std::move(work));
  }

 protected:
  bool write_output(const char* text, size_t size) override { return console_.write(text, size); }
  void write_error(const char* text, size_t size) override { console_.write_error(text, size); }
  void flush_output() override { console_.flush(); }
  std::string error_text(int error) const override { return std::strerror(error); }
  void place_cursor(int column, int row) override {
    console_.place_cursor(column, row, cursor_row());
  }
  void blank_screen() override { console_.blank_screen(); }
  int read_console_key() override { return keyboard_.read_key(); }
  bool read_console_line(std::string& line, bool& echoed) override {
    echoed = keyboard_.terminal();  // a terminal echoes as it is typed
    return keyboard_.read_line(line);
  }
  int drive_directory(int drive, std::string& directory) override;
  bool interpreter_named() override;
  int run_interpreter(const std::string& command_line) override;
  std::unique_ptr<FileHandle> open_handle(const std::string& path, OpenMode mode) override;
  std::unique_ptr<FileHandle> open_program_handle() override;
  std::unique_ptr<FileHandle> create_temporary(const std::string& path) override;
  void delete_temporary_files() override;
  void give_back_console() override { keyboard_.give_back_terminal(); }
  [[noreturn]] void end_process(int status) override {
    paths_.listings().release();  // so that the end does not wait while the kernel retires them
    Host::end_process(status);
  }

 private:
  // Walks the path (Paths::place); false with the last error set.
  bool place(const std::string& path, PlacedName& placed);

  // The order matters: the handlers are in place before the terminal is made raw, and the
  // terminal is given back (keyboard_) before the handlers go.
  posix::SignalHandlers signals_;
  posix::Console console_;
  posix::Paths paths_;
  posix::Keyboard keyboard_;
  StampConverter stamps_;
  // The temporary files registered, in the order made: the signal slot, which holds the name the
  // file was made under; the path the installer gave, as its directory's part (one entry in
  // temporary_directories_ for all the files there, and its directory held open for as long as
  // a slot names it) and its name. That name is almost always the very name the slot holds, and
  // is then not kept twice; one that differs (a DOS name whose code page 437 bytes the host
  // writes in UTF-8, a path ending in ".") is kept in temporary_names_. A run registers a whole
  // plan's new files and gives them back mostly in the order made, so a deque releases each at
  // once and a file costs some 12 bytes here.
  struct Temporary {
    int slot;
    uint32_t directory;  // an index in temporary_directories_
    uint32_t name_at;    // an offset in temporary_names_, or SLOT_NAME
  };
  static constexpr uint32_t SLOT_NAME = UINT32_MAX;
  struct TemporaryDirectory {
    std::string path;  // the part of the installer's paths before the name
    posix::HeldDirectory held;
  };
  // The name part of the installer's path of a temporary file.
  const char* temporary_name(const Temporary& temporary) const;
  void forget_temporaries();
  std::deque<Temporary> temporaries_;
  std::vector<TemporaryDirectory> temporary_directories_;
  // Names that differ from their slot's, each ended by a NUL (no path holds one); given back
  // when the last temporary goes.
  std::string temporary_names_;
  // Every file this run created: only such a file is ever run. Looked for only when a command
  // is run, so a plain list, scanned then, serves; a node per file made cost twice as much.
  std::deque<FileIdentity> created_;
};

PosixHost::~PosixHost() {
  // A host that goes with files still registered leaves them; its handlers must not act in
  // directories whose descriptors close with it.
  for (const Temporary& temporary : temporaries_) posix::release_temporary(temporary.slot);
  console_.flush();
  keyboard_.give_back_terminal();
  posix::forget_terminal();
}

bool PosixHost::place(const std::string& path, PlacedName& placed) {
  const int error = paths_.place(path, placed);
  if (error != 0) set_last_error(error);
  return error == 0;
}

std::unique_ptr<FileHandle> PosixHost::open_handle(const std::string& path, OpenMode mode) {
  PlacedName placed;
  if (!place(path, placed)) return nullptr;
  struct stat info;
  int error;
  const int fd = posix::open_placed(placed, mode, info, error);
  if (fd < 0) {
    set_last_error(error);
    return nullptr;
  }
  const bool made = mode == OpenMode::EXCLUSIVE ||
                    ((mode == OpenMode::WRITE || mode == OpenMode::APPEND) && !placed.exists);
  if (made) created_.push_back(identity_of(fd, info));
  return std::make_unique<posix::PosixFile>(*this, fd, info, stamps_);
}

std::unique_ptr<FileHandle> PosixHost::open_program_handle() {
#if JEX_HAVE_PROGRAM_FILE
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // No /proc (a bare chroot, where a self-extracting installer may well be run): the name the
    // program was started by, from the directory it was started in, which nothing has left yet.
    const char* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (started_as != nullptr) fd = ::open(started_as, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    set_last_error(fd < 0 ? errno : ENOEXEC);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_unique<posix::PosixFile>(*this, fd, info, stamps_);
#else
  set_last_error(ENOSYS);
  return nullptr;
#endif
}

std::unique_ptr<FileHandle> PosixHost::create_temporary(const std::string& path) {
  PlacedName placed;
  if (!place(path, placed)) return nullptr;
  if (placed.exists || placed.name.empty()) {  // what an exclusive create would meet
    set_last_error(placed.name.empty() ? EISDIR : EEXIST);
    return nullptr;
  }
  int slot = -1;
  const int fd = posix::create_temporary(placed.directory.get(), placed.name, slot);
  struct stat info;
  FileIdentity identity;
  if (fd < 0 || !describe(fd, info, identity)) {
    set_last_error(errno);
    if (fd >= 0) {
      posix::delete_temporary(slot);
      ::close(fd);
    }
    return nullptr;
  }
  const size_t split = name_start(path);
  const std::string directory = path.substr(0, split);
  uint32_t index = 0;
  while (index < temporary_directories_.size() &&
         (temporary_directories_[index].path != directory ||
          temporary_directories_[index].held.get() != placed.directory.get())) {
    ++index;
  }
  if (index == temporary_directories_.size()) {
    temporary_directories_.push_back(TemporaryDirectory{directory, placed.directory});
  }
  uint32_t name_at = SLOT_NAME;
  if (path.compare(split, std::string::npos, placed.name) != 0) {
    name_at = static_cast<uint32_t>(temporary_names_.size());
    temporary_names_.append(path, split, std::string::npos);
    temporary_names_.push_back('\0');
  }
  temporaries_.push_back(Temporary{slot, index, name_at});
  created_.push_back(identity);
  return std::make_unique<posix::PosixFile>(*this, fd, info, stamps_);
}

const char* PosixHost::temporary_name(const Temporary& temporary) const {
  return temporary.name_at == SLOT_NAME ? posix::temporary_name(temporary.slot)
                                        : temporary_names_.c_str() + temporary.name_at;
}

void PosixHost::forget_temporaries() {
  temporaries_.clear();
  temporary_directories_.clear();
  temporary_names_.clear();
  temporary_names_.shrink_to_fit();
}

void PosixHost::remove_temporary_file(const std::string& path) {
  const size_t split = name_start(path);
  for (auto it = temporaries_.begin(); it != temporaries_.end(); ++it) {
    if (path.compare(split, std::string::npos, temporary_name(*it)) != 0 ||
        path.compare(0, split, temporary_directories_[it->directory].path) != 0) {
      continue;
    }
    posix::release_temporary(it->slot);
    temporaries_.erase(it);
    if (temporaries_.empty()) forget_temporaries();
    return;
  }
}

void PosixHost::delete_temporary_files() {
  for (const Temporary& temporary : temporaries_) posix::delete_temporary(temporary.slot);
  forget_temporaries();
}

int PosixHost::delete_file(const std::string& path) {
  PlacedName placed;
  if (!place(path, placed)) return -1;
  if (placed.name.empty()) return fail(EISDIR);
  // A file that nobody may write is read-only, as the DOS attribute would make it: it is kept,
  // as it is kept from being replaced, even for the superuser, whom unlink() lets through. A
  // link's own mode says nothing, and a link is removed itself, never what it points to.
  struct stat info;
  if (::fstatat(placed.directory.get(), placed.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return fail(EACCES);
  }
  if (::unlinkat(placed.directory.get(), placed.name.c_str(), 0) != 0) return fail(errno);
  return 0;
}

int PosixHost::make_directory(const std::string& path) {
  PlacedName placed;
  if (!place(path, placed)) return -1;
  if (placed.name.empty()) return fail(EEXIST);
  if (::mkdirat(placed.directory.get(), placed.name.c_str(), 0777) != 0) return fail(errno);
  return 0;
}

int PosixHost::remove_directory(const std::string& path) {
  PlacedName placed;
  if (!place(path, placed)) return -1;
  if (placed.name.empty()) return fail(EBUSY);  // a drive's root is never removed
  if (::unlinkat(placed.directory.get(), placed.name.c_str(), AT_REMOVEDIR) != 0) {
    return fail(errno);
  }
  return 0;
}

int PosixHost::change_directory(const std::string& path) {
  PlacedName placed;
  if (!place(path, placed)) return -1;
  // Held from here on: the command that runs there later starts in this very directory.
  posix::HeldDirectory held;
  if (const int error = paths_.hold_directory(path, held); error != 0) return fail(error);
  int drive = placed.drive;
  std::vector<std::string> parts = placed.dos_parts;
  if (drive < 0) {
    // A host path names the drive whose directory holds it.
    drive = paths_.locate(placed.host_path, parts);
    if (drive < 0) return fail(ENOENT);
  }
  paths_.drive(drive)->directory = parts;
  return 0;
}

int PosixHost::rename_file(const std::string& from, const std::string& to) {
  PlacedName source;
  PlacedName target;
  if (!place(from, source) || !place(to, target)) return -1;
  if (source.name.empty() || target.name.empty()) return fail(EISDIR);
  // Replaces whatever is at the target, a link included, and never follows one.
  if (::renameat(source.directory.get(), source.name.c_str(), target.directory.get(),
                 target.name.c_str()) != 0) {
    return fail(errno);
  }
  return 0;
}

int PosixHost::select_drive(int drive) {
  paths_.select(drive);
  return paths_.drive_count();
}

int PosixHost::drive_directory(int drive, std::string& directory) {
  const posix::Drive* found = paths_.drive(drive);
  if (found == nullptr || !found->mapped) return fail(ENODEV);
  if (!is_directory(found->root)) return fail(ENOENT);  // mapped, but not ready
  std::string text;
  for (const std::string& part : found->directory) {
    if (!text.empty()) text += '\\';
    text += part;
  }
  directory = text;
  return 0;
}

void PosixHost::free_space(int drive, DiskSpace& space) {
  space = DiskSpace{0, 0, 512, DRIVE_NOT_READY};
  const posix::Drive* found = paths_.drive(drive);
  if (found == nullptr || !found->mapped) return;
  struct statvfs info;
  if (!is_directory(found->root) || ::statvfs(found->root.c_str(), &info) != 0) return;
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  auto bytes = [&](uint64_t blocks) {
    const unsigned __int128 product = static_cast<unsigned __int128>(blocks) * unit;
    return static_cast<uint64_t>(std::min<unsigned __int128>(product, UINT64_MAX));
  };
  space = disk_space(bytes(info.f_bavail), bytes(info.f_blocks), 512, unit / 512);
}

// The drive whose directory holds it, or else a spare letter mapped to it (or to its parent,
// when it is still to be made), so that everything after --target goes by DOS paths as ever.
int PosixHost::cores() {
#if JEX_HAVE_SCHED_GETAFFINITY
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return Host::cores();
}

int PosixHost::dos_directory(const std::string& host_directory, std::string& dos_path) {
  if (host_directory.empty()) return fail(ENOENT);
  std::vector<std::string> parts;
  posix::apply_components(host_directory[0] == '/' ? host_directory
                                                   : posix::join_host(paths_.start_directory(),
                                                                      host_directory),
                          parts);
  std::string leaf;  // the directory to make, when only its parent is there
  std::string lexical = "/";
  for (const std::string& part : parts) lexical = posix::join_host(lexical, part);
  char real[PATH_MAX];
  std::string found;
  struct stat info;
  if (::realpath(lexical.c_str(), real) != nullptr) {
    if (::stat(real, &info) != 0) return fail(errno);
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
    found = real;
  } else {
    if (errno != ENOENT || parts.empty()) return fail(errno);
    leaf = parts.back();
    parts.pop_back();
    std::string parent = "/";
    for (const std::string& part : parts) parent = posix::join_host(parent, part);
    if (::realpath(parent.c_str(), real) == nullptr) return fail(errno);
    found = real;
  }
  std::vector<std::string> dos_parts;
  int drive = paths_.locate(found, dos_parts);
  if (drive < 0) {
    drive = paths_.map_spare_drive(found);
    if (drive < 0) return fail(ENFILE);  // no letter left
    dos_parts.clear();
  }
  if (!leaf.empty()) {
    std::string dos;
    dos_parts.push_back(utf8_to_cp437(leaf, dos) ? dos : leaf);
  }
  dos_path = std::string(1, static_cast<char>('A' + drive)) + ":\\";
  for (const std::string& part : dos_parts) dos_path += part + "\\";
  return 0;
}

bool PosixHost::interpreter_named() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec != nullptr && *comspec != '\0';
}

int PosixHost::run_interpreter(const std::string& command_line) {
  PlacedName program;
  if (!place(command_line, program)) return -1;
  if (program.name.empty()) return fail(EISDIR);
  // The file that is run is the one opened here, and only when this run wrote it: a name that
  // now leads to anything else (a link, another file swapped in) runs nothing.
  posix::UniqueFd file(::openat(program.directory.get(), program.name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info;
  if (!file) return fail(errno == ELOOP ? EPERM : errno);  // a link: not what this run wrote
  if (::fstat(file.get(), &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return fail(EPERM);
  const FileIdentity identity = identity_of(file.get(), info);
  if (std::find(created_.begin(), created_.end(), identity) == created_.end()) return fail(EPERM);
  // The command starts in the current directory of the current drive.
  const posix::Drive* current = paths_.drive(paths_.current_drive());
  std::string directory = std::string(1, static_cast<char>('A' + paths_.current_drive())) + ":\\";
  for (const std::string& part : current->directory) directory += part + "\\";
  posix::HeldDirectory held;
  if (const int error = paths_.hold_directory(directory, held); error != 0) return fail(error);
  std::string interpreter = std::getenv("COMSPEC");
  // The child starts elsewhere; a relative interpreter path means the one from here.
  if (interpreter.find('/') != std::string::npos && interpreter[0] != '/') {
    interpreter = posix::join_host(paths_.start_directory(), interpreter);
  }
  keyboard_.give_back_terminal();
  const int error = posix::run_interpreter(interpreter, file.get(), held.get());
  keyboard_.take_terminal();
  return error == 0 ? 0 : fail(error);
}

}  // namespace
std::unique_ptr<Host> make_posix_host(const PosixHostOptions& options) {
  return std::make_unique<PosixHost>(options);
}

}  // namespace jex
