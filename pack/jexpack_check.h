// `jexpack test`: every compressed entry is decoded in memory by the installer's own decoder,
// in archive order with one decoder as an installation of every entry would, and compared with
// what its header promises.

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pack/jexpack_read.h"

namespace jex {

struct CheckOptions {
  // Console text of the decoder's percentage counter (it writes backspaces to step back), or
  // none to keep the check quiet.
  std::function<void(const std::string& text)> console;
  // As jex --trust: the archive must be signed by one of these keys.
  std::vector<PublicKey> trusted;
};

struct CheckReport {
  int entries_decoded = 0;
  int entries_hashed = 0;  // entries whose bytes were checked against the integrity block
  std::vector<std::string> problems;  // the listing's problems and the decoder's findings
};

// An entry fails when its data run past the end of the archive, when its stream does not
// produce exactly original_size bytes (a final match that runs past the end counts), when
// the decoder had to read more than its two bytes of slack past the entry's stored_size, or
// when its bytes do not match the integrity block's hash. The decoder's work is bounded by the
// stored size, as the installer bounds it. With trusted keys, an archive that no trusted key
// signed fails too.
CheckReport check_archive(ArchiveSource& source, const std::string& path,
                          const ArchiveListing& listing,
                          const CheckOptions& options = {});

}  // namespace jex
