// Entry extraction and removal: writes one entry's file into the target directory, stored or
// through the decoder, with the entry's date and time, runs it when flagged, or deletes it.
//
// A file that already exists is never written in place: the new copy goes to a temporary file
// in the target directory and is moved over the old name only once it is complete and stamped,
// so a full disk, a damaged archive or an interrupt leaves the old file as it was.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/integrity.h"
#include "archive/plan.h"
#include "extract/stored_prefetch.h"

namespace jex {

class Decoder;
class Host;
class Stream;

// Longest path of an installed file, drive and colon included, as the DOS path buffers allow.
constexpr size_t MAX_OUTPUT_NAME = 80;
// Temporary names tried in the target directory before a replacement is given up.
constexpr int MAX_TEMPORARY_NAMES = 100;

// What extraction needs of the run; the installation run fills it once for the whole table.
struct ExtractContext {
  Host& host;
  Stream& archive;
  const std::string& target_path;  // "C:\DIR\" or "C:"
  const std::string& target_dir;   // target_path without its trailing backslash
  int target_drive;                // 0-based
  int& output_buffer_size;         // bytes; lowered for good when a buffer can't be had
  Decoder& decoder;
  EntryHash entry_hash = EntryHash::SHA256_PIECES;  // how the expected hashes were taken
  StoredPrefetch* prefetch = nullptr;  // stored entries' bytes read and hashed ahead, if any
  int failures = 0;  // entries that could not be written, stamped or deleted, or were damaged
};

// Writes the entry's file from its data at the absolute data_offset, stamps it and runs it when
// FLAG_RUN is set. A failed write of the file or a failed repositioning of the archive ends the
// program with status 1; every other failure is reported and counted in context.failures.
//
// expected is the hash the archive's integrity block gives for the entry's bytes, or nullptr
// when the archive has none. The bytes are hashed as they are written; a file whose bytes do
// not match is deleted before it is stamped, moved or run, so it never takes the entry's name
// and a file it was to replace stays as it was.
void extract_entry(ExtractContext& context, const PlanEntry& entry,
                   const Digest* expected = nullptr);

// Where a stored entry's bytes lie for the read-ahead (its absolute data_offset and
// original_size), or nothing when extract_entry takes them from the archive itself: a compressed
// or empty entry, one longer than its data, or one whose data the archive of archive_length
// bytes (-1: unknown) does not hold or cannot reach. The installation lists the spans to read
// ahead by the same test, so that the two never drift apart.
std::optional<StoredSpan> read_ahead_span(const PlanEntry& entry, int64_t archive_length);

// Staging: with an integrity block hashed by pieces, a new stored file (one the plan creates,
// nothing being at its name) is written under its own name while its bytes are checked, so that
// each byte is read and hashed once, and it stays registered as temporary until every entry to
// be written has been checked. Only then is it given its progress line (finish_staged); a
// damaged archive has every staged file deleted instead, and nothing is installed.
enum class StageResult {
  STAGED,       // written whole, matching its hash, stamped, closed and still registered
  NOT_CREATED,  // its bytes match, but its file could not be created: write it as any other
  DAMAGED,      // its bytes do not match their hash (nothing of it is left)
  CUT,          // the archive does not hold its bytes whole (nothing of it is left)
};
struct StagedEntry {
  StageResult result = StageResult::NOT_CREATED;
  int stamped = 0;      // set_time's result, reported when the entry is finished
  int stamp_error = 0;  // and the error it left
};
// The long check's progress line while new files are staged (the caller prints its start and
// its end), counted in bytes of all the entries staged.
struct StageProgress {
  uint64_t total = 0;
  uint64_t done = 0;
  bool shown = false;
  int percent = -1;  // the value last printed
};

// Stages a stored entry that read_ahead_span gives a span for, with that span next in prefetch
// (which keeps bytes), hashed by pieces, expected being its hash. Prints nothing unless a write
// fails: that ends the program with status 1, naming the file, as extract_entry does.
StagedEntry stage_entry(ExtractContext& context, const PlanEntry& entry, const Digest& expected,
                        StoredPrefetch& prefetch, StageProgress& progress);
// Prints what extract_entry prints for a sound stored entry of its size, releases the staged
// file from the temporaries and runs it when FLAG_RUN is set.
void finish_staged(ExtractContext& context, const PlanEntry& entry, const StagedEntry& staged);

// The counter's whole sequence, as copy_stored prints it for a sound entry of size bytes.
void print_stored_counter(Host& host, uint32_t size);
// "Unable to set date and time" and its failure when stamped (set_time's result) is not 0.
void report_stamp(ExtractContext& context, const std::string& output_name, int stamped,
                  int stamp_error);
// Runs the installed file output_name through the interpreter from the target directory, and
// says (and counts) what was not run.
void run_installed(ExtractContext& context, const std::string& output_name);
// Deletes a registered temporary and releases it; one that cannot be deleted is named on the
// console, so that the user can remove it.
void delete_temporary(Host& host, const std::string& name);

// Deletes the entry's file from the target directory and prints its own line about it.
void remove_entry(ExtractContext& context, const PlanEntry& entry);

// Copies size bytes from the archive's current position to output, keeping the percentage
// counter at the end of the progress line. Returns false when the archive ended (or failed)
// before size bytes were read; a failed write ends the program with status 1. With a digest
// the bytes pass through memory, and the digest takes each of them; without one the system
// may copy them between the files itself. With prefetch (which has started the entry, and
// whose pieces are the digest's) the bytes are its pieces, not the archive's.
bool copy_stored(ExtractContext& context, Stream& output, uint32_t size,
                 EntryDigest* digest = nullptr, StoredPrefetch* prefetch = nullptr);

}  // namespace jex
