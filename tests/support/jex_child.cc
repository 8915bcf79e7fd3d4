/*
 * Forks a child with one pipe for its input and one shared by its standard output and error, then
 * lets the test drive it from outside. Both waiting methods gather output through the same short
 * polling read, which appends to one growing buffer and marks the pipe closed at its end. The
 * process id is positive only while a child is unreaped, which tells the destructor and the signal
 * sender whether there is a process to act on. Keys can be sent until the input is closed, which
 * the child sees as end of file.
 */
#include "tests/support/jex_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace jex {

JexChild::JexChild(const std::string& binary, const std::string& directory,
                   const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& environment,
                   const std::function<void()>& before_exec) {
  int input[2];
  int output[2];
  // Without pipes no child is started and pid_ stays -1, so wait_end returns at once with
  // exit_status still -1.
  if (::pipe(input) != 0) return;
  if (::pipe(output) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::close(input[0]);
    ::close(input[1]);
    ::close(output[0]);
    ::close(output[1]);
    // Cleared before the test's own variables are set, so those survive and inherited ones do not.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      ::unsetenv((std::string("JEX_DRIVE_") + letter).c_str());
    }
    ::unsetenv("JEX_DISPLAY");
    ::unsetenv("COMSPEC");
    ::unsetenv("TERM");
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    // _exit skips the exit handlers and stream buffers copied from the test process. 126 means the
    // directory could not be entered, 127 that the binary could not be started.
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    // A test run in the background (a shell's `&`) has SIGINT and SIGQUIT ignored, which jex
    // would keep; the signals a test sends must find their defaults.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      ::signal(signal_number, SIG_DFL);
    }
    if (before_exec) before_exec();
    // The pointers refer to strings in args, which stay alive until execv replaces the process.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("jex"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  input_ = input[1];
  output_fd_ = output[0];
  ::fcntl(input_, F_SETFD, FD_CLOEXEC);
  ::fcntl(output_fd_, F_SETFD, FD_CLOEXEC);
}

JexChild::~JexChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  end_input();
  if (output_fd_ >= 0) ::close(output_fd_);
}

// SIGPIPE is ignored around the write, because a child that has already ended would otherwise take
// the test process down with it; the previous handling is put back afterwards.
void JexChild::type(const std::string& keys) {
  if (input_ < 0) return;
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  if (::write(input_, keys.data(), keys.size()) < 0) {
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

void JexChild::end_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// Makes at most one read of up to 4096 bytes, so callers loop. A timeout leaves everything as it
// was.
void JexChild::drain(int timeout_ms) {
  if (output_fd_ < 0) return;
  struct pollfd ready{output_fd_, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
  if (got > 0) {
    output_.append(buffer, static_cast<size_t>(got));
  } else if (got == 0) {
    ::close(output_fd_);
    output_fd_ = -1;
  }
}

// Searches all output since the start, so a text that came before the call counts at once. The end
// of the output stops the wait early.
bool JexChild::wait_for(const std::string& text, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up || output_fd_ < 0) {
      return output_.find(text) != std::string::npos;
    }
    drain(50);
  }
  return true;
}

bool JexChild::wait_end(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    // Reading while waiting keeps a child with much output from blocking on a full pipe and never
    // ending.
    drain(20);
    int status;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Forgotten once reaped, since the system may give the number to another process that a
      // later kill would hit.
      pid_ = -1;
      if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) ended_by_signal = WTERMSIG(status);
      while (output_fd_ >= 0) drain(100);
      return true;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      // exit_status and ended_by_signal keep their initial values here, so the kill does not look
      // like the child's own end.
      return false;
    }
  }
  return true;
}

void JexChild::signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

}  // namespace jex
