#include "host/posix_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

namespace jex::posix {

namespace {

// The signals whose default action ends the process. Ctrl-C, Ctrl-\, a hangup, kill and a reader
// that went away are the usual ones; the timers and user signals end a run as well when nobody
// has said otherwise. The faults that a bug raises are left to their default action under the
// sanitizers, which report them.
const int TERMINATING_SIGNALS[] = {
    SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
    SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(JEX_SANITIZED)
    SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV, SIGSYS,  SIGTRAP,
#endif
};
constexpr size_t TERMINATING_COUNT = std::size(TERMINATING_SIGNALS);

struct TemporarySlot {
  volatile sig_atomic_t used;
  int dir_fd;  // the directory, which its holder keeps open while the slot is used
  char name[MAX_TEMPORARY_NAME + 1];
};

// Everything the handlers read. It changes only with the signals blocked (SignalBlock).
struct SignalState {
  TemporarySlot temporaries[MAX_TEMPORARIES];
  volatile sig_atomic_t terminal_saved;  // found and raw are valid
  volatile sig_atomic_t terminal_mode;
  struct termios found;
  struct termios raw;
  volatile sig_atomic_t continued;  // a stop (Ctrl-Z) ended since take_continued last looked
  const char* volatile console_buffer;
  const volatile sig_atomic_t* volatile console_size;
};
SignalState g_state;
// No slot below it is free (no handler reads it): the search for a free slot starts there.
int g_lowest_free = 0;

void apply_terminal(int mode) {
  const struct termios* wanted = mode == TERMINAL_RAW ? &g_state.raw : &g_state.found;
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, wanted);
}

void restore_terminal_from_signal() {
  if (g_state.terminal_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_state.found);
}

void reraise_with_default(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

void write_held_console_output() {
  const char* const buffer = g_state.console_buffer;
  const volatile sig_atomic_t* const size = g_state.console_size;
  if (buffer == nullptr || size == nullptr) return;
  for (size_t done = 0, held = static_cast<size_t>(*size); done < held;) {
    const ssize_t wrote = ::write(STDOUT_FILENO, buffer + done, held - done);
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

// The run's one line on standard error when a signal ends it, as every other run that does not
// end well leaves one: a log then says why it stops short. On a terminal the line starts a line
// of its own, wherever the cursor stood. A reader that went away (SIGPIPE) is told nothing.
void report_signal(int signal_number) {
  const char* what = "ended by a signal";
  switch (signal_number) {
    case SIGPIPE:
      return;
    case SIGINT:
      what = "interrupted";
      break;
    case SIGTERM:
      what = "terminated";
      break;
    case SIGHUP:
      what = "hung up";
      break;
    default:
      break;
  }
  char line[64] = "\njex: ";
  const size_t start = g_state.terminal_saved ? 0 : 1;
  size_t size = std::strlen(line);
  const size_t length = std::strlen(what);
  std::memcpy(line + size, what, length);
  size += length;
  line[size++] = '\n';
  const ssize_t ignored = ::write(STDERR_FILENO, line + start, size - start);
  (void)ignored;
}

extern "C" void on_terminating_signal(int signal_number) {
  for (TemporarySlot& slot : g_state.temporaries) {
    if (slot.used) ::unlinkat(slot.dir_fd, slot.name, 0);
  }
  restore_terminal_from_signal();
  write_held_console_output();
  report_signal(signal_number);
  // With the default action the exit status tells the caller which signal ended the run.
  reraise_with_default(signal_number);
}

void install_handler(int signal_number, void (*handler)(int));

extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  const int mode = g_state.terminal_mode;
  restore_terminal_from_signal();
  reraise_with_default(signal_number);  // stops here until continued
  install_handler(signal_number, on_stop_signal);
  if (g_state.terminal_saved && mode != TERMINAL_AS_FOUND) apply_terminal(mode);
  g_state.continued = 1;
  errno = saved_errno;
}

void add_terminating_signals(sigset_t& set) {
  for (int other : TERMINATING_SIGNALS) sigaddset(&set, other);
}

void install_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  add_terminating_signals(action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

// Blocks the termination signals (and a stop) while the handlers' state changes.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    add_terminating_signals(block);
    sigaddset(&block, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &block, &previous_);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

struct sigaction g_previous[TERMINATING_COUNT + 2];  // and SIGTSTP, SIGXFSZ

}  // namespace

SignalHandlers::SignalHandlers() {
  for (size_t i = 0; i < TERMINATING_COUNT; ++i) {
    ::sigaction(TERMINATING_SIGNALS[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler != SIG_IGN) {
      install_handler(TERMINATING_SIGNALS[i], on_terminating_signal);
    }
  }
  ::sigaction(SIGTSTP, nullptr, &g_previous[TERMINATING_COUNT]);
  if (g_previous[TERMINATING_COUNT].sa_handler != SIG_IGN) install_handler(SIGTSTP, on_stop_signal);
  // A write past the file size limit then fails with EFBIG, and the run ends as on a full disk.
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &g_previous[TERMINATING_COUNT + 1]);
}

SignalHandlers::~SignalHandlers() {
  {
    SignalBlock block;
    // Only the slots in use are written: a page of slots never used stays untouched.
    for (TemporarySlot& slot : g_state.temporaries) {
      if (slot.used) slot.used = 0;
    }
    g_lowest_free = 0;
    g_state.terminal_saved = 0;
    g_state.console_buffer = nullptr;
  }
  for (size_t i = 0; i < TERMINATING_COUNT; ++i) {
    ::sigaction(TERMINATING_SIGNALS[i], &g_previous[i], nullptr);
  }
  ::sigaction(SIGTSTP, &g_previous[TERMINATING_COUNT], nullptr);
  ::sigaction(SIGXFSZ, &g_previous[TERMINATING_COUNT + 1], nullptr);
}

void remember_terminal(const struct termios& found, const struct termios& raw) {
  SignalBlock block;
  g_state.found = found;
  g_state.raw = raw;
  g_state.terminal_mode = TERMINAL_AS_FOUND;
  g_state.terminal_saved = 1;
}

bool terminal_remembered() { return g_state.terminal_saved != 0; }

void set_terminal_mode(TerminalMode mode) {
  if (!g_state.terminal_saved || g_state.terminal_mode == mode) return;
  {
    SignalBlock block;
    g_state.terminal_mode = mode;
  }
  // Outside the block: tcsetattr with TCSADRAIN waits for the output to drain.
  apply_terminal(mode);
}

bool take_continued() {
  if (g_state.continued == 0) return false;
  g_state.continued = 0;
  return true;
}

TerminalMode terminal_mode() { return static_cast<TerminalMode>(g_state.terminal_mode); }

void forget_terminal() {
  SignalBlock block;
  g_state.terminal_saved = 0;
}

void hold_console_output(const char* buffer, const volatile sig_atomic_t* size) {
  SignalBlock block;
  g_state.console_size = size;
  g_state.console_buffer = buffer;
}

int create_temporary(int dir_fd, const std::string& name, int& slot) {
  if (name.size() > MAX_TEMPORARY_NAME) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // The lowest free slot is taken, so that only as many slots are ever touched as are used at
  // once: one or two for a run that writes its files one by one, a plan's worth only for one
  // that registers a whole plan, which then finds each free slot at once.
  int free_slot = -1;
  for (int i = g_lowest_free; i < MAX_TEMPORARIES && free_slot < 0; ++i) {
    if (!g_state.temporaries[i].used) free_slot = i;
  }
  if (free_slot < 0) {
    errno = EMFILE;
    return -1;
  }
  g_lowest_free = free_slot + 1;
  // An exclusive create never opens what is there already, so it cannot wait on a FIFO or a
  // device; it is the one system call made with the signals blocked.
  int fd;
  int error;
  {
    SignalBlock block;
    do {
      fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC |
                                              O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    error = errno;
    if (fd >= 0) {
      TemporarySlot& taken = g_state.temporaries[free_slot];
      taken.dir_fd = dir_fd;
      std::memcpy(taken.name, name.c_str(), name.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      taken.used = 1;
    }
  }
  if (fd < 0) {
    errno = error;
    return -1;
  }
  slot = free_slot;
  return fd;
}

const char* temporary_name(int slot) {
  assert(slot >= 0 && slot < MAX_TEMPORARIES && g_state.temporaries[slot].used);
  return g_state.temporaries[slot].name;
}

void release_temporary(int slot) {
  if (slot < 0 || slot >= MAX_TEMPORARIES) return;
  // One flag, written at once: a handler sees the slot used, and its directory still open, or
  // not at all. Only the creation needs the signals blocked, for the file and its slot to
  // appear together.
  g_state.temporaries[slot].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_lowest_free = std::min(g_lowest_free, slot);
}

int delete_temporary(int slot) {
  if (slot < 0 || slot >= MAX_TEMPORARIES || !g_state.temporaries[slot].used) {
    errno = ENOENT;
    return -1;
  }
  const TemporarySlot& taken = g_state.temporaries[slot];
  const int result = ::unlinkat(taken.dir_fd, taken.name, 0);
  const int error = errno;
  release_temporary(slot);
  errno = error;
  return result;
}

}  // namespace jex::posix
