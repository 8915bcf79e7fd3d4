// Placeholder POSIX host; replaced by the real one.
#include "host/posix_host.h"
namespace jex {
std::unique_ptr<Host> make_posix_host() { return nullptr; }
}  // namespace jex
