// The real jex binary in a child process that the test steers while it runs: keys are written
// when the test chooses (the input stays open until then), the output is read as it comes, and
// the test can wait for a text to appear, send a signal and reap the child with a time limit.

#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace jex {

class JexChild {
 public:
  // Starts jex in directory with args; environment as for run_jex (tests/support/jex_process.h).
  // before_exec, when given, runs in the child just before jex starts (a resource limit, say).
  JexChild(const std::string& binary, const std::string& directory,
           const std::vector<std::string>& args,
           const std::map<std::string, std::string>& environment,
           const std::function<void()>& before_exec = {});
  ~JexChild();  // kills a child still running
  JexChild(const JexChild&) = delete;
  JexChild& operator=(const JexChild&) = delete;

  void type(const std::string& keys);
  void end_input();
  // Reads output until text has appeared or the time is up; true when it appeared.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits for jex to end, reading its output; false when it had not ended in time (it is then
  // killed). exit_status or signal tells how it ended.
  bool wait_end(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void signal(int signal_number);

  const std::string& output() const { return output_; }
  int exit_status = -1;
  int ended_by_signal = 0;

 private:
  void drain(int timeout_ms);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  std::string output_;
};

}  // namespace jex
