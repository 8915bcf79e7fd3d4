// The POSIX host: drive letters mapped to host directories (JEX_DRIVE_A .. JEX_DRIVE_Z, drive C
// the starting directory by default), DOS stamps from local modification times, raw unechoed
// keys on a terminal, and the display class from JEX_DISPLAY (VGA by default).
// docs/posix-host.md describes the conventions for users. The rooms it is built from:
//   posix_paths     drives, paths and the walk down to a held directory
//   posix_listing   the kept directory listings behind look-ups that ignore case
//   posix_file      opening a placed name, and the open file (kernel copies, reservations)
//   posix_console   console text and cursor moves
//   posix_keys      keys and the typed line
//   posix_signals   signals, the terminal they give back, and the temporaries they delete
//   posix_command   running an installed file through the interpreter
//   dos_stamp, cp437  shared with every host

#pragma once

#include <memory>

#include "host/display.h"
#include "host/host.h"
#include "host/posix_listing.h"

namespace jex {

struct PosixHostOptions {
  posix::ListingPolicy listings;
};

// The host serves one run at a time: its signal handlers act for the latest one made.
std::unique_ptr<Host> make_posix_host(const PosixHostOptions& options = {});


}  // namespace jex
