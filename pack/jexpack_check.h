// `jexpack test`: every entry is tested by the installer's own test of an entry, in archive
// order with one decoder as jex --test tests them, so that what jex calls damaged jexpack cannot
// pass.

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

// An entry fails as it fails jex --test (extract/entry_verdict.h): when its data lie out of
// reach or run past the end of the archive, when its bytes do not match the integrity block's
// hashes, when a stored entry has fewer bytes of data than its size, or when its stream needs
// more than its own bytes and their slack or decodes to less than original_size. A final match
// that runs past the original size is no fault: an installation writes it only up to that size.
// The decoder's work is bounded by the stored size, as the installer bounds it. With trusted
// keys, an archive that no trusted key signed fails too. Throws PackError when the archive
// can't be read.
CheckReport check_archive(ArchiveSource& source, const std::string& path,
                          const ArchiveListing& listing,
                          const CheckOptions& options = {});

}  // namespace jex
