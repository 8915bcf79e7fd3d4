// New files written while they are checked. With an integrity block hashed by pieces, the
// stored entries that the plan creates (nothing being at their names) are not checked before
// the probe as the others are: once the target is ready they are written under their own names
// from the very pieces being hashed, each byte read and hashed once, and they stay registered
// as temporary, so that a fatal end or a signal deletes them, until every one has been checked.
// Only then does the run's loop give them their lines. One that does not match has every file
// staged deleted again, and the directories the run made removed, so that the target is as it
// was: the run installs nothing from a damaged archive, as when every entry was checked first.
// Staging needs no space beyond what the plan counts: each file is one the run creates anyway.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/run.h"
#include "extract/extract.h"
#include "extract/stored_prefetch.h"

namespace jex {

std::vector<bool> stageable_entries(const Run& run) {
  std::vector<bool> stageable(run.table.size(), false);
  if (run.integrity == nullptr || run.integrity->hash != EntryHash::SHA256_PIECES) {
    return stageable;
  }
  const int64_t length = run.archive->length();
  for (size_t i = 0; i < run.table.size(); ++i) {
    const PlanEntry& entry = run.table[i];
    stageable[i] = entry.action == ACTION_CREATE && read_ahead_span(entry, length).has_value();
  }
  return stageable;
}

bool stage_new_files(Run& run, ExtractContext& context, std::unique_ptr<FileHandle> reader,
                     const std::vector<bool>& stageable,
                     const std::vector<std::string>& made_directories,
                     std::vector<StagedEntry>& staged) {
  Host& host = run.host;
  const int64_t length = run.archive->length();
  std::vector<StoredSpan> spans;
  uint64_t bytes = 0;
  for (size_t i = 0; i < run.table.size(); ++i) {
    if (!stageable[i]) continue;
    spans.push_back(*read_ahead_span(run.table[i], length));
    bytes += spans.back().size;
  }
  StageProgress progress;
  progress.total = bytes;
  progress.shown = bytes >= CHECK_PROGRESS_BYTES;
  size_t failed = run.table.size();
  {
    const int helpers = writing_helpers(spans, host.cores());
    StoredPrefetch prefetch(host, std::move(reader), std::move(spans), helpers);
    if (progress.shown) host.print_text("Checking %-30s      ", "the archive's data");
    for (size_t i = 0; i < run.table.size() && failed == run.table.size(); ++i) {
      if (!stageable[i]) continue;
      staged[i] =
          stage_entry(context, run.table[i], run.integrity->entry_digests[i], prefetch, progress);
      const StageResult result = staged[i].result;
      if (result == StageResult::DAMAGED || result == StageResult::CUT) failed = i;
    }
    if (progress.shown) host.print_text("\n");
  }
  if (failed == run.table.size()) return true;
  for (size_t i = 0; i < failed; ++i) {
    if (staged[i].result != StageResult::STAGED) continue;
    delete_temporary(host, context.target_path + run.table[i].header.name);
    staged[i].result = StageResult::NOT_CREATED;
  }
  // Deepest first; one that holds anything now (the user's, or a file that could not be
  // deleted) stays.
  for (auto it = made_directories.rbegin(); it != made_directories.rend(); ++it) {
    host.remove_directory(*it);
  }
  report_damaged_data(run, failed, staged[failed].result == StageResult::CUT);
  return false;
}

}  // namespace jex
