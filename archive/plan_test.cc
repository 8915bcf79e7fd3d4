// The plan pass on its own, against the test host: every action code, the look-back, the
// columns of a row, the space accounting, the question, refused names and what a pass reads.

#include "archive/plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// Runs the plan pass against a simulated host and compares its action table, outcome and printed
// text with exact expectations. A test first sets up target files, drive figures and typed keys on
// a TestHost, then builds an archive in memory. run_pass parses that archive and hands its headers
// to run_plan, and rows_of and tail_of cut the printed listing into parts for comparison. Keys
// must be typed before the pass starts, because the question is answered inside it. Table-driven
// tests make a fresh host for each case, so output, open counts and unread keys can't leak into
// the next. The last test skips the pass and calls plan_entry directly.
const char ARCHIVE[] = "C:\\SETUP.JEX";
// The column headings as they appear in the output. The plan's format string writes the percent
// sign doubled, so the printed text has a single one here.
const char HEADINGS[] =
    "                     Original Compressed % of   File    File  Disk Space\n"
    "Action  Filename.ext    Size      Size   Orig   Date    Time  Required\n"
    "------- ------------ --------- --------- ---- -------- ------ ---------\n";
// The boundary between the entry rows and the totals, which rows_of and tail_of both search for.
// It ends in a newline, so sizeof counts that and the terminating zero: minus 1 is the printed
// length, minus 2 the length of the line alone.
const char TOTALS_RULE[] =
    "                     --------- --------- ----                 ---------\n";

// The stamp that add_stored gives every entry: 10:30:00 on 15 June 1992.
const FileStamp ENTRY_STAMP{dos_time(10, 30, 0), dos_date(1992, 6, 15)};

// What a test can examine after the pass. The table lives here because PlanPass holds just a
// reference to it.
struct PassResult {
  // The starting value equals the outcome of Esc. If the pass leaves by ProgramExit this value
  // stays, and exit_status tells the two apart.
  PlanOutcome outcome = PlanOutcome::END_OF_RUN;
  // Must start false: run_plan sets its flag when a name is refused but doesn't clear it
  // otherwise.
  bool refused = false;
  int exit_status = -1;  // set when the pass ended the program
  std::vector<PlanEntry> table;
};

// The archive's headers as the installer's reader parses them.
ArchiveContents contents_of(const ArchiveBuilder& archive) {
  // The archive is laid out and parsed afresh on each call, so a test can call this again after a
  // pass to learn data_start and work out the expected data offsets.
  const std::vector<uint8_t> bytes = archive.bytes();
  ArchiveContents contents;
  parse_archive_headers(bytes, static_cast<int64_t>(bytes.size()), contents);
  return contents;
}

// One plan pass over the archive's entries. The target drive is the target path's letter.
PassResult run_pass(TestHost& host, const ArchiveBuilder& archive,
                    const std::string& target_path = "E:\\DEMO\\", uint8_t display_mask = 255,
                    const std::string& title = "") {
  // The pass holds references to the entries, the header, the target path and the table, so this
  // object and the header below must outlive the call to run_plan.
  const ArchiveContents contents = contents_of(archive);
  PassResult result;
  ArchiveHeader header;
  // An empty title argument means the builder's own title. A test passes another one to see how it
  // is printed.
  header.title = title.empty() ? archive.title : title;
  // A builder count of 0 or more is used as it stands, whatever was added. A negative one gives
  // way to the number of entries added, so five added entries make a count of 5.
  header.entry_count = static_cast<int16_t>(
      archive.entry_count >= 0 ? archive.entry_count : static_cast<int>(archive.entries.size()));
  header.display_flags = archive.display_flags;
  header.default_dir = archive.default_dir;
  // The pass indexes the table without growing it and asserts that it holds at least entry_count
  // records, so it is sized first. The test for a positive count keeps a negative one from
  // becoming a huge unsigned size.
  result.table.assign(header.entry_count > 0 ? static_cast<size_t>(header.entry_count) : 0,
                      PlanEntry{});
  // The drive number is 0-based and comes from the path's letter: E gives 4, the index the tests
  // use in host.drives. The question keeps its default, ASK, so the answer comes from the typed
  // keys.
  PlanPass pass{host, contents.entries, header, display_mask, target_path[0] - 'A', target_path,
                result.table};
  // A ProgramExit is turned into a status, so the calling test still gets its result, with the
  // table as far as the pass had filled it.
  try {
    result.outcome = run_plan(pass, result.refused);
  } catch (const ProgramExit& exit) {
    result.exit_status = exit.status;
  }
  return result;
}

// Splits at newlines and drops them. Empty lines in the middle are kept, but a final newline adds
// no empty line: "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Text after the last newline is a line too, such as a question still waiting for its answer.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The entry rows: the lines between the headings and the rule above the totals.
std::vector<std::string> rows_of(const std::string& output) {
  // The order of the three checks in the loop matters. The rule above the totals ends the search
  // before it could be taken as a row, and the flag is set last so that the dashes under the
  // headings aren't collected themselves.
  std::vector<std::string> rows;
  bool inside = false;
  for (const std::string& line : lines_of(output)) {
    // lines_of has removed the newline, so the rule is compared without its own.
    if (line == std::string(TOTALS_RULE, sizeof TOTALS_RULE - 2)) break;
    // Blank lines are dropped, but other text between the headings and the totals counts as a row.
    // That includes the lines for refused names and the message about an unreadable stamp.
    if (inside && !line.empty()) rows.push_back(line);
    // The heading dashes start in the first column and the totals rule starts with blanks, so a
    // match at position 0 tells them apart.
    if (line.rfind("------- ", 0) == 0) inside = true;
  }
  return rows;
}

// Everything the pass printed after the rule above the totals.
std::string tail_of(const std::string& output) {
  // When no rule was printed, as for a drive that is not ready, the result is empty. Otherwise it
  // starts just after the rule's newline.
  const size_t rule = output.find(TOTALS_RULE);
  return rule == std::string::npos ? "" : output.substr(rule + sizeof TOTALS_RULE - 1);
}

// Puts a file of the given size in the default target directory of run_pass. Unless told otherwise
// it carries the same stamp as an added entry, so in update mode the size alone decides between
// Same and Update.
void add_target_file(TestHost& host, const std::string& name, int size,
                     FileStamp stamp = ENTRY_STAMP) {
  host.add_file("E:\\DEMO\\" + name, std::string(static_cast<size_t>(size), 'o'), stamp);
}

// Pieces of a row of NAME.DAT; 2,048 bytes per cluster (the test host's default drive).
const std::string NAME = " NAME.DAT    ";
// The plan prints 25 blanks when the original size is 0, as wide as the three columns they
// replace: 10 for each size with its leading blank and 5 for the percentage.
const std::string SIZES_0 = std::string(25, ' ');
const std::string SIZES_100 = "       100       100 100%";
const std::string SIZES_5000 = "      5000      5000 100%";
const std::string STAMP = "  6-15-92 10:30a";
// Sixteen blanks stand where an entry in delete mode would have its date and time, the width of "
// 6-15-92 10:30a" padded to two month digits and a leading blank.
const std::string NO_STAMP = std::string(16, ' ');

// One entry named NAME.DAT against one possible file of that name, with the code, the row and the
// question they should lead to.
struct ActionCase {
  const char* what;
  int mode;
  int entry_size;     // bytes
  int existing_size;  // bytes of E:\DEMO\NAME.DAT; -1: no such file
  FileStamp existing_stamp;
  uint8_t action;
  std::string row;  // empty: no row
  // The question's opening words. "Use existing" stays until a listed row has a code from
  // ACTION_PROMPT_SHRINK to ACTION_DELETE; then it becomes "Create", even if that row deletes.
  const char* question;
};

// The space column is the difference in clusters times 2,048. 100 bytes take 1 cluster and 5,000
// take 3, so updating 100 bytes to 5,000 shows 2 clusters, 4096, and replacing 5,000 by 100 shows
// -4096. A prompt that would shrink the file shows 0, since the user may decline it. A Retry
// counts the whole new copy: 3 clusters, 6144.
const ActionCase ACTION_CASES[] = {
    {"absent file is created", MODE_BYPASS, 100, -1, ENTRY_STAMP, ACTION_CREATE,
     "Create " + NAME + SIZES_100 + STAMP + "      2048", "Create"},
    {"delete of an absent file does nothing", MODE_DELETE, 100, -1, ENTRY_STAMP, ACTION_NONE, "",
     "Use existing"},
    {"bypass keeps an existing file", MODE_BYPASS, 100, 5000, ENTRY_STAMP, ACTION_BYPASS,
     "Bypass " + NAME + SIZES_100 + STAMP + "         0", "Use existing"},
    {"bypass of an empty file retries", MODE_BYPASS, 5000, 0, ENTRY_STAMP, ACTION_RETRY,
     "Retry  " + NAME + SIZES_5000 + STAMP + "      6144", "Create"},
    {"update: existing file two seconds newer", MODE_UPDATE, 100, 100,
     {dos_time(10, 30, 2), dos_date(1992, 6, 15)}, ACTION_OLDER,
     "Older  " + NAME + SIZES_100 + STAMP + "         0", "Use existing"},
    {"update: the date decides before the time", MODE_UPDATE, 100, 100,
     {dos_time(0, 0, 0), dos_date(1992, 6, 16)}, ACTION_OLDER,
     "Older  " + NAME + SIZES_100 + STAMP + "         0", "Use existing"},
    {"update: an older entry over an empty file retries", MODE_UPDATE, 5000, 0,
     {dos_time(10, 30, 2), dos_date(1992, 6, 15)}, ACTION_RETRY,
     "Retry  " + NAME + SIZES_5000 + STAMP + "      6144", "Create"},
    {"update: same stamp and size", MODE_UPDATE, 100, 100, ENTRY_STAMP, ACTION_SAME,
     "Same   " + NAME + SIZES_100 + STAMP + "         0", "Use existing"},
    {"update: same stamp, other size", MODE_UPDATE, 5000, 100, ENTRY_STAMP, ACTION_UPDATE,
     "Update " + NAME + SIZES_5000 + STAMP + "      4096", "Create"},
    {"update: entry one two-second step newer", MODE_UPDATE, 100, 100,
     {dos_time(10, 29, 58), dos_date(1992, 6, 15)}, ACTION_UPDATE,
     "Update " + NAME + SIZES_100 + STAMP + "         0", "Create"},
    {"update: newer date with an earlier time", MODE_UPDATE, 100, 100,
     {dos_time(23, 59, 58), dos_date(1992, 6, 14)}, ACTION_UPDATE,
     "Update " + NAME + SIZES_100 + STAMP + "         0", "Create"},
    {"prompt: the new copy needs fewer clusters", MODE_PROMPT, 100, 5000, ENTRY_STAMP,
     ACTION_PROMPT_SHRINK, "Prompt " + NAME + SIZES_100 + STAMP + "         0", "Create"},
    {"prompt: the new copy needs more clusters", MODE_PROMPT, 5000, 100, ENTRY_STAMP,
     ACTION_PROMPT, "Prompt " + NAME + SIZES_5000 + STAMP + "      4096", "Create"},
    {"prompt: as many clusters", MODE_PROMPT, 100, 2048, ENTRY_STAMP, ACTION_PROMPT,
     "Prompt " + NAME + SIZES_100 + STAMP + "         0", "Create"},
    {"mode 5 acts as prompt", 5, 5000, 100, ENTRY_STAMP, ACTION_PROMPT,
     "Prompt " + NAME + SIZES_5000 + STAMP + "      4096", "Create"},
    {"mode 7 acts as prompt", 7, 100, 5000, ENTRY_STAMP, ACTION_PROMPT_SHRINK,
     "Prompt " + NAME + SIZES_100 + STAMP + "         0", "Create"},
    {"replace with a smaller copy frees space", MODE_REPLACE, 100, 5000, ENTRY_STAMP,
     ACTION_REPLACE, "Replace" + NAME + SIZES_100 + STAMP + "     -4096", "Create"},
    {"replace of an empty file", MODE_REPLACE, 100, 0, ENTRY_STAMP, ACTION_REPLACE,
     "Replace" + NAME + SIZES_100 + STAMP + "      2048", "Create"},
    {"delete of an existing file, no data", MODE_DELETE, 0, 5000, ENTRY_STAMP, ACTION_DELETE,
     "Delete " + NAME + SIZES_0 + NO_STAMP + "     -6144", "Create"},
    {"delete with sizes shown", MODE_DELETE, 100, 100, ENTRY_STAMP, ACTION_DELETE,
     "Delete " + NAME + SIZES_100 + NO_STAMP + "         0", "Create"},
    {"an empty entry needs no clusters", MODE_REPLACE, 0, -1, ENTRY_STAMP, ACTION_CREATE,
     "Create " + NAME + SIZES_0 + STAMP + "         0", "Create"},
};

// Covers the codes that depend on mode, stamp and size. Excluded and refused entries have tests of
// their own further down.
TEST(plan, every_action_code) {
  for (const ActionCase& c : ACTION_CASES) {
    SCOPED_TRACE(c.what);
    TestHost host;
    // A size of -1 adds no file, while 0 adds an empty one. The plan treats these differently: the
    // first leads to Create, the second can lead to Retry.
    if (c.existing_size >= 0) add_target_file(host, "NAME.DAT", c.existing_size, c.existing_stamp);
    ArchiveBuilder archive;
    archive.add_stored("NAME.DAT", std::string(static_cast<size_t>(c.entry_size), 'n'), c.mode);
    host.type("y");
    const PassResult result = run_pass(host, archive);
    EXPECT_EQ(c.action, result.table[0].action);
    const std::vector<std::string> rows = rows_of(host.output);
    if (c.row.empty()) {
      EXPECT_TRUE(rows.empty());
    } else {
      EXPECT_EQ(std::vector<std::string>{c.row}, rows);
    }
    const std::string question = std::string(c.question) + " files in E:\\DEMO\\ directory (Y/N)? ";
    // The echoed Y follows the question directly, so finding both together shows that the question
    // was asked with the right words and answered once.
    EXPECT_NE(std::string::npos, host.output.find(question + "Y\n"));
    EXPECT_EQ(PlanOutcome::INSTALL, result.outcome);
    EXPECT_FALSE(result.refused);
  }
}

// An excluded entry's data still take room in the archive. With sizes 100, 300, 50, 7 and 10 the
// third entry starts at 400, not 100, even though the second is skipped.
TEST(plan, excluded_entry_has_no_row_and_still_moves_offsets) {
  TestHost host;
  ArchiveBuilder archive;
  archive.add_stored("ONE.TXT", std::string(100, 'a'));
  archive.add_stored("EGAONLY.DRV", std::string(300, 'b')).display_mask = 0x04;
  archive.add_stored("ALL.TXT", std::string(50, 'c'));
  archive.add_stored("NEVER.TXT", std::string(7, 'd')).display_mask = 0;
  archive.add_stored("LAST.TXT", std::string(10, 'e'));
  // The entry with mask 0x04 shares no bit with 0x08 and is excluded. A mask of 0 shares no bit
  // with any display, so that entry is excluded for all of them.
  const PassResult result = run_pass(host, archive, "E:\\DEMO\\", 0x08);  // a VGA display
  const uint8_t actions[] = {ACTION_CREATE, ACTION_EXCLUDED, ACTION_CREATE, ACTION_EXCLUDED,
                             ACTION_CREATE};
  const uint64_t data_start = contents_of(archive).data_start;
  const uint64_t offsets[] = {0, 100, 400, 450, 457};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(actions[i], result.table[i].action) << i;
    EXPECT_EQ(data_start + offsets[i], result.table[i].data_offset) << i;
  }
  EXPECT_EQ(3u, rows_of(host.output).size());
  EXPECT_EQ(0, host.open_count[host.key("E:\\DEMO\\EGAONLY.DRV")]);  // never probed
  EXPECT_EQ(0, host.open_count[host.key("E:\\DEMO\\NEVER.TXT")]);
  // Totals cover the listed rows alone: 100 + 50 + 10 is 160 bytes, and one cluster for each of
  // the three files is 6144.
  EXPECT_EQ(std::string("                           160       160 100%") +
                "                      6144\n",
            lines_of(tail_of(host.output))[0] + "\n");
}

// Entries of one name, the later ones looking back. Each case lists the entries as
// {size, mode, look back, display mask}; the file E:\DEMO\X.DAT has existing_size bytes.
struct LookEntry {
  int size;
  int mode;
  bool look_back;
  uint8_t display_mask;
};
// The entries share one name, so the last one's result shows which earlier entry, if any, the
// look-back settled on.
struct LookBackCase {
  const char* what;
  int existing_size;  // -1: no file
  std::vector<LookEntry> entries;
  // One code for each entry, including those that print no row.
  std::vector<uint8_t> actions;
  // Ten characters: the column's leading blank and its nine places.
  const char* last_space;  // Disk Space column of the last row
};

// Sizes are chosen so that a wrong stop shows in the last figure. In the prompt case the probe
// finds 9,000 bytes, 5 clusters, the Replace leaves 3 and the shrinking prompt would leave 1. The
// last entry needs 1, so passing over the prompt gives 1 - 3, or -4096; stopping at it would give
// 0, and using the probe -8192.
const LookBackCase LOOK_BACK_CASES[] = {
    {"a Create of 3 clusters counts as existing", -1,
     {{5000, MODE_BYPASS, false, 0x1F}, {100, MODE_REPLACE, true, 0x1F}},
     {ACTION_CREATE, ACTION_REPLACE}, "     -4096"},
    {"without the flag the probe stands", -1,
     {{5000, MODE_BYPASS, false, 0x1F}, {100, MODE_REPLACE, false, 0x1F}},
     {ACTION_CREATE, ACTION_CREATE}, "      2048"},
    {"a Create makes a prompt shrink", -1,
     {{5000, MODE_BYPASS, false, 0x1F}, {100, MODE_PROMPT, true, 0x1F}},
     {ACTION_CREATE, ACTION_PROMPT_SHRINK}, "         0"},
    {"existing only by look-back: bypass becomes Retry", -1,
     {{5000, MODE_BYPASS, false, 0x1F}, {100, MODE_BYPASS, true, 0x1F}},
     {ACTION_CREATE, ACTION_RETRY}, "      2048"},
    // No stamp to compare with: the existing file counts as older, so the entry is an Update
    // counted against the earlier entry's clusters.
    {"existing only by look-back: update mode updates", -1,
     {{5000, MODE_BYPASS, false, 0x1F}, {100, MODE_UPDATE, true, 0x1F}},
     {ACTION_CREATE, ACTION_UPDATE}, "     -4096"},
    {"a Delete makes the file absent", 5000,
     {{0, MODE_DELETE, false, 0x1F}, {100, MODE_BYPASS, true, 0x1F}},
     {ACTION_DELETE, ACTION_CREATE}, "      2048"},
    {"a Delete, then a delete of the absent file", 5000,
     {{0, MODE_DELETE, false, 0x1F}, {0, MODE_DELETE, true, 0x1F}},
     {ACTION_DELETE, ACTION_NONE}, "     -6144"},
    {"the nearest entry decides", 5000,
     {{0, MODE_DELETE, false, 0x1F}, {5000, MODE_BYPASS, true, 0x1F},
      {100, MODE_REPLACE, true, 0x1F}},
     {ACTION_DELETE, ACTION_CREATE, ACTION_REPLACE}, "     -4096"},
    {"a Bypass is passed over", 100,
     {{5000, MODE_REPLACE, false, 0x1F}, {100, MODE_BYPASS, false, 0x1F},
      {100, MODE_REPLACE, true, 0x1F}},
     {ACTION_REPLACE, ACTION_BYPASS, ACTION_REPLACE}, "     -4096"},
    {"a prompt over a larger file is passed over", 9000,
     {{5000, MODE_REPLACE, false, 0x1F}, {100, MODE_PROMPT, false, 0x1F},
      {100, MODE_REPLACE, true, 0x1F}},
     {ACTION_REPLACE, ACTION_PROMPT_SHRINK, ACTION_REPLACE}, "     -4096"},
    {"a Same is passed over", 100,
     {{5000, MODE_REPLACE, false, 0x1F}, {100, MODE_UPDATE, false, 0x1F},
      {100, MODE_REPLACE, true, 0x1F}},
     {ACTION_REPLACE, ACTION_SAME, ACTION_REPLACE}, "     -4096"},
    {"an excluded entry is passed over", 100,
     {{5000, MODE_REPLACE, false, 0x1F}, {100, MODE_BYPASS, true, 0x00},
      {100, MODE_REPLACE, true, 0x1F}},
     {ACTION_REPLACE, ACTION_EXCLUDED, ACTION_REPLACE}, "     -4096"},
    {"a delete of an absent file is passed over", -1,
     {{5000, MODE_BYPASS, false, 0x1F}, {0, MODE_DELETE, false, 0x1F},
      {100, MODE_REPLACE, true, 0x1F}},
     {ACTION_CREATE, ACTION_NONE, ACTION_REPLACE}, "     -4096"},
    {"nothing decisive: the probe's results stand", 5000,
     {{100, MODE_BYPASS, false, 0x1F}, {100, MODE_REPLACE, true, 0x1F}},
     {ACTION_BYPASS, ACTION_REPLACE}, "     -4096"},
};

// Runs each list in archive order, since the look-back walks from an entry towards the start of
// the table and stops at the nearest decisive one.
TEST(plan, look_back) {
  for (const LookBackCase& c : LOOK_BACK_CASES) {
    SCOPED_TRACE(c.what);
    TestHost host;
    if (c.existing_size >= 0) add_target_file(host, "X.DAT", c.existing_size);
    ArchiveBuilder archive;
    for (const LookEntry& e : c.entries) {
      archive
          .add_stored("X.DAT", std::string(static_cast<size_t>(e.size), 'x'), e.mode,
                      e.look_back ? FLAG_LOOK_BACK : 0)
          .display_mask = e.display_mask;
    }
    // Display bit 0x04 is part of 0x1F, so those entries take part, while the entry with mask 0x00
    // is excluded.
    const PassResult result = run_pass(host, archive, "E:\\DEMO\\", 0x04);
    std::vector<uint8_t> actions;
    for (const PlanEntry& entry : result.table) actions.push_back(entry.action);
    EXPECT_EQ(c.actions, actions);
    const std::vector<std::string> rows = rows_of(host.output);
    // Stops the test here if there is no row, because back() on an empty vector is undefined.
    ASSERT_FALSE(rows.empty());
    // The last row isn't necessarily the last entry's: in the case of two deletes the second
    // prints nothing, and the -6144 belongs to the first.
    EXPECT_EQ(c.last_space, rows.back().substr(rows.back().size() - 10));
  }
}

// The names differ in case alone, and the look-back compares them with strcmp. So the first
// entry's Create isn't taken as the second's file, and the probe's finding of no file turns
// Replace into Create.
TEST(plan, look_back_compares_names_exactly) {
  TestHost host;
  ArchiveBuilder archive;
  archive.add_stored("A.DAT", std::string(5000, 'x'));
  archive.add_stored("a.dat", std::string(100, 'x'), MODE_REPLACE, FLAG_LOOK_BACK);
  const PassResult result = run_pass(host, archive);
  EXPECT_EQ(ACTION_CREATE, result.table[1].action);  // the probe found nothing either
}

struct StampCase {
  uint16_t time;
  uint16_t date;
  const char* shown;  // the date and time columns
};
// The year prints as the field plus 80, so 2000 is 20 + 80 = 100 and widens the column by one.
// With all bits set the date gives month 15, day 31 and year 127 + 80 = 207. The time gives hour
// 31, shown as 31 % 12 = 7 with p, and minute 63.
const StampCase STAMP_CASES[] = {
    {dos_time(12, 30, 0), dos_date(1992, 6, 15), "  6-15-92  0:30p"},  // noon shows as 0
    {dos_time(0, 30, 0), dos_date(1992, 6, 15), "  6-15-92  0:30a"},
    {dos_time(13, 5, 0), dos_date(1992, 6, 15), "  6-15-92  1:05p"},
    {dos_time(11, 59, 58), dos_date(1992, 12, 31), " 12-31-92 11:59a"},
    {dos_time(23, 59, 58), dos_date(1980, 1, 1), "  1-01-80 11:59p"},
    {dos_time(10, 30, 0), dos_date(2000, 1, 1), "  1-01-100 10:30a"},  // the year 2000 as 100
    {0, 0, "  0-00-80  0:00a"},
    {0xFFFF, 0xFFFF, " 15-31-207  7:63p"},  // fields out of range show as they are
};

// No target file exists, so each entry is a Create of one cluster and just the date and time
// columns vary.
TEST(plan, date_and_time_columns) {
  for (const StampCase& c : STAMP_CASES) {
    SCOPED_TRACE(c.shown);
    TestHost host;
    ArchiveBuilder archive;
    // The reference lets the test change the stamp inside the builder. This must happen before
    // run_pass, which takes the archive's bytes.
    TestEntry& entry = archive.add_stored("NAME.DAT", std::string(100, 'n'));
    entry.file_time = c.time;
    entry.file_date = c.date;
    run_pass(host, archive);
    EXPECT_EQ(std::vector<std::string>{"Create " + NAME + SIZES_100 + c.shown + "      2048"},
              rows_of(host.output));
  }
}

// Halves round up because half the original is added before dividing: (100 + 100) / 200 is 1,
// while (100 + 100) / 201 is 0. The large entries pass 32 bits once multiplied by 100, and a
// 2,000,000,000-byte file takes 488,282 clusters of 4,096, shown as 2000003072.
TEST(plan, percentages_round_halves_up_and_survive_huge_sizes) {
  TestHost host;
  host.drives[4].space = DiskSpace{200000000, 300000000, 512, 8};  // 4096 bytes a cluster
  ArchiveBuilder archive;
  const struct {
    const char* name;
    uint32_t stored;
    uint32_t original;
  } entries[] = {
      {"HALF.DAT", 1, 200},      // 0.5% rounds up
      {"LESS.DAT", 1, 201},      // just under a half rounds down
      {"GROWN.DAT", 300, 100},   // stored data larger than the file
      {"HUGE1.DAT", 1234567890, 2000000000},
      {"HUGE2.DAT", 2000000000, 2000000000},
  };
  for (const auto& e : entries) {
    // The entry gets no data and its header sizes are overwritten. The plan reads headers alone,
    // so gigabyte sizes can be tried without holding that much in memory.
    TestEntry& entry = archive.add_stored(e.name, "");
    entry.stored_size = e.stored;
    entry.original_size = e.original;
  }
  const PassResult result = run_pass(host, archive);
  EXPECT_EQ(
      (std::vector<std::string>{
          "Create  HALF.DAT           200         1   1%" + STAMP + "      4096",
          "Create  LESS.DAT           201         1   0%" + STAMP + "      4096",
          "Create  GROWN.DAT          100       300 300%" + STAMP + "      4096",
          "Create  HUGE1.DAT    2000000000 1234567890  62%" + STAMP + " 2000003072",
          "Create  HUGE2.DAT    2000000000 2000000000 100%" + STAMP + " 2000003072",
      }),
      rows_of(host.output));
  // 976,567 clusters against 200,000,000 free: a drive of 819 GB shows its space and passes.
  EXPECT_EQ(std::string("                     4000000501 3234568192  81%") +
                "                 4000018432\n" +
                "                   Disk space currently available on drive E: 819200000000\n\n" +
                "Create files in E:\\DEMO\\ directory (Y/N)? \n",
            tail_of(host.output));
  // Three small files of 1 cluster and two large ones of 488,282 make 976,567, and times 4,096
  // that is the total shown above.
  EXPECT_EQ(976567, result.table[0].clusters_needed + result.table[1].clusters_needed +
                        result.table[2].clusters_needed + result.table[3].clusters_needed +
                        result.table[4].clusters_needed);
}

// BIG1 and BIG2 are created (10 clusters each), then OLD.DAT (30 clusters) is deleted: the
// balance goes 10, 20, -10, so the peak of 20 clusters is what the drive must hold.
ArchiveBuilder late_delete_archive(TestHost& host) {
  // 61,440 bytes are 30 clusters of 2,048 and each 20,480-byte entry is 10. The file must be on
  // the host before the pass, or the delete would find nothing and the balance would end at 20.
  add_target_file(host, "OLD.DAT", 61440);
  ArchiveBuilder archive;
  archive.add_stored("BIG1.DAT", std::string(20480, '1'));
  archive.add_stored("BIG2.DAT", std::string(20480, '2'));
  archive.add_stored("OLD.DAT", "", MODE_DELETE);
  return archive;
}

// Free space equal to the peak is enough, and one cluster less is not, although the final balance
// of -10 clusters would fit on any drive.
TEST(plan, space_check_uses_the_peak) {
  // The totals show the final balance, -10 clusters or -20480, and the extra line shows the peak,
  // 20 clusters or 40960. They don't depend on the free space, so all cases share them.
  const std::string totals =
      "                         40960     40960 100%                    -20480\n"
      "             Maximum disk space required during installation:     40960\n";
  const struct {
    uint32_t free_clusters;
    std::string after_totals;
    PlanOutcome outcome;
  } cases[] = {
      {20,
       "                   Disk space currently available on drive E:     40960\n\n"
       "Create files in E:\\DEMO\\ directory (Y/N)? N\n",
       PlanOutcome::CHOOSE_TARGET},
      {19,
       "                   Disk space currently available on drive E:     38912\n\n"
       "Not enough disk space on drive E:\n",
       PlanOutcome::CHOOSE_TARGET},
      // The count is unsigned: all bits set is the largest count, never -1.
      {0xFFFFFFFF,
       "                   Disk space currently available on drive E: 8796093020160\n\n"
       "Create files in E:\\DEMO\\ directory (Y/N)? N\n",
       PlanOutcome::CHOOSE_TARGET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_clusters);
    TestHost host;
    host.drives[4].space.available_clusters = c.free_clusters;
    host.type("n");
    const PassResult result = run_pass(host, late_delete_archive(host));
    EXPECT_EQ(totals + c.after_totals, tail_of(host.output));
    EXPECT_EQ(c.outcome, result.outcome);
    // Answering N and lacking space both give CHOOSE_TARGET. The count of keys read tells them
    // apart: 1 when the question was asked, 0 when the pass returned before it.
    EXPECT_EQ(c.free_clusters == 19 ? 0u : 1u, host.input_pos);  // no question when short
  }
}

TEST(plan, space_check_counts_the_new_copy_beside_the_file_it_replaces) {
  // A 1,228,800-byte file (600 clusters) replaced by one of the same size needs no clusters in
  // the end, but its new copy is written beside it first: 600 clusters must be free. A prompt
  // that shrinks the file (counted 0) likewise needs its whole new copy for a while.
  const struct {
    int mode;
    uint32_t new_size;
    uint32_t free_clusters;
    bool enough;
  } cases[] = {
      {MODE_REPLACE, 1228800, 600, true},
      {MODE_REPLACE, 1228800, 599, false},
      {MODE_PROMPT, 1228800 / 2, 300, true},
      {MODE_PROMPT, 1228800 / 2, 299, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.new_size) + " bytes, " + std::to_string(c.free_clusters) +
                 " clusters free");
    TestHost host;
    host.drives[4].space.available_clusters = c.free_clusters;
    add_target_file(host, "BIG.DAT", 1228800);
    ArchiveBuilder archive;
    archive.add_stored("BIG.DAT", std::string(c.new_size, 'n'), c.mode);
    host.type("n");
    const PassResult result = run_pass(host, archive);
    // The final balance is 0 in all four cases, so the maximum line must appear with the room for
    // the new copy: 600 clusters are 1228800 bytes and 300 are 614400. The leading blanks fill the
    // nine-place column.
    EXPECT_NE(std::string::npos,
              host.output.find("Maximum disk space required during installation: " +
                               std::string(c.new_size == 1228800 ? "  1228800" : "   614400")))
        << host.output;
    EXPECT_EQ(!c.enough, host.output.find("Not enough disk space on drive E:\n") !=
                             std::string::npos)
        << host.output;
    EXPECT_EQ(PlanOutcome::CHOOSE_TARGET, result.outcome);
    EXPECT_EQ(c.enough ? 1u : 0u, host.input_pos);  // no question when short
  }
}

// A single Create takes 1 cluster, and both peak and balance are 1. The maximum line is printed
// only when the need is above the balance.
TEST(plan, no_maximum_line_when_the_peak_is_the_final_balance) {
  TestHost host;
  ArchiveBuilder archive;
  archive.add_stored("A.DAT", std::string(100, 'a'));
  run_pass(host, archive);
  EXPECT_EQ(std::string::npos, host.output.find("Maximum"));
}

// The cluster size is checked before anything is listed, because later steps divide by it. A
// product of 0 fails, and so does 65536 times 65536, which is 2^32 and above the limit of
// INT32_MAX.
TEST(plan, drive_not_ready) {
  const struct {
    const char* what;
    std::string target;
    DiskSpace space;  // of drive E
  } cases[] = {
      {"a drive the system lacks", "F:\\DEMO\\", DiskSpace{1000, 2000, 512, 4}},
      {"sectors per cluster 65535", "E:\\DEMO\\", DiskSpace{1000, 2000, 512, DRIVE_NOT_READY}},
      {"no bytes per sector", "E:\\DEMO\\", DiskSpace{1000, 2000, 0, 4}},
      {"no sectors per cluster", "E:\\DEMO\\", DiskSpace{1000, 2000, 512, 0}},
      {"a 4 GB cluster", "E:\\DEMO\\", DiskSpace{1000, 2000, 65536, 65536}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    // These figures belong to drive E even in the first case, which asks for F, so valid figures
    // on another drive don't help.
    host.drives[4].space = c.space;
    ArchiveBuilder archive;
    archive.add_stored("A.DAT", std::string(100, 'a'));
    host.type("y");
    const PassResult result = run_pass(host, archive, c.target);
    EXPECT_EQ(std::string("Drive ") + c.target[0] + ": is not ready\n", host.output);
    EXPECT_EQ(PlanOutcome::CHOOSE_TARGET, result.outcome);
    // The typed y is left unread: the pass returns before the question.
    EXPECT_EQ(0u, host.input_pos);
  }
}

// An unreadable stamp affects update mode alone. SAME.DAT would be Same if its stamp were known
// but becomes Update, while KEEP.DAT stays a Bypass.
TEST(plan, failed_stamp_read_is_reported_and_counts_as_older) {
  TestHost host;
  host.fail_get_time = true;
  add_target_file(host, "SAME.DAT", 100);
  add_target_file(host, "KEEP.DAT", 100);
  add_target_file(host, "ZERO.DAT", 100, {0, 0});
  ArchiveBuilder archive;
  archive.add_stored("SAME.DAT", std::string(100, 's'), MODE_UPDATE);  // same stamp and size
  archive.add_stored("KEEP.DAT", std::string(100, 'k'), MODE_BYPASS);
  // Not even the smallest stamp may pass for a match when none was read.
  TestEntry& zero = archive.add_stored("ZERO.DAT", std::string(100, 'z'), MODE_UPDATE);
  // A stamp of 0 equals the value the probe's record starts with, and the sizes match too.
  // Comparing without first checking that a stamp was read would give Same here.
  zero.file_time = 0;
  zero.file_date = 0;
  const PassResult result = run_pass(host, archive);
  EXPECT_EQ(ACTION_UPDATE, result.table[0].action);
  EXPECT_EQ(ACTION_BYPASS, result.table[1].action);
  EXPECT_EQ(ACTION_UPDATE, result.table[2].action);
  // Each message comes before its entry's row, because the file is probed before the row is
  // printed. It starts with a newline, hence the blank lines.
  EXPECT_EQ(std::string("Installing TEST\n\n") + HEADINGS +
                "\nUnable to obtain date and time for file E:\\DEMO\\SAME.DAT\n"
                "Update  SAME.DAT           100       100 100%" + STAMP + "         0\n" +
                "\nUnable to obtain date and time for file E:\\DEMO\\KEEP.DAT\n"
                "Bypass  KEEP.DAT           100       100 100%" + STAMP + "         0\n" +
                "\nUnable to obtain date and time for file E:\\DEMO\\ZERO.DAT\n"
                "Update  ZERO.DAT           100       100 100%  0-00-80  0:00a         0\n",
            host.output.substr(0, host.output.find(TOTALS_RULE)));
  // The same failures also go to the error output, with the system's reason added, in the order of
  // the entries.
  EXPECT_EQ(
      "jex: E:\\DEMO\\SAME.DAT: cannot read its date and time: Permission denied\n"
      "jex: E:\\DEMO\\KEEP.DAT: cannot read its date and time: Permission denied\n"
      "jex: E:\\DEMO\\ZERO.DAT: cannot read its date and time: Permission denied\n",
      host.errors);
}

TEST(plan, empty_and_negative_entry_counts_list_nothing) {
  for (int count : {0, -5}) {
    SCOPED_TRACE(count);
    TestHost host;
    ArchiveBuilder archive;
    archive.entry_count = count;
    host.type("\x1b");
    const PassResult result = run_pass(host, archive);
    // With no bytes in total there is nothing to divide by, so five blanks replace the percentage.
    // The free space is 1,000 clusters of 2,048 bytes, and with no row listed the question says
    // "Use existing".
    EXPECT_EQ(std::string("Installing TEST\n\n") + HEADINGS + TOTALS_RULE +
                  "                             0         0" + std::string(5, ' ') +
                  "                         0\n"
                  "                   Disk space currently available on drive E:   2048000\n\n"
                  "Use existing files in E:\\DEMO\\ directory (Y/N)? \n",
              host.output);
    EXPECT_EQ(PlanOutcome::END_OF_RUN, result.outcome);
  }
}

struct KeyCase {
  const char* what;
  // A std::string, because some cases contain zero bytes. Those are built with an explicit length,
  // since a plain literal would be cut at its first zero.
  std::string typed;
  const char* echoed;
  PlanOutcome outcome;
};
const KeyCase KEY_CASES[] = {
    {"y", "y", "Y\n", PlanOutcome::INSTALL},
    {"Y", "Y", "Y\n", PlanOutcome::INSTALL},
    {"n", "n", "N\n", PlanOutcome::CHOOSE_TARGET},
    {"N", "N", "N\n", PlanOutcome::CHOOSE_TARGET},
    {"Esc", "\x1b", "\n", PlanOutcome::END_OF_RUN},
    {"end of input ends the pass as Esc does, told apart", "", "\n", PlanOutcome::INPUT_ENDED},
    {"other keys are ignored", "q1 \r\nxY", "Y\n", PlanOutcome::INSTALL},
    {"0-prefixed keys are ignored", std::string("\0;\0H", 4) + "n", "N\n",
     PlanOutcome::CHOOSE_TARGET},
    // Alt+2 sends 0 and the code of y; Alt+] sends 0 and the code of Esc.
    {"a scan code is no answer", std::string("\0y\0\x1b\0N", 6) + "Y", "Y\n",
     PlanOutcome::INSTALL},
    {"input ends after a 0", std::string("\0", 1), "\n", PlanOutcome::INPUT_ENDED},
};

// The entry is a file to create, so the question's wording is the same for all cases and they
// differ in the keys alone.
TEST(plan, confirmation_keys) {
  for (const KeyCase& c : KEY_CASES) {
    SCOPED_TRACE(c.what);
    TestHost host;
    ArchiveBuilder archive;
    archive.add_stored("A.DAT", std::string(100, 'a'));
    host.type(c.typed);
    const PassResult result = run_pass(host, archive);
    const std::string question = "Create files in E:\\DEMO\\ directory (Y/N)? ";
    const size_t asked = host.output.find(question);
    ASSERT_NE(std::string::npos, asked);
    // Compares everything after the question, so an echo of an ignored key would fail the test.
    EXPECT_EQ(c.echoed, host.output.substr(asked + question.size()));
    EXPECT_EQ(c.outcome, result.outcome);
    EXPECT_EQ(c.typed.size(), host.input_pos);  // the answer is the last key read
  }
}

// Mixes refused names with good ones, to show that a refusal neither stops the pass nor disturbs
// the entries after it.
TEST(plan, unsafe_names_are_refused_and_never_probed) {
  TestHost host;
  host.add_file("E:\\KEEP.TXT", "keep");  // what "..\KEEP.TXT" would reach
  ArchiveBuilder archive;
  archive.add_stored("GOOD1.TXT", std::string(10, 'g'));
  archive.add_stored("..", std::string(20, 'x'));
  archive.add_stored("..\\KEEP.TXT", "", MODE_DELETE);
  archive.add_stored("C:EVIL.EXE", std::string(40, 'x'), MODE_REPLACE);
  archive.add_stored("", std::string(50, 'x'));
  archive.add_stored(std::string("BAD\x1b.TXT"), std::string(60, 'x'));
  archive.add_stored("/ETC", std::string(70, 'x'));
  archive.add_stored(".", std::string(80, 'x'));
  // The display check comes before the name check, so a masked entry is skipped silently whatever
  // its name is.
  archive.add_stored("OTHER.DRV", std::string(90, 'x')).display_mask = 0;  // excluded first
  archive.add_stored("GOOD2.TXT", std::string(5, 'g'));
  host.type("y");
  const PassResult result =
      run_pass(host, archive, "E:\\DEMO\\", 255, std::string("DEMO\x1b[2J"));

  EXPECT_TRUE(result.refused);
  const uint8_t actions[] = {ACTION_CREATE,  ACTION_REFUSED, ACTION_REFUSED, ACTION_REFUSED,
                             ACTION_REFUSED, ACTION_REFUSED, ACTION_REFUSED, ACTION_REFUSED,
                             ACTION_EXCLUDED, ACTION_CREATE};
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(actions[i], result.table[i].action) << i;
  // Refused and excluded data still count towards the position: 10 + 20 + 0 + 40 + 50 + 60 + 70 +
  // 80 + 90 is 420.
  EXPECT_EQ(contents_of(archive).data_start + 420, result.table[9].data_offset);
  // Refused lines have no size, stamp or space columns, and the totals leave them out: 10 + 5
  // bytes and 2 clusters.
  EXPECT_EQ(std::string("Installing DEMO?[2J\n\n") + HEADINGS +
                "Create  GOOD1.TXT           10        10 100%" + STAMP + "      2048\n" +
                "Refused ..            skipped: unsafe name, names a directory\n"
                "Refused ..\\KEEP.TXT   skipped: unsafe name, contains a path separator\n"
                "Refused C:EVIL.EXE    skipped: unsafe name, contains a drive colon\n"
                "Refused               skipped: unsafe name, empty name\n"
                "Refused BAD?.TXT      skipped: unsafe name, contains a control character\n"
                "Refused /ETC          skipped: unsafe name, contains a path separator\n"
                "Refused .             skipped: unsafe name, names a directory\n"
                "Create  GOOD2.TXT            5         5 100%" + STAMP + "      2048\n" +
                TOTALS_RULE +
                "                            15        15 100%                      4096\n",
            host.output.substr(0, host.output.find("                   Disk space")));
  // Only the two good names were ever opened.
  std::set<std::string> opened;
  // Collects the paths the host has counted instead of asking about expected ones, so an
  // unexpected open would show up as well.
  for (const auto& [key, count] : host.open_count) opened.insert(key);
  const std::set<std::string> good = {"E:\\DEMO\\GOOD1.TXT", "E:\\DEMO\\GOOD2.TXT"};
  EXPECT_EQ(good, opened);
  EXPECT_EQ(PlanOutcome::INSTALL, result.outcome);
}

TEST(plan, refused_names_alone_leave_nothing_to_do) {
  TestHost host;
  ArchiveBuilder archive;
  archive.add_stored("..\\UP.EXE", std::string(10, 'x'));
  archive.add_stored("\\ROOT.SYS", "", MODE_DELETE).display_mask = 0;  // excluded: not refused
  host.type("n");
  const PassResult result = run_pass(host, archive);
  EXPECT_TRUE(result.refused);
  // A refusal is not work for the installation, so it leaves the question at "Use existing".
  EXPECT_NE(std::string::npos, host.output.find("Use existing files in"));

  TestHost quiet;
  ArchiveBuilder excluded_only;
  excluded_only.add_stored("..\\UP.EXE", std::string(10, 'x')).display_mask = 0;
  // An unsafe name in an excluded entry is not reported, since the display check returns before
  // the name is looked at.
  EXPECT_FALSE(run_pass(quiet, excluded_only).refused);
  EXPECT_TRUE(rows_of(quiet.output).empty());
}

// The entries cover a repeated name, an excluded one, a delete and an absent file. Trying to open
// the absent NEW.DAT counts as its one open.
TEST(plan, pass_opens_each_file_once) {
  TestHost host;
  host.fail_get_time = true;  // a repeated name repeats the report, not the open
  add_target_file(host, "TWICE.DAT", 3000);
  add_target_file(host, "GONE.DAT", 10);
  ArchiveBuilder archive;
  archive.add_stored("TWICE.DAT", std::string(4000, 'a'), MODE_REPLACE);
  archive.add_stored("SKIP.DAT", std::string(500, 'b')).display_mask = 0;
  archive.add_stored("GONE.DAT", std::string(3, 'c'), MODE_DELETE);
  archive.add_stored("TWICE.DAT", std::string(100, 'd'), MODE_UPDATE);
  archive.add_stored("NEW.DAT", std::string(200, 'e'));
  const PassResult result = run_pass(host, archive);
  for (const char* name : {"TWICE.DAT", "GONE.DAT", "NEW.DAT"}) {
    SCOPED_TRACE(name);
    const std::string key = host.key(std::string("E:\\DEMO\\") + name);
    EXPECT_EQ(1, host.open_count[key]);
    // The plan asks a target file for its length and stamp and reads none of its contents.
    EXPECT_EQ(0u, host.bytes_read[key]);
  }
  // TWICE.DAT is reported for both of its entries although it was opened once: the probe keeps the
  // error number and restores it before reporting again.
  EXPECT_EQ(
      "jex: E:\\DEMO\\TWICE.DAT: cannot read its date and time: Permission denied\n"
      "jex: E:\\DEMO\\GONE.DAT: cannot read its date and time: Permission denied\n"
      "jex: E:\\DEMO\\TWICE.DAT: cannot read its date and time: Permission denied\n",
      host.errors);
  const uint64_t data_start = contents_of(archive).data_start;
  const uint64_t offsets[] = {0, 4000, 4500, 4503, 4603};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(data_start + offsets[i], result.table[i].data_offset) << i;
  }
}

TEST(plan, every_pass_rewrites_the_table) {
  TestHost host;
  add_target_file(host, "A.DAT", 100);
  ArchiveBuilder archive;
  archive.add_stored("A.DAT", std::string(100, 'a'));
  archive.add_stored("B.DAT", std::string(100, 'b'));
  PassResult result = run_pass(host, archive);
  EXPECT_EQ(ACTION_BYPASS, result.table[0].action);

  // What an earlier pass and the installation run leave behind: stale records, and the file
  // gone.
  host.files.erase(host.key("E:\\DEMO\\A.DAT"));
  // Clears the first listing, so the host's output holds the second pass alone.
  host.output.clear();
  const ArchiveContents contents = contents_of(archive);
  // Spoils the records on purpose. The second pass must rebuild them from the parsed entries, not
  // adjust what it finds.
  for (PlanEntry& entry : result.table) {
    entry.data_offset += 1000;
    entry.data_out_of_reach = true;
  }
  ArchiveHeader header;
  header.title = "TEST";
  header.entry_count = 2;
  const std::string target = "E:\\DEMO\\";
  // Calls run_plan directly on the used table, because run_pass would start with a new one. Drive
  // 4 is E, matching the target path.
  PlanPass pass{host, contents.entries, header, 255, 4, target, result.table};
  bool refused = false;
  run_plan(pass, refused);
  // The file found by the first pass is gone. What a probe found is kept for one pass, so the
  // second looks again and plans a Create, not a Bypass.
  EXPECT_EQ(ACTION_CREATE, result.table[0].action);
  EXPECT_EQ(contents.data_start, result.table[0].data_offset);
  EXPECT_EQ(contents.data_start + 100, result.table[1].data_offset);
  EXPECT_FALSE(result.table[1].data_out_of_reach);
}

// Positions are 32-bit: data beyond them are marked and their offset stops at the range's end,
// never coming round to the start of the archive where other entries' data stand.
TEST(plan, entry_records_take_the_absolute_position_or_the_mark) {
  struct Case {
    uint64_t offset;
    bool reader_out_of_reach;
    uint32_t expected_offset;
    bool expected_out_of_reach;
  };
  // UINT32_MAX itself is still within reach; the mark starts one above it. UINT32_MAX + 301 is
  // 2^32 + 300, which would come round to 300 if simply cut to 32 bits. A mark set by the reader
  // is kept even when the offset fits, and the offset is then copied unchanged.
  const Case cases[] = {
      {300, false, 300, false},
      {UINT32_MAX, false, UINT32_MAX, false},
      {MAX_DATA_OFFSET + 400, true, static_cast<uint32_t>(MAX_DATA_OFFSET + 400), true},
      {uint64_t{UINT32_MAX} + 301, false, UINT32_MAX, true},  // not 300
      {uint64_t{1} << 40, true, UINT32_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ArchiveEntry read;
    // Any nonzero size serves; finding it again in the result shows that the header was copied
    // along with the position.
    read.header.stored_size = 7;
    read.data_offset = c.offset;
    read.out_of_reach = c.reader_out_of_reach;
    const PlanEntry entry = plan_entry(read);
    EXPECT_EQ(c.expected_offset, entry.data_offset);
    EXPECT_EQ(c.expected_out_of_reach, entry.data_out_of_reach);
    EXPECT_EQ(7u, entry.header.stored_size);
  }
}

}  // namespace
}  // namespace jex
