// Entry extraction and removal. The progress line "Creating NAME      " keeps a percentage
// counter in its last four columns; the stored copy drives it here, the decoder drives it for
// compressed entries.
//
// Where the bytes go: a file that does not exist yet is created exclusively under its own name;
// one that exists is first tested for writing (so a file the user protected stays refused) and
// its new copy is written under a temporary name beside it, then moved over it when complete.
// Either way the file being written is registered with the host as temporary until it is whole,
// so a fatal end or an interrupt deletes it instead of leaving a part-written file behind. A new
// stored file that is staged (stage_entry) stays registered longer, until every entry has been
// checked, and is given its progress line only then (finish_staged).

#include "extract/extract.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive_format.h"
#include "extract/decoder.h"
#include "extract/entry_verdict.h"
#include "extract/progress_counter.h"
#include "extract/stored_prefetch.h"
#include "host/host.h"

namespace jex {

namespace {

constexpr int FATAL_STATUS = 1;

[[noreturn]] void end_on_write_failure(Host& host) {
  host.print_text("\nError writing output file - disk full?\n");
  host.report_error("cannot write an output file");
  host.exit_program(FATAL_STATUS);
}

// A new file being staged could not be written: the console names it, as its progress line
// would have, and the run ends as on any failed write (the fatal end deletes every file
// staged).
[[noreturn]] void end_staging_on_write_failure(Host& host, const char* name,
                                               const StageProgress& progress) {
  if (progress.shown) host.print_text("\n");
  host.print_text("Creating %-30s      ", name);
  end_on_write_failure(host);
}

// Counts bytes staged on the long check's progress line, whose counter shows the share done.
void advance_progress(Host& host, StageProgress& progress, size_t bytes) {
  progress.done += bytes;
  if (!progress.shown || progress.total == 0) return;
  const int percent = static_cast<int>(progress.done * 100 / progress.total);
  if (percent > progress.percent) {
    progress.percent = percent;
    print_counter(host, percent);
  }
}

// Where an entry's bytes are being written.
struct OutputFile {
  std::unique_ptr<Stream> stream;
  std::string written_name;  // output_name itself, or a temporary beside it
  bool replacing = false;    // written_name must be moved over output_name when complete
};

// Opens the file the entry is written to; false when it can't be written at all.
bool open_output(ExtractContext& context, const std::string& output_name, OutputFile& out) {
  Host& host = context.host;
  // The exclusive create makes a file that is absent and never touches one that is there; most
  // files of an installation are new, so it comes first.
  out.written_name = output_name;
  out.stream = host.create_temporary_file(output_name);
  if (!out.stream) {
    // There already, or the directory takes no new file: only a file that can be written is
    // replaced.
    std::unique_ptr<Stream> existing = host.open_file(output_name, "r+b");
    if (!existing) return false;
    existing->close();
    out.replacing = true;
    for (int n = 0; n < MAX_TEMPORARY_NAMES && !out.stream; ++n) {
      out.written_name = context.target_path + "JEX" + std::to_string(n) + ".TMP";
      out.stream = host.create_temporary_file(out.written_name);
    }
  }
  return out.stream != nullptr;
}

void discard_output(Host& host, OutputFile& out) {
  out.stream->close();
  delete_temporary(host, out.written_name);
}

// Halves output_buffer_size down to 512 bytes until the heap grants a buffer. The message shows
// only when this call halved; a later file starts from the lowered size and stays silent.
void give_output_buffer(ExtractContext& context, Stream& output) {
  bool halved = false;
  while (output.set_buffer(context.output_buffer_size) != 0 &&
         context.output_buffer_size > STREAM_FIRST_BUFFER) {
    context.output_buffer_size = (context.output_buffer_size + 1) / 2;
    halved = true;
  }
  if (halved) {
    context.host.print_text("Unable to allocate %dK output buffer - using %dK output buffer\n", 32,
                            (context.output_buffer_size + 1) / 1024);
  }
}

// The name is refused when it could reach outside the target (the plan refuses such entries
// before they get here) or when the path would not fit the DOS path buffers.
bool usable_output_name(const char* name, const std::string& output_name) {
  return unsafe_name_reason(name) == nullptr && output_name.size() <= MAX_OUTPUT_NAME;
}

void refuse_output(ExtractContext& context, const std::string& output_name) {
  context.host.print_text("Error opening output file %s\n", console_safe(output_name).c_str());
  ++context.failures;
}

// The stored copy's counter, worked out after every byte: it prints at most once per byte, when
// the share reaches above the value it counts (a file under 100 bytes prints after every byte
// until it has caught up). Each step moves the bytes up to its next print.
struct CounterSteps {
  uint32_t size;
  int shown = -1;

  // Where the step from count ends: the first count whose share is above shown, that is
  // count * 100 >= (shown + 1) * size, and at least one byte on.
  uint32_t stop(uint32_t count) const {
    const uint64_t due = (static_cast<uint64_t>(shown + 1) * size + 99) / 100;
    return static_cast<uint32_t>(std::clamp<uint64_t>(due, count + 1ULL, size));
  }
  // The value to print once count bytes are moved, or -1 when none is due.
  int reached(uint32_t count) {
    const uint64_t scaled = static_cast<uint64_t>(count) * 100;
    const uint64_t next = static_cast<uint64_t>(shown + 1);
    if (scaled < next * size) return -1;  // the share, scaled / size, is not above shown
    // Most often the share is exactly the next value, which spares the division.
    const uint64_t percent =
        scaled < (next + 1) * size ? next : std::min<uint64_t>(100, scaled / size);
    ++shown;
    return static_cast<int>(percent);
  }
};

// Where a stored entry's bytes come from: the archive, or the pieces read ahead for it.
class StoredSource {
 public:
  StoredSource(Stream& archive, EntryDigest* digest, StoredPrefetch* prefetch)
      : archive_(archive), digest_(digest), prefetch_(prefetch) {}

  // Moves up to size bytes to output as Stream::put_from does (the bytes moved, 0 when the
  // archive has none, -1 when a write failed). A digest needs to see the bytes, so without
  // pieces read ahead they are taken into memory and put from there.
  long move(Stream& output, size_t size) {
    const uint8_t* data = nullptr;
    size_t got = 0;
    if (prefetch_ != nullptr) {
      if (used_ == piece_.size) {
        if (!prefetch_->next_piece(piece_)) return 0;
        digest_->add_piece_digest(piece_.digest);
        used_ = 0;
      }
      data = piece_.data + used_;
      got = std::min(size, piece_.size - used_);
      used_ += got;
    } else if (digest_ == nullptr) {
      return output.put_from(archive_, size);
    } else {
      got = archive_.take_bytes(data, size);
      if (got == 0) return 0;
      digest_->add(data, got);
    }
    if (output.put_bytes(data, got) != 0) return -1;
    return static_cast<long>(got);
  }

 private:
  Stream& archive_;
  EntryDigest* digest_;
  StoredPrefetch* prefetch_;
  StoredPrefetch::Piece piece_;
  size_t used_ = 0;  // bytes of piece_ moved
};

}  // namespace

void delete_temporary(Host& host, const std::string& name) {
  if (host.delete_file(name) != 0) {
    host.print_text("Unable to delete temporary file %s\n", name.c_str());
    host.report_error(name + ": cannot delete temporary file");
  }
  host.remove_temporary_file(name);
}

bool copy_stored(ExtractContext& context, Stream& output, uint32_t size, EntryDigest* digest,
                 StoredPrefetch* prefetch) {
  Host& host = context.host;
  StoredSource source(context.archive, digest, prefetch);
  CounterSteps steps{size};
  uint32_t count = 0;
  while (count < size) {
    const uint64_t room_end = count + static_cast<uint64_t>(output.room());
    if (size > 100) {
      // Above 100 bytes every step prints the next value: step k ends where the share first
      // reaches k, at byte 1 for k = 0 and at ceil(k * size / 100) after that. The steps that
      // fit in what the output stream takes without writing to its file move as one block, and
      // their counters print after it: with no write between them, nothing could fail between
      // two of those prints, so the console shows just what moving them step by step would.
      // The step that makes the stream write goes alone (below), so that a failed write shows
      // after the counters before it, as it would.
      auto stop_of = [size](uint64_t k) {
        return k == 0 ? uint32_t{1} : static_cast<uint32_t>((k * size + 99) / 100);
      };
      const int first = steps.shown + 1;
      const int last =
          room_end == 0 ? -1 : static_cast<int>(std::min<uint64_t>(100, room_end * 100 / size));
      if (last >= first) {
        const uint32_t end = stop_of(static_cast<uint64_t>(last));
        bool whole = true;
        while (whole && count < end) {
          const long got = source.move(output, end - count);
          if (got <= 0) whole = false;
          if (got > 0) count += static_cast<uint32_t>(got);
        }
        // Cut short, the steps it completed: the share of what was moved (none before byte 1).
        const int moved =
            count == 0 ? -1
                       : static_cast<int>(std::min<uint64_t>(100, uint64_t{count} * 100 / size));
        const int reached = whole ? last : std::min(last, moved);
        if (reached >= first) print_counter_run(host, first, reached);
        steps.shown = std::max(steps.shown, reached);
        if (!whole) {
          // The block was cut short: the entry is damaged, unless a write failed.
          if (output.write_failed() && !output.source_failed()) end_on_write_failure(host);
          return false;
        }
        continue;
      }
    }
    const uint32_t stop = steps.stop(count);
    const long got = source.move(output, stop - count);
    if (got < 0 && output.source_failed()) return false;
    if (got < 0) end_on_write_failure(host);
    if (got == 0) return false;
    count += static_cast<uint32_t>(got);
    const int percent = steps.reached(count);
    if (percent >= 0) print_counter(host, percent);
  }
  return true;
}

std::optional<StoredSpan> read_ahead_span(const PlanEntry& entry, int64_t archive_length) {
  const EntryHeader& header = entry.header;
  if ((header.flags & FLAG_COMPRESSED) != 0 || entry.data_out_of_reach ||
      header.original_size == 0 || header.original_size > header.stored_size) {
    return std::nullopt;
  }
  const uint64_t offset = entry.data_offset;
  if (archive_length >= 0 && offset + header.stored_size > static_cast<uint64_t>(archive_length)) {
    return std::nullopt;
  }
  return StoredSpan{offset, header.original_size};
}

void extract_entry(ExtractContext& context, const PlanEntry& entry, const Digest* expected) {
  Host& host = context.host;
  const EntryHeader& header = entry.header;
  const std::string output_name = context.target_path + header.name;
  OutputFile out;
  if (!usable_output_name(header.name, output_name)) {
    refuse_output(context, output_name);
    host.report_failure(console_safe(output_name) + ": cannot create: unusable name");
    return;
  }
  if (!open_output(context, output_name, out)) {
    refuse_output(context, output_name);
    host.report_error(console_safe(output_name) + ": cannot create");
    return;
  }
  give_output_buffer(context, *out.stream);
  host.print_text("Creating %-30s      ", header.name);

  if (context.archive.seek(entry.data_offset) != 0) {
    host.report_error("the archive cannot be repositioned");
    host.exit_program(FATAL_STATUS);
  }
  // Every entry owns exactly stored_size bytes of the data area, and its file is made of them
  // alone. An archive that ends inside them is cut; the readers' slack alone can't tell, since a
  // stream cut by its last byte or two may decode to its size from zeros and look whole. A
  // stream that needs bytes beyond its own, or a stored entry longer than its data, would be
  // made of other entries' data: the entry is damaged, and its work stops where its data end,
  // which bounds what an archive can make the installer write by its own size.
  const int64_t archive_length = context.archive.length();
  const bool data_present =
      archive_length < 0 || int64_t{entry.data_offset} + header.stored_size <= archive_length;
  const bool stored = (header.flags & FLAG_COMPRESSED) == 0;
  // Room is set aside only for what the entry's own bytes can produce, so that an archive's
  // claims cannot make the installer reserve more than its size allows: a stored entry's size
  // when its data hold it, and for a compressed one at most what its stream can decode to.
  if (data_present) {
    const uint64_t producible =
        stored ? header.stored_size : uint64_t{header.stored_size} * MAX_DECODED_PER_STORED_BYTE;
    if (header.original_size <= producible) out.stream->reserve(header.original_size);
  }
  std::optional<EntryDigest> digest;
  if (expected != nullptr) digest.emplace(context.entry_hash);
  EntryDigest* const digest_stream = digest ? &*digest : nullptr;
  bool complete;
  // In the words of jex --test, whose test of an entry (entry_verdict.h) judges the same faults.
  const char* damage = damage_text(EntryDamage::STREAM_CUT);
  if (entry.data_out_of_reach) {
    complete = false;
    damage = damage_text(EntryDamage::OUT_OF_REACH);
  } else if (!data_present) {
    complete = false;
  } else if (!stored) {
    complete = context.decoder.decode_entry(host, context.archive, *out.stream,
                                            header.original_size,
                                            DecodeLimits{header.stored_size, DECODER_SLACK},
                                            digest_stream) <= DECODER_SLACK;
  } else {
    // With hashes by pieces, a stored entry's bytes were read and hashed ahead; one that was
    // not in the read-ahead's list comes from the archive as it lies.
    const std::optional<StoredSpan> span = read_ahead_span(entry, archive_length);
    StoredPrefetch* const prefetch =
        digest && context.prefetch != nullptr && span && context.prefetch->start_entry(*span)
            ? context.prefetch
            : nullptr;
    complete = header.original_size <= header.stored_size &&
               copy_stored(context, *out.stream, header.original_size, digest_stream, prefetch);
  }
  // The file is made runnable and stamped through the descriptor it was written by, before it
  // is closed, so both land on the very file written. The stamp must follow the last write,
  // and set_time writes out what the stream holds first.
  int stamped = 0;
  int stamp_error = 0;
  if (complete) {
    if ((header.flags & FLAG_RUN) != 0) out.stream->make_runnable();
    stamped = out.stream->set_time(FileStamp{header.file_time, header.file_date});
    stamp_error = host.last_error();
  }
  // Closing writes the last buffer; a failure there is a failed write like any other, unless
  // the stored bytes that the system was to copy there could no longer be read.
  if (complete && (out.stream->close() != 0 || out.stream->write_failed())) {
    if (!out.stream->source_failed()) end_on_write_failure(host);
    complete = false;
  }
  // The bytes were hashed as they went to the file: a file that does not match is deleted
  // below, before it is moved over the old file or run, and before the run goes on.
  if (complete && digest && digest->finish() != *expected) {
    complete = false;
    damage = damage_text(EntryDamage::DECODED_DIFFER);
  }
  if (!complete) {
    host.print_text("\n");
    host.print_text("Entry %s is damaged: %s\n", header.name, damage);
    host.report_failure(console_safe(output_name) + ": damaged: " + damage);
    discard_output(host, out);
    ++context.failures;
    return;
  }
  host.print_text("\n");
  report_stamp(context, output_name, stamped, stamp_error);

  if (out.replacing && host.rename_file(out.written_name, output_name) != 0) {
    host.print_text("Unable to replace file %s\n", output_name.c_str());
    host.report_error(console_safe(output_name) + ": cannot replace");
    delete_temporary(host, out.written_name);
    ++context.failures;
    return;
  }
  host.remove_temporary_file(out.written_name);
  if ((header.flags & FLAG_RUN) != 0) run_installed(context, output_name);
}

void run_installed(ExtractContext& context, const std::string& output_name) {
  Host& host = context.host;
  // Not restored afterwards: every later path the run uses names its drive and directory.
  host.select_drive(context.target_drive);
  if (host.change_directory(context.target_dir) != 0) {
    host.print_text("Unable to change to directory %s\\\n", context.target_dir.c_str());
  }
  // The file is installed either way; what was not run is said, so nobody waits for it.
  const int ran = host.run_command(output_name);
  if (ran == COMMAND_NO_INTERPRETER) {
    host.print_text("File %s was not run: COMSPEC names no command interpreter\n",
                    console_safe(output_name).c_str());
  } else if (ran < 0) {
    // Refused (the file changed after it was written) or failed to start: a step of the
    // installation was not taken, and the exit status must say so.
    host.print_text("File %s was not run\n", console_safe(output_name).c_str());
    host.report_error(console_safe(output_name) + ": not run");
    ++context.failures;
  }
}

void print_stored_counter(Host& host, uint32_t size) {
  // Above 100 bytes copy_stored prints every value once; below, it follows the bytes one by one.
  if (size > 100) {
    print_counter_run(host, 0, 100);
    return;
  }
  CounterSteps steps{size};
  for (uint32_t count = 1; count <= size; ++count) {
    const int percent = steps.reached(count);
    if (percent >= 0) print_counter(host, percent);
  }
}

StagedEntry stage_entry(ExtractContext& context, const PlanEntry& entry, const Digest& expected,
                        StoredPrefetch& prefetch, StageProgress& progress) {
  Host& host = context.host;
  const EntryHeader& header = entry.header;
  const std::string output_name = context.target_path + header.name;
  const std::optional<StoredSpan> span = read_ahead_span(entry, context.archive.length());
  const bool started = span && prefetch.start_entry(*span);
  assert(started && "only entries read ahead are staged");
  (void)started;
  // Nothing is at the name (the plan says so); if something is now, or the directory takes no
  // new file, the entry is written later as any other, but its bytes are checked here all the
  // same, so that a damaged archive still installs nothing.
  std::unique_ptr<Stream> out =
      usable_output_name(header.name, output_name) ? host.create_temporary_file(output_name)
                                                   : nullptr;
  if (out) {
    give_output_buffer(context, *out);
    out->reserve(header.original_size);  // the span lies inside the archive
  }
  EntryDigest digest(context.entry_hash);
  uint64_t moved = 0;
  StoredPrefetch::Piece piece;
  while (moved < header.original_size && prefetch.next_piece(piece)) {
    digest.add_piece_digest(piece.digest);
    moved += piece.size;
    if (out && out->put_bytes(piece.data, piece.size) != 0) {
      end_staging_on_write_failure(host, header.name, progress);
    }
    advance_progress(host, progress, piece.size);
  }
  const bool whole = moved == header.original_size;
  StagedEntry staged;
  if (out) {
    if (whole) {
      if ((header.flags & FLAG_RUN) != 0) out->make_runnable();
      staged.stamped = out->set_time(FileStamp{header.file_time, header.file_date});
      staged.stamp_error = host.last_error();
    }
    const bool closed = out->close() == 0 && !out->write_failed();
    if (whole && !closed) end_staging_on_write_failure(host, header.name, progress);
  }
  if (!whole) {
    staged.result = StageResult::CUT;
  } else if (digest.finish() != expected) {
    staged.result = StageResult::DAMAGED;
  } else {
    staged.result = out ? StageResult::STAGED : StageResult::NOT_CREATED;
  }
  if (out && staged.result != StageResult::STAGED) delete_temporary(host, output_name);
  return staged;
}

void finish_staged(ExtractContext& context, const PlanEntry& entry, const StagedEntry& staged) {
  Host& host = context.host;
  const EntryHeader& header = entry.header;
  const std::string output_name = context.target_path + header.name;
  host.print_text("Creating %-30s      ", header.name);
  print_stored_counter(host, header.original_size);
  host.print_text("\n");
  report_stamp(context, output_name, staged.stamped, staged.stamp_error);
  host.remove_temporary_file(output_name);
  if ((header.flags & FLAG_RUN) != 0) run_installed(context, output_name);
}

void report_stamp(ExtractContext& context, const std::string& output_name, int stamped,
                  int stamp_error) {
  if (stamped == 0) return;
  Host& host = context.host;
  host.print_text("Unable to set date and time for file %s\n", output_name.c_str());
  host.set_last_error(stamp_error);
  host.report_error(console_safe(output_name) + ": cannot set its date and time");
  ++context.failures;
}

void remove_entry(ExtractContext& context, const PlanEntry& entry) {
  Host& host = context.host;
  const std::string output_name = context.target_path + entry.header.name;
  host.print_text("Deleting %-30s ", console_safe(entry.header.name).c_str());
  if (!usable_output_name(entry.header.name, output_name)) {
    host.print_text("ERROR - unable to delete file\n");
    host.report_failure(console_safe(output_name) + ": not deleted: unsafe name");
    ++context.failures;
    return;
  }
  if (host.delete_file(output_name) != 0) {
    host.print_text("ERROR - unable to delete file\n");
    host.report_error(console_safe(output_name) + ": cannot delete");
    ++context.failures;
    return;
  }
  host.print_text("   OK\n");
}

}  // namespace jex
