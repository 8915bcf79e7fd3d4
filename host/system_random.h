// Random bytes from the system's own source: getentropy on POSIX, BCryptGenRandom on Windows.
// The packer's keys, key ids and salts come from here rather than from libgcrypt's generator:
// on Windows that one gathers its entropy by querying every kind of system information,
// handles and processes included, and wine's server (8.0) crashes on the handle query while
// another process is starting, which takes down every program that wine runs at the time.

#pragma once

#include <cstddef>
#include <cstdint>

namespace jex {

// Fills out with size random bytes. False, with out's contents unspecified, when the system
// gives none.
[[nodiscard]] bool system_random(uint8_t* out, size_t size);

}  // namespace jex
