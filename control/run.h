// The run's state and its three steps. The main driver owns one Run from the command line to
// the closing notice and moves it between the plan, the target dialogue and the installation.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/integrity.h"
#include "archive/plan.h"
#include "control/command_line.h"
#include "extract/decoder.h"
#include "extract/extract.h"
#include "host/host.h"

namespace jex {

// Exit status of a run that ends with the closing notice, for scripts.
constexpr int EXIT_OK = 0;              // ended normally and nothing failed (Esc included)
constexpr int EXIT_FATAL = 1;           // a fatal end: damaged entry header, seek or write failure
constexpr int EXIT_USAGE = 2;           // a usage error, or a target that can't be used
constexpr int EXIT_ARCHIVE = 3;         // the archive can't be opened, is damaged or is refused
constexpr int EXIT_ENTRY_FAILED = 4;    // some entry was refused, or failed to install or delete
constexpr int EXIT_NO_ANSWER = 5;       // input ended at a question: what followed was not done

// The run asks for the largest buffers first and lowers them when the heap is short.
constexpr int INITIAL_BUFFER_SIZE = STREAM_MAX_BUFFER;
// archive_path, target_path and output_name: an installed file's path limit.
constexpr size_t MAX_PATH_TEXT = MAX_OUTPUT_NAME;
// Longest target_path: an 8.3 name of 12 characters must fit behind it in MAX_PATH_TEXT, as
// the archive's default directory of at most 66 characters leaves room for one.
constexpr size_t MAX_TARGET_PATH = MAX_PATH_TEXT - (ENTRY_NAME_SIZE - 1);

struct Run {
  explicit Run(Host& h) : host(h) {}

  Host& host;
  CommandLine options;  // what the command line asked for besides the archive
  std::string archive_path;  // capitals, ".JEX" appended when it has no dot
  std::unique_ptr<Stream> archive;
  // The archive's headers and block as read once; the run uses nothing else of them.
  ArchiveContents contents;
  ArchiveHeader header;
  std::vector<PlanEntry> table;
  int display_level = 0;
  uint8_t display_mask = 255;
  int target_drive = 2;
  std::string target_path;  // "C:\DIR\" or "C:"
  std::string target_dir;   // target_path without its trailing backslash
  uint32_t first_entry_pos = 0;
  int input_buffer_size = INITIAL_BUFFER_SIZE;
  int output_buffer_size = INITIAL_BUFFER_SIZE;  // lowered for good when a buffer can't be had
  Decoder decoder;
  int exit_status = EXIT_OK;
  // Keys given with --trust: the archive must be signed by one of them.
  std::vector<PublicKey> trusted_keys;
  // The archive's integrity block (in contents), once it has been found to match the headers;
  // its entry hashes check every entry as it is written. A pointer, not a copy: the tables
  // hold a hash for every entry.
  const IntegrityBlock* integrity = nullptr;
  // Shown after the title: who signed the archive, or why its block is not checked; or empty.
  std::string signer_line;
  bool input_ended = false;             // at a question: what followed it was not done
  bool input_ended_installing = false;  // at a replace question, after the run began writing

  // Notes a failure that lets the run go on but must show in the exit status.
  void note_failure(int status) {
    if (exit_status == EXIT_OK) exit_status = status;
    if (status == EXIT_NO_ANSWER) input_ended = true;
  }
};

enum class Step { PLAN, DIALOGUE, INSTALL, TEST, END };

// Clears the screen and prints the banner and an empty line.
void show_banner(Host& host);

// The directory the dialogue offers for the drive (0-based) when Return is typed: the drive's
// current directory, or the archive's default directory when the drive stands at its root.
std::string offered_directory(Run& run, int drive);

// The target location dialogue: END on Esc; PLAN with a new target, the archive back at
// first_entry_pos and the banner shown.
Step run_dialogue(Run& run);

// The installation run after Y: END when done or on Esc; DIALOGUE when the directory can't be
// made or the user declines to make it.
Step run_installation(Run& run);

// The actions that write the entry's file (a prompt asks first).
bool writes_file(int action);
inline bool writes_file(const PlanEntry& entry) { return writes_file(entry.action); }

// With an integrity block: the data of every entry the installation may write, checked against
// the block before anything is written, but for those staged later (staged_later[i], one for
// each record of the table). False when one fails: the line is printed, the exit status noted,
// and nothing may be written. Where the archive stands afterwards is undefined.
bool check_before_writing(Run& run, const std::vector<bool>& staged_later);
// A check of the archive's data of fewer bytes is over in a few hundredths of a second; a
// longer one shows its progress, as a file being written does, so that it never looks hung.
constexpr uint64_t CHECK_PROGRESS_BYTES = 64u << 20;
// "Archive ... is damaged: the data of entry ...", its failure and the status, for the entry at
// index (cut: the archive does not hold its data whole).
void report_damaged_data(Run& run, size_t index, bool cut);

// The entries of the table that the installation stages (stage.cc): new stored files read
// ahead, from an archive whose block hashes by pieces. All false when there are none.
std::vector<bool> stageable_entries(const Run& run);
// Writes the stageable entries' files while checking them, through one read-ahead on reader,
// and keeps in staged what came of each. False when one is damaged or cut: every file staged is
// deleted, the directories the run made (made_directories, outermost first) are removed again
// when empty, the line is printed and the status noted, and the target is as it was.
bool stage_new_files(Run& run, ExtractContext& context, std::unique_ptr<FileHandle> reader,
                     const std::vector<bool>& stageable,
                     const std::vector<std::string>& made_directories,
                     std::vector<StagedEntry>& staged);

// jex --test: every entry's data checked as an installation would check them, a line for each
// and a summary; nothing is written. Always END.
Step run_test(Run& run);

// Takes the integrity block that the reader found and checked against the headers, and checks
// its signature against the trusted keys. False when the archive is refused: the line is
// printed and the exit status noted.
bool verify_archive(Run& run);

// The whole program: args[0] is the program name. Returns the exit status. A self-extracting
// installer's program (self_extracting) that finds no archive in its own file says so, where
// jex shows its usage: its file was cut short or added to.
int run_installer(Host& host, const std::vector<std::string>& args, bool self_extracting = false);

}  // namespace jex
