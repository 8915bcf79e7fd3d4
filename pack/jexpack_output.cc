// The packer's files on a POSIX system: sources read through the descriptor that was opened,
// new key files, the password read without echo, and the archive's temporary file, its rename,
// and the signal handlers that clean up after an interrupt.

#include "pack/jexpack_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "pack/jexpack_build.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

// The temporary file an interrupt must delete; read by the signal handler, so a plain array
// that is changed only while the signals are blocked.
char pending_path[PATH_MAX] = {};
// The order matters: previous_actions and prompt_previous hold the saved action for the signal at
// the same index. Another signal here needs both arrays, and the loops that count to 3, to grow
// with it.
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Filled by AtomicFile's constructor and put back by discard() or commit(). Like pending_path it
// has room for one AtomicFile, so two must not be alive at once.
struct sigaction previous_actions[3];

// Runs as a signal handler, so it keeps to calls that are allowed there: unlink, sigaction and
// raise. The raised signal is blocked while the handler runs and takes its default action once it
// returns.
void remove_pending_and_die(int signal_number) {
  if (pending_path[0] != '\0') unlink(pending_path);
  // Die of the same signal, so the caller sees how the packer ended.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

// Holds back the cleanup signals for a scope. One that arrives meanwhile stays pending and is
// delivered when the old mask returns, so the handler sees the file, pending_path and the saved
// actions in agreement.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

std::string errno_text() { return std::strerror(errno); }

}  // namespace

SourceFile::SourceFile(const std::string& path) : path_(path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw PackError(path + ": " + std::strerror(errno));
  struct stat info {};
  std::string problem;
  // Asks about the open descriptor, not the path, so the checks apply to the very file that read()
  // will use.
  if (fstat(fd_, &info) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    problem = "is a directory, not a file";
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > MAX_ENTRY_SIZE) {
    problem = std::to_string(info.st_size) +
              " bytes; an entry must be smaller than 2 GiB (2147483648 bytes)";
  }
  // A constructor that throws never gets its destructor run, so the descriptor must be closed
  // here.
  if (!problem.empty()) {
    close(fd_);
    throw PackError(path + ": " + problem);
  }
  size_ = static_cast<uint64_t>(info.st_size);
  mtime_ = info.st_mtime;
}

SourceFile::~SourceFile() { close(fd_); }

// One call may deliver less than asked, so it loops until count is met and retries after an
// interrupting signal. A count of 0 reads nothing and succeeds.
void SourceFile::read(uint8_t* to, size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(fd_, to, count);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw PackError(path_ + ": " + std::strerror(errno));
    if (got == 0) throw PackError(path_ + ": the file shrank while it was read");
    to += got;
    count -= static_cast<size_t>(got);
  }
}

void SourceFile::rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) throw PackError(path_ + ": " + std::strerror(errno));
}

// O_EXCL makes an existing file an error at open, before any unlink, so the cleanup below removes
// only a file made here. The umask still applies to mode.
void write_new_file(const std::string& path, const std::string& text, unsigned mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw PackError(path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Saved first, because close and unlink may change errno.
      const std::string why = std::strerror(errno);
      close(fd);
      unlink(path.c_str());
      throw PackError(path + ": " + why);
    }
    done += static_cast<size_t>(put);
  }
  // Delayed write errors can surface as late as here, so a failure of either call removes the file
  // as well.
  if (fsync(fd) != 0 || close(fd) != 0) {
    const std::string why = std::strerror(errno);
    unlink(path.c_str());
    throw PackError(path + ": " + why);
  }
}

namespace {

// The terminal as found, given back by a signal that ends the packer at the password prompt:
// echo stays off otherwise. Then whatever the signal did before (the pending file's cleanup, or
// the default) happens.
termios prompt_terminal;
struct sigaction prompt_previous[3];

// Installed only while the prompt waits. It puts the earlier action back before raising the signal
// again, so with an AtomicFile open, remove_pending_and_die runs next and deletes the temporary
// file.
void restore_terminal_and_go_on(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &prompt_terminal);
  for (size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i) {
    if (CLEANUP_SIGNALS[i] == signal_number) sigaction(signal_number, &prompt_previous[i], nullptr);
  }
  raise(signal_number);
}

}  // namespace

std::string read_password(const std::string& prompt) {
  std::string password;
  // Piped input gets no prompt. A trailing carriage return is dropped, so a line ending in CR LF
  // gives the same password as one ending in LF.
  if (!isatty(STDIN_FILENO)) {
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
  }
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  // The settings must be saved before the handlers are installed, since the handler writes them
  // back. The handlers in turn come before echo goes off, so no interrupt can leave the terminal
  // silent.
  const bool quiet = tcgetattr(STDIN_FILENO, &prompt_terminal) == 0;
  if (quiet) {
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_go_on;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i) {
      sigaction(CLEANUP_SIGNALS[i], &action, &prompt_previous[i]);
    }
    termios silent = prompt_terminal;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::getline(std::cin, password);
  if (quiet) {
    // The reverse order of the setup: echo returns while the handlers still stand, then the
    // earlier actions come back.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &prompt_terminal);
    for (size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i) {
      sigaction(CLEANUP_SIGNALS[i], &prompt_previous[i], nullptr);
    }
  }
  std::fputc('\n', stderr);
  return password;
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  const std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // For "out/DEMO.JEX" this gives "out/.DEMO.JEX.XXXXXX"; mkstemp replaces the six X's in place.
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // Equal length is refused too: pending_path needs one byte for the terminating zero.
  if (pattern.size() >= PATH_MAX) throw PackError(path + ": the path is too long");

  // Blocked from before the file exists until its name and the handlers are in place; an interrupt
  // in between would leave the file behind.
  SignalBlock block;
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) {
    throw PackError("cannot create a file in " + dir.string() + " for " + path + ": " +
                    errno_text());
  }
  temp_path_ = pattern;
  std::memcpy(pending_path, temp_path_.c_str(), temp_path_.size() + 1);
  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &action, &previous_actions[i]);
}

AtomicFile::~AtomicFile() { discard(); }

// An empty temp_path_ means committed or already discarded, which makes a second call harmless.
// After a failed commit() the name is still set, so the destructor comes here and deletes the
// file.
void AtomicFile::discard() {
  if (temp_path_.empty()) return;
  SignalBlock block;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unlink(temp_path_.c_str());
  temp_path_.clear();
  pending_path[0] = '\0';
  for (int i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &previous_actions[i], nullptr);
}

// Writes at an explicit offset, so parts may come in any order and read_at() calls between them
// disturb nothing.
void AtomicFile::write_at(uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw PackError("cannot write " + path_ + ": " + errno_text());
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
}

size_t AtomicFile::read_at(uint64_t offset, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw PackError("cannot read " + temp_path_ + ": " + errno_text());
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

std::string program_directory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().string();
}

void AtomicFile::commit(bool program) {
  // The umask can be read only by setting it, so it is put back at once. mkstemp makes a file for
  // its owner alone; with umask 022 the archive becomes 0644, or 0755 for a program.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, (program ? 0777 : 0666) & ~mask) != 0 || fsync(fd_) != 0) {
    throw PackError("cannot write " + path_ + ": " + errno_text());
  }
  SignalBlock block;
  const int result = close(fd_);
  // Cleared even when close failed, so that discard() doesn't close the same number again.
  fd_ = -1;
  if (result != 0) throw PackError("cannot write " + path_ + ": " + errno_text());
  if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
    throw PackError("cannot put the archive in place as " + path_ + ": " + errno_text());
  }
  // The temporary name is gone after the rename. Clearing both copies turns the destructor into a
  // no-op and leaves the handler nothing to delete.
  temp_path_.clear();
  pending_path[0] = '\0';
  for (int i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &previous_actions[i], nullptr);
}

}  // namespace jex
