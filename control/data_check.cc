// The archive's data checked whole against its integrity block: before the installation
// writes its first file (the probe included), and for jex --test. The headers were checked
// before the plan (archive_check.cc); this checks the data of the entries, so that a damaged,
// cut or changed archive is refused before it has changed anything, rather than leaving a
// product half old and half new.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/run.h"
#include "extract/decoder.h"
#include "extract/entry_check.h"
#include "extract/extract.h"
#include "extract/progress_counter.h"

namespace jex {

namespace {

// A check of fewer bytes is over in a few hundredths of a second; a longer one shows its
// progress, as a file being written does, so that it never looks hung.
constexpr uint64_t CHECK_PROGRESS_BYTES = 64u << 20;

// An entry's data as the block vouches for them, where it holds a hash of what is stored: a
// stored entry's original bytes, or a compressed one's stream when the block has the streams'
// hashes. compressed_before, the compressed entries before it, is where its stream's hash is.
bool vouched_bytes(const IntegrityBlock& block, const PlanEntry& entry, size_t i,
                   size_t compressed_before, EntryBytes& bytes) {
  const EntryHeader& header = entry.header;
  if (entry.data_out_of_reach) return false;
  const uint64_t offset = entry.data_offset;
  if ((header.flags & FLAG_COMPRESSED) == 0) {
    if (header.original_size > header.stored_size) return false;  // refused when written
    bytes = EntryBytes{offset, header.original_size, &block.entry_digests[i]};
    return true;
  }
  const Digest* expected = stream_digest(block, compressed_before);
  if (expected == nullptr) return false;
  bytes = EntryBytes{offset, header.stored_size, expected};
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

// The entry table as the test uses it: the headers as the archive reader parsed them from the
// bytes it checked against the block.
void make_test_table(Run& run) {
  run.table.clear();
  for (const ArchiveEntry& read : run.contents.entries) run.table.push_back(plan_entry(read));
}

// Tests one entry whose stored bytes, when the block vouches for them, came out as checked: a
// compressed one is decoded (to nothing) and, with a block, its decoded bytes hashed. The
// reason it is damaged, or nullptr.
const char* test_entry(Run& run, size_t i, std::optional<BytesCheck> checked) {
  const PlanEntry& entry = run.table[i];
  const EntryHeader& header = entry.header;
  if (entry.data_out_of_reach) return "its data lie beyond the 4 GiB that an archive can reach";
  if (checked == BytesCheck::CUT) return "its data end early";
  if (checked == BytesCheck::DIFFER) return "its data do not match the archive's hash of them";
  const uint64_t offset = entry.data_offset;
  const int64_t length = run.archive->length();
  if (length >= 0 && offset + header.stored_size > static_cast<uint64_t>(length)) {
    return "its data end early";
  }
  if ((header.flags & FLAG_COMPRESSED) == 0) {
    return header.original_size > header.stored_size ? "its data end early" : nullptr;
  }
  if (run.archive->seek(entry.data_offset) != 0) return "its data end early";
  uint64_t produced = 0;
  Stream output(run.host, std::make_unique<CountingFile>(produced), true);
  output.set_buffer(STREAM_MAX_BUFFER);
  std::optional<EntryDigest> digest;
  if (run.integrity) digest.emplace(run.integrity->hash);
  const uint32_t past_end = run.decoder.decode_entry(
      run.host, *run.archive, output, header.original_size,
      DecodeLimits{header.stored_size, DECODER_SLACK}, digest ? &*digest : nullptr);
  output.close();
  if (past_end > DECODER_SLACK || produced < header.original_size) return "its data end early";
  if (digest && digest->finish() != run.integrity->entry_digests[i]) {
    return "its bytes do not match the archive's hash of them";
  }
  return nullptr;
}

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

bool check_before_writing(Run& run) {
  if (!run.integrity) return true;
  Host& host = run.host;
  std::vector<size_t> indexes;
  const std::vector<EntryBytes> entries = vouched_entries(
      run, [](const PlanEntry& entry) { return writes_file(entry); }, indexes);
  size_t failed = entries.size();
  BytesCheck failure = BytesCheck::MATCH;
  check_vouched(run, entries, [&](size_t i, BytesCheck outcome) {
    if (outcome == BytesCheck::MATCH) return true;
    failed = i;
    failure = outcome;
    return false;
  });
  if (failed == entries.size()) return true;
  const std::string name = console_safe(run.table[indexes[failed]].header.name);
  const char* const why = failure_text(failure == BytesCheck::CUT);
  host.print_text("Archive %s is damaged: the data of entry %s %s\n", run.archive_path.c_str(),
                  name.c_str(), why);
  host.report_failure(run.archive_path + ": damaged: the data of entry " + name + " " + why +
                      "; nothing installed");
  run.note_failure(EXIT_ARCHIVE);
  return false;
}

Step run_test(Run& run) {
  Host& host = run.host;
  make_test_table(run);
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
  std::vector<std::optional<BytesCheck>> checked(run.table.size());
  if (run.integrity) {
    std::vector<size_t> indexes;
    const std::vector<EntryBytes> entries =
        vouched_entries(run, [](const PlanEntry&) { return true; }, indexes);
    check_vouched(run, entries, [&](size_t i, BytesCheck outcome) {
      checked[indexes[i]] = outcome;
      return true;
    });
  }
  int damaged = 0;
  for (size_t i = 0; i < run.table.size(); ++i) {
    const std::string name = console_safe(run.table[i].header.name);
    host.print_text("Testing %-30s      ", name.c_str());
    const char* const damage = test_entry(run, i, checked[i]);
    if (damage == nullptr) {
      // The decoder keeps the counter of a compressed entry; a stored one was checked whole.
      if ((run.table[i].header.flags & FLAG_COMPRESSED) == 0) print_counter(host, 100);
      host.print_text(" OK\n");
    } else {
      host.print_text("\nEntry %s is damaged: %s\n", name.c_str(), damage);
      host.report_failure(run.archive_path + ": " + name + ": damaged: " + damage);
      ++damaged;
    }
  }
  const int count = static_cast<int>(run.table.size());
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
