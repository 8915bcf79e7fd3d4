/*
 * Fills the buffer piece by piece from the system's random source, stopping at the first failed
 * call; size 0 succeeds without one.
 */
#include "host/system_random.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>
#else
#include <unistd.h>
#endif

namespace jex {

#ifdef _WIN32

bool system_random(uint8_t* out, size_t size) {
  while (size > 0) {
    // ULONG has 32 bits: capping before the cast keeps a larger size from being truncated.
    const ULONG part = static_cast<ULONG>(std::min<size_t>(size, ULONG{1} << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += part;
    size -= part;
  }
  return true;
}

#else

bool system_random(uint8_t* out, size_t size) {
  // getentropy gives at most 256 bytes a call.
  while (size > 0) {
    // 1000 bytes go as 256, 256, 256 and 232.
    const size_t part = std::min<size_t>(size, 256);
    if (::getentropy(out, part) != 0) return false;
    out += part;
    size -= part;
  }
  return true;
}

#endif

}  // namespace jex
