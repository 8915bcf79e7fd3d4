// The real binary in a child process, its pipes drained until it ends.

#include "tests/support/jex_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jex {

JexResult run_jex(const std::string& binary, const std::string& directory,
                  const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const std::string& keys) {
  JexResult result;
  int input[2];
  int output[2];
  if (::pipe(input) != 0) return result;
  if (::pipe(output) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return result;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::close(input[0]);
    ::close(input[1]);
    ::close(output[0]);
    ::close(output[1]);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      ::unsetenv((std::string("JEX_DRIVE_") + letter).c_str());
    }
    ::unsetenv("JEX_DISPLAY");
    ::unsetenv("COMSPEC");
    ::unsetenv("TERM");
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("jex"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  if (child < 0) {
    ::close(input[1]);
    ::close(output[0]);
    return result;
  }
  // The keys fit the pipe's buffer, so writing them all first cannot block on jex's output.
  // jex may end before it reads them all; its status says why, so a broken pipe is no error.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  if (!keys.empty() && ::write(input[1], keys.data(), keys.size()) < 0) {
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(input[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(output[0], buffer, sizeof buffer)) != 0) {
    if (got > 0) result.output.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace jex
