// Installation plan: decides, entry by entry, what the run will do in the target directory,
// counts the clusters each step needs, prints the listing and asks for confirmation. A pass
// works on the entry headers as the archive reader parsed them (it reads nothing of the
// archive), and opens each target file at most once.
//
// Every byte and cluster figure is worked in 64 bits. A modern drive has far more free clusters
// than DOS could count, a cluster count times bytes per cluster passes 2^31 on any drive over
// 2 GB, and stored_size times 100 passes it for entries over 21 MB. Sizes are the unsigned
// 32-bit numbers the archive stores; a target file's length is whatever the host reports.

#include "archive/plan.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "host/host.h"

namespace jex {

namespace {

// Listing words by action code, each exactly 7 characters; codes 0 and 1 have no row.
const char* const LISTING_WORDS[] = {
    nullptr,   nullptr,   "Bypass ", "Older  ", "Same   ", "Prompt ", "Prompt ",
    "Retry  ", "Update ", "Replace", "Create ", "Delete ", "Refused",
};

// Larger clusters than this are no real geometry: such a drive is treated as not ready, which
// also keeps every cluster count times bytes per cluster well inside 64 bits.
constexpr int64_t MAX_BYTES_PER_CLUSTER = INT32_MAX;

// What the probe found in the target under one path.
struct TargetFile {
  bool found = false;
  int64_t length = 0;  // bytes, as Stream::length gave it; 0 when nothing was found
  bool stamp_known = false;
  FileStamp stamp{0, 0};
  bool stamp_failed = false;  // Stream::get_time failed; its error is kept to report it again
  int stamp_error = 0;
};

// Clusters that bytes occupy, rounded up. The division truncates, so the -1 of a failed
// Stream::length counts 0 clusters.
int64_t clusters_for(int64_t bytes, int64_t bytes_per_cluster) {
  return (bytes + bytes_per_cluster - 1) / bytes_per_cluster;
}

// The stored size's share of the installed size in whole percent, halves rounded up.
int64_t percent_of(int64_t stored, int64_t original) {
  return (stored * 100 + original / 2) / original;
}

// DOS words compare as unsigned 16-bit numbers, the date first: one 32-bit key orders them.
uint32_t stamp_key(uint16_t date, uint16_t time) {
  return (static_cast<uint32_t>(date) << 16) | time;
}

class PlanPassRunner {
 public:
  PlanPassRunner(PlanPass& pass, const DiskSpace& space, int64_t bytes_per_cluster)
      : pass_(pass),
        host_(pass.host),
        available_clusters_(space.available_clusters),
        bytes_per_cluster_(bytes_per_cluster),
        drive_letter_(static_cast<char>('A' + pass.target_drive)) {}

  PlanOutcome run(bool& refused_entries);

 private:
  void read_entry(PlanEntry& entry);
  void decide(size_t index);
  const TargetFile& probe(const std::string& path);
  void print_row(const PlanEntry& entry, int64_t delta_clusters);
  void print_totals();
  PlanOutcome confirm();
  int64_t space_shown(int64_t clusters) const { return clusters * bytes_per_cluster_; }

  PlanPass& pass_;
  Host& host_;
  const int64_t available_clusters_;  // the host's unsigned count, never negative
  const int64_t bytes_per_cluster_;   // 1 to MAX_BYTES_PER_CLUSTER
  const char drive_letter_;
  std::unordered_map<std::string, TargetFile> probed_;  // by full path, for this pass only
  bool nothing_to_do_ = true;
  bool refused_ = false;
  int64_t total_stored_ = 0;    // bytes, over the listed rows
  int64_t total_original_ = 0;  // bytes, over the listed rows
  int64_t cluster_balance_ = 0;
  int64_t peak_clusters_ = 0;  // never negative: it starts at 0
  // A file is replaced by writing its new copy beside it and then moving it over the old one,
  // so while it is written both take room: the balance before the entry plus the whole new
  // copy. The largest such need over the pass; the check counts it as it counts the peak.
  int64_t replacing_peak_ = 0;
  int64_t space_needed() const { return std::max(peak_clusters_, replacing_peak_); }
};

PlanOutcome PlanPassRunner::run(bool& refused_entries) {
  host_.print_text("Installing %s\n", console_safe(pass_.header.title).c_str());
  if (pass_.signer_line != nullptr && !pass_.signer_line->empty()) {
    host_.print_text("%s", pass_.signer_line->c_str());
  }
  host_.print_text("\n");
  host_.print_text("                     Original Compressed %% of   File    File  Disk Space\n");
  host_.print_text("Action  Filename.ext    Size      Size   Orig   Date    Time  Required\n");
  host_.print_text("------- ------------ --------- --------- ---- -------- ------ ---------\n");

  const int entry_count = pass_.header.entry_count;  // 0 or negative: no entries
  assert(entry_count <= 0 || (pass_.table.size() >= static_cast<size_t>(entry_count) &&
                              pass_.entries.size() >= static_cast<size_t>(entry_count)));
  for (int i = 0; i < entry_count; ++i) {
    read_entry(pass_.table[static_cast<size_t>(i)]);
    decide(static_cast<size_t>(i));
  }
  if (refused_) refused_entries = true;

  print_totals();
  // The peak, not the final balance: a late Delete frees its clusters only after the writes
  // before it have taken theirs. Equal counts are enough.
  if (available_clusters_ < space_needed()) {
    host_.print_text("Not enough disk space on drive %c:\n", drive_letter_);
    if (pass_.question == PlanQuestion::PLAN_LIST_ONLY) return PlanOutcome::LISTED;
    // With --yes no other target can be chosen: the run ends, and standard error says why.
    if (pass_.question == PlanQuestion::ANSWER_YES) {
      host_.report_failure(std::string("not enough disk space on drive ") + drive_letter_ + ":");
    }
    return PlanOutcome::CHOOSE_TARGET;
  }
  if (pass_.question == PlanQuestion::PLAN_LIST_ONLY) return PlanOutcome::LISTED;
  return confirm();
}

void PlanPassRunner::read_entry(PlanEntry& entry) {
  const ArchiveEntry& read = pass_.entries[static_cast<size_t>(&entry - pass_.table.data())];
  entry = plan_entry(read);
  const int64_t clusters = clusters_for(entry.header.original_size, bytes_per_cluster_);
  entry.clusters_needed = static_cast<int32_t>(clusters < INT32_MAX ? clusters : INT32_MAX);
  entry.action = ACTION_NONE;
}

void PlanPassRunner::decide(size_t index) {
  PlanEntry& entry = pass_.table[index];
  const EntryHeader& header = entry.header;
  if ((header.display_mask & pass_.display_mask) == 0) {
    entry.action = ACTION_EXCLUDED;
    return;
  }
  // Names are outside input: one that could reach outside the target directory, or name no
  // file in it, is never probed, written, run or deleted.
  if (const char* reason = unsafe_name_reason(header.name)) {
    entry.action = ACTION_REFUSED;
    refused_ = true;
    host_.print_text("%s %-12s  skipped: unsafe name, %s\n", LISTING_WORDS[ACTION_REFUSED],
                     console_safe(header.name).c_str(), reason);
    host_.report_failure(console_safe(header.name) + ": skipped: unsafe name, " + reason);
    return;
  }

  const TargetFile& found = probe(pass_.target_path + header.name);
  bool file_exists = found.found;
  const int64_t existing_length = found.found ? found.length : 0;
  int64_t existing_clusters = clusters_for(existing_length, bytes_per_cluster_);

  // Earlier entries of the same name tell whether the file will be there by the time this
  // entry is installed. Entries that leave the file alone (codes 0 to 5, and refused ones) say
  // nothing.
  if ((header.flags & FLAG_LOOK_BACK) != 0) {
    for (size_t j = index; j-- > 0;) {
      const PlanEntry& earlier = pass_.table[j];
      if (std::strcmp(earlier.header.name, header.name) != 0) continue;
      if (earlier.action >= ACTION_PROMPT && earlier.action <= ACTION_CREATE) {
        file_exists = true;
        existing_clusters = earlier.clusters_needed;
        break;
      }
      if (earlier.action == ACTION_DELETE) {
        file_exists = false;
        existing_clusters = 0;
        break;
      }
    }
  }

  const int mode = header.install_mode();
  int64_t delta_clusters = entry.clusters_needed - existing_clusters;
  uint8_t action;
  if (!file_exists) {
    if (mode == MODE_DELETE) {
      entry.action = ACTION_NONE;  // nothing to delete: no row
      return;
    }
    action = ACTION_CREATE;
  } else {
    switch (mode) {
      case MODE_BYPASS:
        action = ACTION_BYPASS;
        delta_clusters = 0;
        break;
      case MODE_UPDATE:
        if (!found.stamp_known) {
          // No stamp to compare with: Stream::get_time failed, or only the look-back says the file
          // will exist. Count the existing file as older, so that a guess never skips an
          // install; the worst case rewrites a file with the archive's own copy.
          action = ACTION_UPDATE;
        } else if (stamp_key(header.file_date, header.file_time) <
                   stamp_key(found.stamp.date, found.stamp.time)) {
          action = ACTION_OLDER;
          delta_clusters = 0;
        } else if (stamp_key(header.file_date, header.file_time) ==
                       stamp_key(found.stamp.date, found.stamp.time) &&
                   static_cast<int64_t>(header.original_size) == existing_length) {
          action = ACTION_SAME;
          delta_clusters = 0;
        } else {
          action = ACTION_UPDATE;
        }
        break;
      case MODE_REPLACE:
        action = ACTION_REPLACE;
        break;
      case MODE_DELETE:
        action = ACTION_DELETE;
        break;
      default:  // MODE_PROMPT, and 5 to 7, which act as it
        if (delta_clusters < 0) {
          action = ACTION_PROMPT_SHRINK;
          delta_clusters = 0;
        } else {
          action = ACTION_PROMPT;
        }
        break;
    }
    // An empty file where one should be is a failed earlier install: write it again. The
    // length is the probe's, so a file that only the look-back supplies counts as empty.
    if (existing_length == 0 && (action == ACTION_BYPASS || action == ACTION_OLDER)) {
      action = ACTION_RETRY;
      delta_clusters = entry.clusters_needed;
    }
  }

  entry.action = action;
  if (action >= ACTION_PROMPT_SHRINK && action <= ACTION_REPLACE) {
    replacing_peak_ = std::max(replacing_peak_, cluster_balance_ + entry.clusters_needed);
  }
  print_row(entry, delta_clusters);
  total_stored_ += header.stored_size;
  total_original_ += header.original_size;
  cluster_balance_ += delta_clusters;
  if (cluster_balance_ > peak_clusters_) peak_clusters_ = cluster_balance_;
}

// Opens the file once per pass however many entries name it; a repeated name sees the same
// findings, its failed stamp read reported again with the same error.
const TargetFile& PlanPassRunner::probe(const std::string& path) {
  const auto [known, added] = probed_.try_emplace(path);
  if (!added) {
    if (known->second.stamp_failed) {
      host_.print_text("\nUnable to obtain date and time for file %s\n",
                       console_safe(path).c_str());
      host_.set_last_error(known->second.stamp_error);
      host_.report_error(console_safe(path) + ": cannot read its date and time");
    }
    return known->second;
  }
  TargetFile& file = known->second;
  std::unique_ptr<Stream> stream = host_.open_file(path, "rb");
  if (!stream) return file;  // absent, whatever the cause
  file.found = true;
  file.length = stream->length();
  if (stream->get_time(file.stamp) == 0) {
    file.stamp_known = true;
  } else {
    file.stamp_failed = true;
    file.stamp_error = host_.last_error();
    host_.print_text("\nUnable to obtain date and time for file %s\n", console_safe(path).c_str());
    host_.report_error(console_safe(path) + ": cannot read its date and time");
  }
  stream->close();
  return file;
}

void PlanPassRunner::print_row(const PlanEntry& entry, int64_t delta_clusters) {
  const EntryHeader& header = entry.header;
  if (entry.action >= ACTION_PROMPT_SHRINK && entry.action <= ACTION_DELETE) nothing_to_do_ = false;
  host_.print_text("%s", LISTING_WORDS[entry.action]);
  host_.print_text(" %-12s", console_safe(header.name).c_str());
  if (header.original_size != 0) {
    host_.print_text(" %9ld %9ld %3ld%%", static_cast<int64_t>(header.original_size),
                     static_cast<int64_t>(header.stored_size),
                     percent_of(header.stored_size, header.original_size));
  } else {
    host_.print_text("%25s", "");
  }
  if (header.install_mode() == MODE_DELETE) {
    host_.print_text("%16s", "");  // the archive's stamp means nothing for a file it deletes
  } else {
    const unsigned date = header.file_date;
    const unsigned time = header.file_time;
    const unsigned hour = time >> 11;
    // Hours 12 to 23 show as 0 to 11 with p, so 12:30 in the afternoon is "0:30p".
    host_.print_text(" %2u-%02u-%02u %2u:%02u%c", (date >> 5) & 0x0F, date & 0x1F, (date >> 9) + 80,
                     hour % 12, (time >> 5) & 0x3F, hour < 12 ? 'a' : 'p');
  }
  host_.print_text(" %9ld\n", space_shown(delta_clusters));
}

void PlanPassRunner::print_totals() {
  host_.print_text("                     --------- --------- ----                 ---------\n");
  host_.print_text("                     %9ld %9ld", total_original_, total_stored_);
  if (total_original_ != 0) {
    host_.print_text(" %3ld%%", percent_of(total_stored_, total_original_));
  } else {
    host_.print_text("     ");
  }
  host_.print_text("                 %9ld\n", space_shown(cluster_balance_));
  if (space_needed() > cluster_balance_) {
    host_.print_text("             Maximum disk space required during installation: %9ld\n",
                     space_shown(space_needed()));
  }
  host_.print_text("                   Disk space currently available on drive %c: %9ld\n\n",
                   drive_letter_, space_shown(available_clusters_));
}

PlanOutcome PlanPassRunner::confirm() {
  host_.print_text("%s files in %s directory (Y/N)? ", nothing_to_do_ ? "Use existing" : "Create",
                   console_safe(pass_.target_path).c_str());
  if (pass_.question == PlanQuestion::ANSWER_YES) {
    host_.print_text("Y\n");
    return PlanOutcome::INSTALL;
  }
  for (;;) {
    switch (read_answer_key(host_)) {
      case KEY_ESC:
        host_.print_text("\n");
        return PlanOutcome::END_OF_RUN;
      case KEY_END:  // input has ended: nobody is there to confirm
        host_.print_text("\n");
        return PlanOutcome::INPUT_ENDED;
      case 'n':
      case 'N':
        host_.print_text("N\n");
        return PlanOutcome::CHOOSE_TARGET;
      case 'y':
      case 'Y':
        host_.print_text("Y\n");
        return PlanOutcome::INSTALL;
      default:
        break;
    }
  }
}

}  // namespace

PlanEntry plan_entry(const ArchiveEntry& read) {
  PlanEntry entry;
  entry.header = read.header;
  // The archive is read by 32-bit positions. Data the reader found out of reach, or past what
  // 32 bits hold, are marked, and their offset stops at the range's end rather than come
  // round to the start of the archive, where other entries' data stand: extraction refuses
  // the entry by the mark, and never reads from the stopped offset.
  entry.data_out_of_reach = read.out_of_reach || read.data_offset > UINT32_MAX;
  entry.data_offset = static_cast<uint32_t>(std::min<uint64_t>(read.data_offset, UINT32_MAX));
  return entry;
}

PlanOutcome run_plan(PlanPass& pass, bool& refused_entries) {
  DiskSpace space{};
  pass.host.free_space(pass.target_drive, space);
  const int64_t bytes_per_cluster =
      static_cast<int64_t>(space.bytes_per_sector) * space.sectors_per_cluster;
  // A drive that does not answer leaves the other values undefined: say so before any listing,
  // and never divide by a cluster size that isn't one.
  if (space.sectors_per_cluster == DRIVE_NOT_READY || bytes_per_cluster <= 0 ||
      bytes_per_cluster > MAX_BYTES_PER_CLUSTER) {
    pass.host.print_text("Drive %c: is not ready\n", static_cast<char>('A' + pass.target_drive));
    // Unattended, no other drive is chosen: the run ends, and standard error says why.
    if (pass.question != PlanQuestion::ASK) {
      pass.host.report_failure(std::string("drive ") +
                               static_cast<char>('A' + pass.target_drive) + ": is not ready");
    }
    return PlanOutcome::CHOOSE_TARGET;
  }
  PlanPassRunner runner(pass, space, bytes_per_cluster);
  return runner.run(refused_entries);
}

}  // namespace jex
