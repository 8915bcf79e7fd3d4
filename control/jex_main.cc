// The jex executable: the installer on the POSIX host.

#include <string>
#include <vector>

#include "control/run.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
  std::unique_ptr<jex::Host> host = jex::make_posix_host();
  const std::vector<std::string> args(argv, argv + argc);
  const int status = jex::run_installer(*host, args);
  host->exit_program(status);
}
