// Signals on the POSIX host: each signal that ends the run deletes the temporaries still
// registered and gives the terminal back, a stop gives it back while stopped, a signal ignored
// from the start stays ignored, and the signals are held only around the create itself.

#include "host/posix_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "host/posix_host.h"
#include "tests/support/posix_fixture.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using posix_signals = PosixFixture;

bool termination_signals_blocked() {
  sigset_t now;
  ::sigprocmask(SIG_BLOCK, nullptr, &now);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    if (sigismember(&now, signal_number)) return true;
  }
  return false;
}

// A child that makes a host on the given standard input, runs prepare, says so on ready and
// then waits for a key; the caller sends it a signal.
template <typename Prepare>
pid_t start_waiting_child(int input, int& ready_fd, Prepare prepare) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    const struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Whatever the test runner ignores or blocks, the host is to start with every signal as a
    // shell would give it.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM,
                              SIGVTALRM, SIGTSTP}) {
      ::signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(input, STDIN_FILENO);
    std::unique_ptr<Host> host = make_posix_host();
    const char status = prepare(*host) ? 'y' : 'n';
    if (::write(ready[1], &status, 1) != 1) ::_exit(4);
    host->read_key();  // a key that never comes, with every signal free to end the run
    ::_exit(3);
  }
  ::close(ready[1]);
  ready_fd = ready[0];
  return child;
}

bool child_is_ready(int ready_fd) {
  char status = 0;
  const bool ready = ::read(ready_fd, &status, 1) == 1 && status == 'y';
  ::close(ready_fd);
  return ready;
}

TEST_F(posix_signals, a_signal_that_ends_the_run_deletes_the_registered_temporaries) {
  make_dirs("c");
  map('C', "c");
  int keys[2];
  ASSERT_EQ(0, ::pipe(keys));  // never written: the child waits at its question
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM,
                            SIGVTALRM}) {
    SCOPED_TRACE(signal_number);
    int ready = -1;
    const pid_t child = start_waiting_child(keys[0], ready, [](Host& host) {
      // Given up again at the start, in the middle and at the end of the list.
      bool made = true;
      for (const char* name : {"C:\\KEPT.TMP", "C:\\JEX1.TMP", "C:\\MIDDLE.TMP",
                               "C:\\JEX2.TMP", "C:\\LAST.TMP"}) {
        std::unique_ptr<Stream> file = host.create_temporary_file(name);
        made = made && file && file->put_byte('x') == 'x' && file->close() == 0;
      }
      for (const char* name : {"C:\\KEPT.TMP", "C:\\MIDDLE.TMP", "C:\\LAST.TMP"}) {
        host.remove_temporary_file(name);
      }
      std::unique_ptr<Stream> open = host.create_temporary_file("C:\\JEX3.TMP");
      made = made && open && !termination_signals_blocked();
      open.release();  // still being written when the signal comes
      return made;
    });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(child_is_ready(ready));
    ::kill(child, signal_number);
    EXPECT_EQ(128 + signal_number, wait_for_child(child));  // ended by that very signal
    for (const char* name : {"JEX1.TMP", "JEX2.TMP", "JEX3.TMP"}) {
      EXPECT_FALSE(exists(std::string("c/") + name)) << name;
    }
    for (const char* name : {"KEPT.TMP", "MIDDLE.TMP", "LAST.TMP"}) {
      EXPECT_TRUE(exists(std::string("c/") + name)) << name;
      fs::remove(at(std::string("c/") + name));
    }
  }
  ::close(keys[0]);
  ::close(keys[1]);
}

// The installer gives a file back by the path it made it by, whose name is not always the one
// the file was made under: a code page 437 byte is written in UTF-8, a path may end in ".".
TEST_F(posix_signals, a_temporary_is_given_back_by_the_path_it_was_made_by) {
  make_dirs("c/SUB");
  map('C', "c");
  int keys[2];
  ASSERT_EQ(0, ::pipe(keys));
  struct Case {
    const char* path;
    const char* made;  // on the host
    bool given_back;
  };
  static const Case CASES[] = {
      {"C:\\\x82T\x90.TMP", "c/\xC3\xA9T\xC3\x89.TMP", true},
      {"C:\\SUB\\DOT.TMP\\.", "c/SUB/DOT.TMP", true},
      {"C:\\SUB\\PLAIN.TMP", "c/SUB/PLAIN.TMP", false},
      {"C:\\\x82GONE.TMP", "c/\xC3\xA9GONE.TMP", false},
      {"C:\\SUB\\DOTGONE.TMP\\.", "c/SUB/DOTGONE.TMP", false},
      {"C:\\SUB\\\x9A.TMP", "c/SUB/\xC3\x9C.TMP", true},
      {"C:\\LAST.TMP", "c/LAST.TMP", true},
  };
  int ready = -1;
  const pid_t child = start_waiting_child(keys[0], ready, [](Host& host) {
    bool made = true;
    for (const Case& c : CASES) {
      std::unique_ptr<Stream> file = host.create_temporary_file(c.path);
      made = made && file && file->close() == 0;
    }
    for (const Case& c : CASES) {
      if (c.given_back) host.remove_temporary_file(c.path);
    }
    return made;
  });
  ASSERT_GT(child, 0);
  EXPECT_TRUE(child_is_ready(ready));
  ::kill(child, SIGTERM);
  EXPECT_EQ(128 + SIGTERM, wait_for_child(child));
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.given_back, exists(c.made));  // the others were still registered
  }
  ::close(keys[0]);
  ::close(keys[1]);
}

// A log file keeps what was printed up to the signal, the held block included; a pipe is not
// written from the handler, where a reader that does not read would make it wait.
TEST_F(posix_signals, a_signal_that_ends_the_run_writes_out_the_text_held_for_a_log_file) {
  for (const bool to_file : {true, false}) {
    SCOPED_TRACE(to_file ? "file" : "pipe");
    int pipe_ends[2] = {-1, -1};
    const int out = to_file ? ::open(at("log.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                            : (::pipe(pipe_ends) == 0 ? pipe_ends[1] : -1);
    ASSERT_GE(out, 0);
    const int status = run_in_child([out] {
      ::signal(SIGTERM, SIG_DFL);
      ::dup2(out, STDOUT_FILENO);
      std::unique_ptr<Host> host = make_posix_host();
      host->print_text("Creating %-30s      ", "BIG.DAT");
      ::raise(SIGTERM);
      return 3;
    });
    EXPECT_EQ(128 + SIGTERM, status);
    ::close(out);
    const std::string expected = "Creating BIG.DAT" + std::string(30 - 7 + 6, ' ');
    if (to_file) {
      EXPECT_EQ(expected, read("log.txt"));
    } else {
      char buffer[128];
      EXPECT_EQ(0, ::read(pipe_ends[0], buffer, sizeof buffer));  // ended, and nothing sent
      ::close(pipe_ends[0]);
    }
  }
}

// Under nohup, or in a job that ignores a signal, the run goes on through it.
TEST_F(posix_signals, a_signal_ignored_from_the_start_stays_ignored) {
  make_dirs("c");
  map('C', "c");
  EXPECT_EQ(0, run_in_child([] {
    ::signal(SIGHUP, SIG_IGN);
    std::unique_ptr<Host> host = make_posix_host();
    std::unique_ptr<Stream> file = host->create_temporary_file("C:\\JEX1.TMP");
    if (!file) return 1;
    ::raise(SIGHUP);
    return 0;
  }));
  EXPECT_TRUE(exists("c/JEX1.TMP"));  // nothing ended the run, so nothing deleted it
}

TEST_F(posix_signals, temporaries_are_made_exclusively_and_only_so_many_at_once) {
  make_dirs("c");
  map('C', "c");
  write("c/THERE.TMP", "someone's");
  std::unique_ptr<Host> host = make_posix_host();
  EXPECT_FALSE(host->create_temporary_file("C:\\THERE.TMP"));
  EXPECT_EQ(EEXIST, host->last_error());
  EXPECT_FALSE(host->create_temporary_file("C:\\there.tmp"));
  EXPECT_EQ("someone's", read("c/THERE.TMP"));
  // A slot holds the longest name the installer registers, twelve characters of code page 437.
  EXPECT_FALSE(
      host->create_temporary_file("C:\\" + std::string(posix::MAX_TEMPORARY_NAME + 1, 'N')));
  EXPECT_EQ(ENAMETOOLONG, host->last_error());
  const std::string longest = "C:\\" + std::string(12, '\xDB');
  std::unique_ptr<Stream> fits = host->create_temporary_file(longest);
  ASSERT_TRUE(fits);
  fits->close();
  host->remove_temporary_file(longest);
  // Closed, each stays registered: a slot holds a name, not a descriptor.
  for (int i = 0; i < posix::MAX_TEMPORARIES; ++i) {
    std::unique_ptr<Stream> file =
        host->create_temporary_file("C:\\JEX" + std::to_string(i) + ".TMP");
    ASSERT_TRUE(file);
    file->close();
  }
  EXPECT_FALSE(host->create_temporary_file("C:\\MORE.TMP"));
  EXPECT_EQ(EMFILE, host->last_error());
  EXPECT_FALSE(exists("c/MORE.TMP"));
  host->remove_temporary_file("C:\\JEX0.TMP");  // a slot is free again
  EXPECT_TRUE(host->create_temporary_file("C:\\MORE.TMP"));
  EXPECT_FALSE(termination_signals_blocked());
}

TEST_F(posix_signals, a_signal_that_ends_the_run_gives_the_terminal_back) {
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(open_pty(master, slave));
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    int ready = -1;
    const pid_t child = start_waiting_child(slave, ready, [](Host&) { return true; });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(child_is_ready(ready));
    struct termios mode;
    ASSERT_EQ(0, ::tcgetattr(slave, &mode));
    EXPECT_EQ(0u, mode.c_lflag & ICANON);  // raw while it waits
    ::kill(child, signal_number);
    EXPECT_EQ(128 + signal_number, wait_for_child(child));
    ASSERT_EQ(0, ::tcgetattr(slave, &mode));
    EXPECT_EQ(static_cast<tcflag_t>(ICANON | ECHO), mode.c_lflag & (ICANON | ECHO));
  }
  ::close(slave);
  ::close(master);
}

// Ctrl-Z: the terminal is the shell's while jex is stopped, and raw again when it goes on.
TEST_F(posix_signals, a_stop_gives_the_terminal_back_until_the_run_goes_on) {
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(open_pty(master, slave));
  int ready = -1;
  const pid_t child = start_waiting_child(slave, ready, [](Host&) {
    // A group of its own, so that a stop is not dropped as it is in an orphaned group.
    return ::setpgid(0, 0) == 0;
  });
  ASSERT_GT(child, 0);
  ASSERT_TRUE(child_is_ready(ready));
  ::kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status));
  struct termios mode;
  ASSERT_EQ(0, ::tcgetattr(slave, &mode));
  EXPECT_EQ(static_cast<tcflag_t>(ICANON | ECHO), mode.c_lflag & (ICANON | ECHO));
  ::kill(child, SIGCONT);
  bool raw = false;
  for (int look = 0; look < 10000 && !raw; ++look) {
    ASSERT_EQ(0, ::tcgetattr(slave, &mode));
    raw = (mode.c_lflag & ICANON) == 0;
    if (!raw) ::usleep(1000);
  }
  EXPECT_TRUE(raw);
  if (!raw) ::kill(child, SIGKILL);
  // A key without a newline reaches only a raw terminal's reader.
  ASSERT_EQ(1, ::write(master, "k", 1));
  EXPECT_EQ(3, wait_for_child(child));
  ::close(slave);
  ::close(master);
}

// A helper takes no signal; the thread that starts it holds none back afterwards, also when the
// system could not start it (here: a default stack far larger than any address space), so that
// Ctrl-C still ends the run at every later question.
TEST_F(posix_signals, helpers_block_every_signal_and_a_failed_start_leaves_none_blocked) {
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_FALSE(termination_signals_blocked());
  bool helper_blocked = false;
  host->start_helper([&] { helper_blocked = termination_signals_blocked(); }).join();
  EXPECT_TRUE(helper_blocked);
  EXPECT_FALSE(termination_signals_blocked());

  pthread_attr_t previous;
  pthread_attr_t huge;
  ASSERT_EQ(0, ::pthread_getattr_default_np(&previous));
  ASSERT_EQ(0, ::pthread_attr_init(&huge));
  ASSERT_EQ(0, ::pthread_attr_setstacksize(&huge, size_t{1} << 52));
  ASSERT_EQ(0, ::pthread_setattr_default_np(&huge));
  bool threw = false;
  try {
    host->start_helper([] {}).join();
  } catch (const std::system_error&) {
    threw = true;
  }
  ASSERT_EQ(0, ::pthread_setattr_default_np(&previous));
  ::pthread_attr_destroy(&huge);
  ::pthread_attr_destroy(&previous);
  ASSERT_TRUE(threw) << "the thread started, so the test proves nothing";
  EXPECT_FALSE(termination_signals_blocked());
}

}  // namespace
}  // namespace jex
