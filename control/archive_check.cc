// Before the plan: the archive reader has found the integrity block, when there is one, and
// checked that it vouches for the headers the plan is about to list; its entry hashes check
// every entry as it is written. With --trust, a trusted key must have signed it. Bytes after
// the data area that are no block this installer can check are said, never passed over.

#include <string>
#include <vector>

#include "control/run.h"

namespace jex {

bool verify_archive(Run& run) {
  const ArchiveContents& contents = run.contents;
  if (!contents.block_unchecked.empty()) {
    run.signer_line = "Integrity block not checked: " + contents.block_unchecked + "\n";
    run.host.report_failure(run.archive_path + ": integrity block not checked: " +
                            contents.block_unchecked);
  }
  if (!run.trusted_keys.empty()) {
    const std::string refusal = trust_refusal(contents, run.trusted_keys);
    if (!refusal.empty()) {
      run.host.print_text("Archive %s is refused: %s\n", run.archive_path.c_str(),
                          refusal.c_str());
      run.host.report_failure(run.archive_path + ": refused: " + refusal);
      run.note_failure(EXIT_ARCHIVE);
      return false;
    }
    run.signer_line =
        "Signed by trusted key " + key_id_text(contents.block->signature->key_id) + "\n";
  } else if (contents.block && contents.block->signature) {
    // Without a trusted key the signature proves nothing, but it says who claims the archive.
    run.signer_line = "Signed by key " + key_id_text(contents.block->signature->key_id) +
                      " (not checked: no --trust)\n";
  }
  run.integrity = contents.block ? &*contents.block : nullptr;
  return true;
}

}  // namespace jex
