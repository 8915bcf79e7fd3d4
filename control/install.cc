// Installation run: after the user confirmed the plan, makes sure that files can be created in
// the target directory (making it when it is missing) and then carries out the plan record by
// record, asking before it replaces a file in prompt mode.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/run.h"
#include "extract/extract.h"
#include "extract/stored_prefetch.h"

namespace jex {

namespace {

// Probe names tried before the directory counts as unable to take a new file.
constexpr int MAX_PROBE_NAMES = 10;

enum class Prepared { READY, END_OF_RUN, CHOOSE_TARGET };

std::string probe_name(const std::string& target_path, int attempt) {
  if (attempt == 0) return target_path + "DELETE.ME";
  return target_path + "DELETE" + std::to_string(attempt) + ".ME";
}

// True when a new file can be created in the target directory. The probe is an exclusive
// create, so a file the user keeps under the probe's name is never emptied or deleted; another
// name is tried instead.
bool probe_directory(Run& run) {
  Host& host = run.host;
  for (int attempt = 0; attempt < MAX_PROBE_NAMES; ++attempt) {
    const std::string name = probe_name(run.target_path, attempt);
    if (std::unique_ptr<Stream> probe = host.create_temporary_file(name)) {
      probe->close();
      if (host.delete_file(name) != 0) {
        host.print_text("Unable to delete temporary file %s\n", name.c_str());
        host.report_error(name + ": cannot delete temporary file");
      }
      host.remove_temporary_file(name);
      return true;
    }
    if (!host.open_file(name, "rb")) return false;  // not in the way: the directory is the cause
  }
  return false;
}

// Asks whether to make the missing directory; --yes answers Y. End of input counts as Esc, and
// the exit status tells that nothing was installed.
Prepared ask_create_directory(Run& run) {
  Host& host = run.host;
  host.print_text("Directory %s does not exist - create it (Y/N)? ", run.target_path.c_str());
  if (run.options.yes) {
    host.print_text("Y\n");
    return Prepared::READY;
  }
  for (;;) {
    const int key = read_answer_key(host);
    if (key == KEY_ESC || key == KEY_END) {
      host.print_text("\n");
      if (key == KEY_END) run.note_failure(EXIT_NO_ANSWER);
      return Prepared::END_OF_RUN;
    }
    if (key == 'n' || key == 'N') {
      host.print_text("N\n");
      return Prepared::CHOOSE_TARGET;
    }
    if (key == 'y' || key == 'Y') {
      host.print_text("Y\n");
      return Prepared::READY;
    }
  }
}

// --parents: makes the target's missing directories one level at a time, from the drive's root
// down, as mkdir -p does. A level that is already there is walked as the host walks any target
// directory; one that cannot be made (a file or a dangling link in its place, no permission)
// leaves every level below it unmade, and the last level's failure is the result.
// The levels made are added to made, outermost first.
int make_every_level(Host& host, const std::string& target_dir, std::vector<std::string>& made) {
  for (size_t at = target_dir.find('\\', 3);; at = target_dir.find('\\', at + 1)) {
    const std::string level = at == std::string::npos ? target_dir : target_dir.substr(0, at);
    const int result = host.make_directory(level);
    if (result == 0) made.push_back(level);
    if (at == std::string::npos) return result;
  }
}

// made receives the directories this made, outermost first, for a run that installs nothing
// to remove again.
Prepared prepare_target(Run& run, std::vector<std::string>& made) {
  Host& host = run.host;
  if (probe_directory(run)) return Prepared::READY;
  // The archive's own directory, on whichever drive, is made without a question.
  const std::string path_part = run.target_path.size() > 2 ? run.target_path.substr(2) : "";
  if (path_part != run.header.default_dir) {
    const Prepared answer = ask_create_directory(run);
    if (answer != Prepared::READY) return answer;
  }
  const int result = run.options.parents ? make_every_level(host, run.target_dir, made)
                                         : host.make_directory(run.target_dir);
  if (!run.options.parents && result == 0) made.push_back(run.target_dir);
  if (result != 0) {
    host.print_text("Unable to create directory %s\\\n", run.target_dir.c_str());
    host.print_text("Directory must exist or be a subdirectory of an existing directory\n");
    host.report_error("cannot create directory " + run.target_dir + "\\");
    return Prepared::CHOOSE_TARGET;
  }
  return Prepared::READY;
}

// The replace question of prompt mode. Esc does not answer it; end of input answers N, which
// keeps the file that is there. --replace=always or never answers it without a key, and the
// answer is shown as if typed, so that a log says what was done.
bool ask_replace(Run& run, const PlanEntry& entry) {
  Host& host = run.host;
  const ReplaceRule rule = run.options.replace;
  host.print_text("File %s exists - replace (Y/N)? ", entry.header.name);
  if (rule != ReplaceRule::ASK) {
    host.print_text(rule == ReplaceRule::ALWAYS ? "Y\n" : "N\n");
    return rule == ReplaceRule::ALWAYS;
  }
  for (;;) {
    const int key = read_answer_key(host);
    if (key == KEY_END) {
      // N keeps the file, but the run did not do what was asked: the status says so.
      host.print_text("N\n");
      run.input_ended_installing = true;
      return false;
    }
    if (key == 'n' || key == 'N' || key == 'y' || key == 'Y') {
      host.print_text("%c\n", key);
      return key == 'y' || key == 'Y';
    }
  }
}

// The stored entries the run may write that extract_entry reads ahead, where they lie, for the
// bytes to be read and hashed ahead of their writing; staged ones are written already.
std::vector<StoredSpan> stored_spans(const Run& run, const std::vector<StagedEntry>& staged) {
  std::vector<StoredSpan> spans;
  const int64_t length = run.archive->length();
  for (size_t i = 0; i < run.table.size(); ++i) {
    const std::optional<StoredSpan> span = read_ahead_span(run.table[i], length);
    if (writes_file(run.table[i].action) && span && staged[i].result != StageResult::STAGED) {
      spans.push_back(*span);
    }
  }
  return spans;
}

}  // namespace

bool writes_file(int action) {
  switch (action) {
    case ACTION_PROMPT_SHRINK:
    case ACTION_PROMPT:
    case ACTION_RETRY:
    case ACTION_UPDATE:
    case ACTION_REPLACE:
    case ACTION_CREATE:
      return true;
    default:  // nothing to do, excluded, left alone by the plan, refused for its name, or delete
      return false;
  }
}

Step run_installation(Run& run) {
  Host& host = run.host;
  run.target_dir = run.target_path;
  if (!run.target_dir.empty() && run.target_dir.back() == '\\') run.target_dir.pop_back();
  // The new stored files are written while they are checked, once the target is ready; every
  // other entry to be written is checked before anything is written, not even the probe.
  std::vector<bool> stageable = stageable_entries(run);
  std::unique_ptr<FileHandle> stage_reader;
  if (std::find(stageable.begin(), stageable.end(), true) != stageable.end()) {
    stage_reader = read_ahead_handle(*run.archive);
  }
  if (!stage_reader) stageable.assign(run.table.size(), false);  // all checked first, then
  if (!check_before_writing(run, stageable)) return Step::END;
  std::vector<std::string> made;
  switch (prepare_target(run, made)) {
    case Prepared::END_OF_RUN:
      return Step::END;
    case Prepared::CHOOSE_TARGET:
      return Step::DIALOGUE;
    case Prepared::READY:
      break;
  }
  ExtractContext context{host,           *run.archive,     run.target_path,
                         run.target_dir, run.target_drive, run.output_buffer_size,
                         run.decoder};
  if (run.integrity) context.entry_hash = run.integrity->hash;
  std::vector<StagedEntry> staged(run.table.size());
  if (stage_reader &&
      !stage_new_files(run, context, std::move(stage_reader), stageable, made, staged)) {
    return Step::END;
  }
  // Stored bytes hashed by pieces are read and hashed ahead, on helpers where there are cores
  // for them; the prefetch ends, its helpers with it, when the table is done.
  std::optional<StoredPrefetch> prefetch;
  if (run.integrity) {
    std::vector<StoredSpan> spans;
    if (run.integrity->hash == EntryHash::SHA256_PIECES) spans = stored_spans(run, staged);
    std::unique_ptr<FileHandle> reader = spans.empty() ? nullptr : read_ahead_handle(*run.archive);
    if (reader) {
      const int helpers = writing_helpers(spans, host.cores());
      prefetch.emplace(host, std::move(reader), std::move(spans), helpers);
      context.prefetch = &*prefetch;
    }
  }
  for (size_t i = 0; i < run.table.size(); ++i) {
    PlanEntry& entry = run.table[i];
    // The block was checked to hold one hash per entry before the plan.
    const Digest* expected = run.integrity ? &run.integrity->entry_digests[i] : nullptr;
    const bool prompted = entry.action == ACTION_PROMPT || entry.action == ACTION_PROMPT_SHRINK;
    if (staged[i].result == StageResult::STAGED) {
      finish_staged(context, entry, staged[i]);
    } else if (entry.action == ACTION_DELETE) {
      remove_entry(context, entry);
    } else if (writes_file(entry.action) &&
               (!prompted || ask_replace(run, entry))) {
      extract_entry(context, entry, expected);
    }
  }
  // Entries that failed say more than the answers that were missing.
  if (context.failures > 0) run.note_failure(EXIT_ENTRY_FAILED);
  if (run.input_ended_installing) run.note_failure(EXIT_NO_ANSWER);
  return Step::END;
}

}  // namespace jex
