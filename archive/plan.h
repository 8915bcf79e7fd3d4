// Installation plan: decides, entry by entry, what the run will do in the target directory, and
// prints the listing. It reads entry headers only, never entry data, and opens each target file
// at most once.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"

namespace jex {

class Host;

// Action codes, in the order that the installation run relies on: 0 to 4 do nothing, 5 and 6
// ask first, 7 to 10 write the file, 11 deletes it.
constexpr uint8_t ACTION_NONE = 0;
constexpr uint8_t ACTION_EXCLUDED = 1;
constexpr uint8_t ACTION_BYPASS = 2;
constexpr uint8_t ACTION_OLDER = 3;
constexpr uint8_t ACTION_SAME = 4;
constexpr uint8_t ACTION_PROMPT_SHRINK = 5;
constexpr uint8_t ACTION_PROMPT = 6;
constexpr uint8_t ACTION_RETRY = 7;
constexpr uint8_t ACTION_UPDATE = 8;
constexpr uint8_t ACTION_REPLACE = 9;
constexpr uint8_t ACTION_CREATE = 10;
constexpr uint8_t ACTION_DELETE = 11;
// An entry whose name is unsafe to use in the target: listed as refused, never touched.
constexpr uint8_t ACTION_REFUSED = 12;

struct PlanEntry {
  EntryHeader header;
  uint32_t data_offset = 0;     // where the entry's data begin in the archive
  int32_t clusters_needed = 0;  // clusters of the target drive the installed file occupies
  uint8_t action = ACTION_NONE;
  // The entry's data begin beyond what a 32-bit position reaches (an archive over 4 GiB):
  // data_offset is then no position of its data, and extraction refuses it as damaged.
  bool data_out_of_reach = false;
};

// The record of an entry as the archive reader parsed it, before the plan decides anything:
// its header and the position of its data. Every table, the plan's and the test's, is made
// of these.
PlanEntry plan_entry(const ArchiveEntry& read);

enum class PlanOutcome {
  END_OF_RUN,     // Esc at the question
  CHOOSE_TARGET,  // N, not enough space, or a drive that is not ready
  INSTALL,        // Y
  INPUT_ENDED,    // input ended at the question: nobody is there to confirm
  LISTED,         // PLAN_LIST_ONLY: the listing and its space lines are printed
};

// How the confirmation question is met.
enum class PlanQuestion {
  ASK,              // read the answer from the keys
  ANSWER_YES,       // shown, and answered Y without a key (--yes)
  PLAN_LIST_ONLY,   // not asked: the pass ends after the listing (--list)
};

// What one plan pass works on.
struct PlanPass {
  Host& host;
  // The entry headers as the archive reader parsed them from the bytes it checked against the
  // integrity block: the pass never reads them again, so an archive changed meanwhile can't
  // make it act on headers that were not checked.
  const std::vector<ArchiveEntry>& entries;
  const ArchiveHeader& header;
  uint8_t display_mask;  // the run's: one DisplayLevel bit, or 255 without a display check
  int target_drive;      // 0-based
  const std::string& target_path;
  std::vector<PlanEntry>& table;  // entry_count records, rewritten by every pass
  PlanQuestion question = PlanQuestion::ASK;
  // Lines shown after the title (who signed the archive, or why its block is not checked), or
  // nullptr.
  const std::string* signer_line = nullptr;
};

// One pass: the listing, the space check and the confirmation question. refused_entries is set
// when an entry was refused for an unsafe name.
PlanOutcome run_plan(PlanPass& pass, bool& refused_entries);

}  // namespace jex
