// The POSIX host: drive letters mapped to host directories (JEX_DRIVE_A .. JEX_DRIVE_Z, drive C
// the starting directory by default), DOS stamps from local modification times, raw unechoed
// keys on a terminal, and the display class from JEX_DISPLAY (VGA by default).

#pragma once

#include <memory>

#include "host/host.h"

namespace jex {

std::unique_ptr<Host> make_posix_host();

}  // namespace jex
