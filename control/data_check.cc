// The archive's data checked whole against its integrity block: before the installation
// writes its first file (the probe included), and for jex --test. The headers were checked
// before the plan (archive_check.cc); this checks the data of the entries, so that a damaged,
// cut or changed archive is refused before it has changed anything, rather than leaving a
// product half old and half new.

#include <cstdio>
#include <string>
#include <vector>

#include "control/run.h"
#include "extract/entry_check.h"
#include "extract/extract.h"
#include "extract/progress_counter.h"

namespace jex {

namespace {

// A check of fewer bytes ends in about a tenth of a second on one core; a longer one shows
// its progress, as a file being written does, so that it never looks hung.
constexpr uint64_t CHECK_PROGRESS_BYTES = 64u << 20;

// An entry's data as the block vouches for them, where it holds a hash of what is stored: a
// stored entry's original bytes, or a compressed one's stream when the block has the streams'
// hashes (the first index of every compressed entry's stored hash is counted by the caller).
bool vouched_bytes(const IntegrityBlock& block, const PlanEntry& entry, size_t i,
                   size_t compressed_before, EntryBytes& bytes) {
  const EntryHeader& header = entry.header;
  if (entry.data_out_of_reach) return false;
  const uint64_t offset = static_cast<uint32_t>(entry.data_offset);
  if ((header.flags & FLAG_COMPRESSED) == 0) {
    if (header.original_size > header.stored_size) return false;  // refused when written
    bytes = EntryBytes{offset, header.original_size, &block.entry_digests[i]};
    return true;
  }
  if (compressed_before >= block.stored_digests.size()) return false;
  bytes = EntryBytes{offset, header.stored_size, &block.stored_digests[compressed_before]};
  return true;
}

// The vouched bytes of the entries that wanted picks, and the index of each in the table.
std::vector<EntryBytes> vouched_entries(const Run& run, bool (*wanted)(const PlanEntry&),
                                        std::vector<size_t>& indexes) {
  std::vector<EntryBytes> entries;
  size_t compressed = 0;
  for (size_t i = 0; i < run.table.size(); ++i) {
    const PlanEntry& entry = run.table[i];
    EntryBytes bytes{};
    if (wanted(entry) && vouched_bytes(*run.integrity, entry, i, compressed, bytes)) {
      entries.push_back(bytes);
      indexes.push_back(i);
    }
    if ((entry.header.flags & FLAG_COMPRESSED) != 0) ++compressed;
  }
  return entries;
}

const char* failure_text(bool cut) { return cut ? "end early" : "do not match its hash"; }

}  // namespace

bool check_before_writing(Run& run) {
  if (!run.integrity) return true;
  Host& host = run.host;
  std::vector<size_t> indexes;
  const std::vector<EntryBytes> entries = vouched_entries(
      run, [](const PlanEntry& entry) { return writes_file(entry); }, indexes);
  uint64_t total = 0;
  for (const EntryBytes& entry : entries) total += entry.size;
  const bool shown = total >= CHECK_PROGRESS_BYTES;
  if (shown) host.print_text("Checking %-30s      ", "the archive's data");
  const std::function<void(int)> progress = [&host](int percent) { print_counter(host, percent); };
  const CheckResult result = check_entry_bytes(host, *run.archive, run.integrity->hash, entries,
                                               shown ? progress : std::function<void(int)>{});
  if (shown) host.print_text("\n");
  if (result.failed == entries.size()) return true;
  host.print_text("Archive %s is damaged: the data of entry %s %s\n",
                  run.archive_path.c_str(),
                  console_safe(run.table[indexes[result.failed]].header.name).c_str(),
                  failure_text(result.cut));
  run.note_failure(EXIT_ARCHIVE);
  return false;
}

}  // namespace jex
