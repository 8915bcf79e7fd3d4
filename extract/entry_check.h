// The archive's data checked against its integrity block before anything is written: every
// entry the run may write is read and hashed, by pieces on helper threads where the host can
// read that way, and the first that does not match stops the run before its first file. The
// check while writing stays (extract.h): a byte that changes in the archive after this check
// is still never installed.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "archive/integrity.h"

namespace jex {

class Host;
class Stream;

// One entry's bytes as the block vouches for them: a stored entry's original_size bytes
// against its entry hash, a compressed entry's whole stream against its stored hash.
struct EntryBytes {
  uint64_t offset;  // absolute, rising from one entry to the next
  uint32_t size;
  const Digest* expected;
};

// Helpers worth starting for the check: it only reads and hashes, and SHA-256 is slower than
// reading from the system's cache, so every core counts up to where the reads would not keep up.
// Past eight, the starts of the helpers and their turns at the one lock cost what they save
// (a 40 MiB file is checked no faster with fourteen).
constexpr int MAX_CHECK_HELPERS = 8;

enum class BytesCheck { MATCH, DIFFER, CUT };  // CUT: not all of them could be read

// Checks each entry's bytes, in order, as hash says, and tells done how each came out; it
// stops when done returns false. progress, when given, is told each new percentage of all the
// bytes checked so far (0 first). The archive stream's position is anywhere afterwards, and
// done may use the stream meanwhile.
void check_entry_bytes(Host& host, Stream& archive, EntryHash hash,
                       const std::vector<EntryBytes>& entries,
                       const std::function<bool(size_t, BytesCheck)>& done,
                       const std::function<void(int)>& progress = {});

}  // namespace jex
