// The real binary in a child process, its pipes drained until it ends.

#include "tests/support/jex_process.h"

#include "tests/support/jex_child.h"

namespace jex {

JexResult run_jex(const std::string& binary, const std::string& directory,
                  const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const std::string& keys) {
  JexChild child(binary, directory, args, environment);
  // The keys fit the pipe's buffer, so writing them all first cannot block on jex's output.
  // jex may end before it reads them all; its status says why, so a broken pipe is no error.
  child.type(keys);
  child.end_input();
  JexResult result;
  // A run that has not ended in ten minutes has hung; it is killed and says so by its status.
  if (child.wait_end(std::chrono::minutes(10))) {
    result.exit_status = child.exit_status;
    result.signal = child.ended_by_signal;
  }
  result.output = child.output();
  return result;
}

}  // namespace jex
