// The archive's data checked whole against its integrity block: before the installation
// writes its first file (the probe included), but for the new files it stages (stage.cc), and
// for jex --test. The headers were checked before the plan (archive_check.cc); this checks the
// data of the entries, so that a damaged, cut or changed archive is refused before it has
// changed anything, rather than leaving a product half old and half new.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/run.h"
#include "extract/decoder.h"
#include "extract/entry_check.h"
#include "extract/entry_verdict.h"
#include "extract/extract.h"
#include "extract/progress_counter.h"

namespace jex {

namespace {

// The vouched bytes of the entries that wanted picks, and the index of each in the table.
std::vector<EntryBytes> vouched_entries(const Run& run,
                                        const std::function<bool(size_t)>& wanted,
                                        std::vector<size_t>& indexes) {
  std::vector<EntryBytes> entries;
  size_t compressed = 0;
  for (size_t i = 0; i < run.table.size(); ++i) {
    const PlanEntry& entry = run.table[i];
    const ArchiveEntry read{entry.header, entry.data_offset, entry.data_out_of_reach};
    if (wanted(i)) {
      if (const std::optional<EntryBytes> bytes =
              vouched_bytes(*run.integrity, read, i, compressed)) {
        entries.push_back(*bytes);
        indexes.push_back(i);
      }
    }
    if ((entry.header.flags & FLAG_COMPRESSED) != 0) ++compressed;
  }
  return entries;
}

const char* failure_text(bool cut) { return cut ? "end early" : "do not match its hash"; }

// Checks the entries' vouched bytes, on a progress line of their own when they are many, and
// tells done how each came out (stopping when it returns false).
void check_vouched(Run& run, const std::vector<EntryBytes>& entries,
                   const std::function<bool(size_t, BytesCheck)>& done) {
  Host& host = run.host;
  uint64_t total = 0;
  for (const EntryBytes& entry : entries) total += entry.size;
  const bool shown = total >= CHECK_PROGRESS_BYTES;
  if (shown) host.print_text("Checking %-30s      ", "the archive's data");
  const std::function<void(int)> progress = [&host](int percent) { print_counter(host, percent); };
  check_entry_bytes(host, *run.archive, run.integrity->hash, entries, done,
                    shown ? progress : std::function<void(int)>{});
  if (shown) host.print_text("\n");
}

}  // namespace

bool check_before_writing(Run& run, const std::vector<bool>& staged_later) {
  if (!run.integrity) return true;
  std::vector<size_t> indexes;
  const std::vector<EntryBytes> entries = vouched_entries(
      run,
      [&](size_t i) { return writes_file(run.table[i]) && !staged_later[i]; },
      indexes);
  size_t failed = entries.size();
  BytesCheck failure = BytesCheck::MATCH;
  check_vouched(run, entries, [&](size_t i, BytesCheck outcome) {
    if (outcome == BytesCheck::MATCH) return true;
    failed = i;
    failure = outcome;
    return false;
  });
  if (failed == entries.size()) return true;
  report_damaged_data(run, indexes[failed], failure == BytesCheck::CUT);
  return false;
}

void report_damaged_data(Run& run, size_t index, bool cut) {
  Host& host = run.host;
  const std::string name = console_safe(run.table[index].header.name);
  const char* const why = failure_text(cut);
  host.print_text("Archive %s is damaged: the data of entry %s %s\n", run.archive_path.c_str(),
                  name.c_str(), why);
  host.report_failure(run.archive_path + ": damaged: the data of entry " + name + " " + why +
                      "; nothing installed");
  run.note_failure(EXIT_ARCHIVE);
}

Step run_test(Run& run) {
  Host& host = run.host;
  // The entries as the archive reader parsed them from the bytes it checked against the block.
  const std::vector<ArchiveEntry>& entries = run.contents.entries;
  const std::string title = console_safe(run.header.title);
  host.print_text("Testing archive %s%s%s\n", run.archive_path.c_str(), title.empty() ? "" : ": ",
                  title.c_str());
  host.print_text("%s\n", run.signer_line.c_str());
  if (!run.integrity) {
    host.print_text("The archive has no integrity block: stored entries are checked only for "
                    "their length\n");
  }
  // The stored bytes the block vouches for are checked first, all together (on helpers where
  // there are cores); then each entry is tested in order, a compressed one decoded.
  std::vector<std::optional<BytesCheck>> checked(entries.size());
  const IntegrityBlock* const block = run.integrity;
  if (block != nullptr) {
    std::vector<EntryBytes> vouched;
    std::vector<size_t> indexes;
    const std::vector<std::optional<EntryBytes>> bytes = vouched_bytes(*block, entries);
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (!bytes[i]) continue;
      vouched.push_back(*bytes[i]);
      indexes.push_back(i);
    }
    check_vouched(run, vouched, [&](size_t i, BytesCheck outcome) {
      checked[indexes[i]] = outcome;
      return true;
    });
  }
  HostConsole console(host);
  EntryTester tester(host, console, *run.archive, run.decoder, block);
  int damaged = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string name = console_safe(entries[i].header.name);
    host.print_text("Testing %-30s      ", name.c_str());
    const char* const damage = damage_text(tester.test(entries[i], i, checked[i]).damage);
    if (damage == nullptr) {
      // The decoder keeps the counter of a compressed entry; a stored one was checked whole.
      if ((entries[i].header.flags & FLAG_COMPRESSED) == 0) print_counter(host, 100);
      host.print_text(" OK\n");
    } else {
      host.print_text("\nEntry %s is damaged: %s\n", name.c_str(), damage);
      host.report_failure(run.archive_path + ": " + name + ": damaged: " + damage);
      ++damaged;
    }
  }
  const int count = static_cast<int>(entries.size());
  const char* const entries_word = count == 1 ? "entry" : "entries";
  const char* const against = run.integrity ? " against the archive's integrity block" : "";
  if (damaged == 0) {
    host.print_text("%d %s tested%s: no problems found\n", count, entries_word, against);
  } else {
    host.print_text("%d %s tested%s: %d damaged\n", count, entries_word, against, damaged);
    run.note_failure(EXIT_ARCHIVE);
  }
  return Step::END;
}

}  // namespace jex
