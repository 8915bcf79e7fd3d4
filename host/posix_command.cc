/*
 * Runs a command file through an interpreter by descriptor and waits for it. The descriptor
 * becomes a quoted /dev/fd word after -c; a forked child sets up its surroundings and execs, while
 * a close-on-exec pipe tells the parent whether that worked.
 */
#include "host/posix_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jex::posix {

std::string quote_for_shell(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
      // and the word reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

int run_interpreter(const std::string& interpreter, int file_fd, int dir_fd) {
  const std::string program = quote_for_shell("/dev/fd/" + std::to_string(file_fd));
  char* argv[] = {const_cast<char*>(interpreter.c_str()), const_cast<char*>("-c"),
                  const_cast<char*>(program.c_str()), nullptr};
  int report[2];  // the child writes errno here when it cannot start the interpreter
  if (::pipe(report) != 0) return errno;
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);

  const pid_t child = ::fork();
  if (child == 0) {
    // A blocked signal mask survives exec, so it is emptied here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    // The file's descriptor goes to the interpreter and to what it starts; nothing else does.
    if (::fchdir(dir_fd) != 0 || ::fcntl(file_fd, F_SETFD, 0) != 0) {
      error = errno;
    } else {
      ::execvp(argv[0], argv);
      error = errno;
    }
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int result = 0;
  if (child < 0) {
    result = errno;
  } else {
    // Set after the fork, since ignored signals would stay ignored through the child's exec.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int;
    struct sigaction old_quit;
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    int error = 0;
    ssize_t got;
    do {
      // A successful exec closes the last write end, giving 0 bytes and leaving result 0; a
      // failure delivers a whole errno.
      got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (got == static_cast<ssize_t>(sizeof error)) result = error;
  }
  ::close(report[0]);
  return result;
}

}  // namespace jex::posix
