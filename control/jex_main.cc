// The jex executable: the installer on the POSIX host, or on the Windows host in the Windows
// build.

#include <string>
#include <vector>

#include "control/run.h"
#ifdef _WIN32
#include "host/windows_host.h"
#else
#include "host/posix_host.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::unique_ptr<jex::Host> host = jex::make_windows_host();
  const std::vector<std::string> args = jex::windows_arguments();
#else
  std::unique_ptr<jex::Host> host = jex::make_posix_host();
  const std::vector<std::string> args(argv, argv + argc);
#endif
#ifdef JEX_SELF_EXTRACTING
  const bool self_extracting = true;  // the program of a self-extracting installer
#else
  const bool self_extracting = false;
#endif
  const int status = jex::run_installer(*host, args, self_extracting);
  host->exit_program(status);
}
