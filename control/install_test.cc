// The installation run on a prepared plan: the probe and the target directory, the per-action
// table, the replace question, and the exit status of a run in which entries failed.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// The question for the one target E:\OTHER\; cases with another target spell out their own text.
// It ends in a space and no newline, because the echoed answer follows on the same line.
const char CREATE_FILE_QUESTION[] = "Directory E:\\OTHER\\ does not exist - create it (Y/N)? ";
const char CANT_CREATE[] = "Directory must exist or be a subdirectory of an existing directory\n";

// The whole line shown for one written file: the name padded to 30 columns, six blanks, then four
// backspaces so that 100% lands on the last four of them. A.TXT has 5 characters and gets 25
// spaces. The subtraction is unsigned, so a name longer than 30 characters would wrap to a huge
// count.
std::string creating(const char* name) {
  return "Creating " + std::string(name) + std::string(30 - std::strlen(name), ' ') +
         "      \b\b\b\b100%\n";
}

// A run as the plan leaves it on Y: the table filled with the actions given and the positions
// of the entries' data, the target E:\DEMO\ on drive E.
struct PreparedRun {
  TestHost host;
  // Run keeps a reference to host, so host must stay declared before it, and a copied PreparedRun
  // would still point at the first one's host.
  Run run{host};
  ArchiveBuilder archive;

  PreparedRun() {
    archive.default_dir = "\\DEMO\\";
    // Drives count from 0 for A, so 4 is E.
    run.target_drive = 4;
    run.target_path = "E:\\DEMO\\";
  }

  // One stored entry a byte long per action, named after its position: A.TXT, B.TXT, ...
  void prepare(const std::vector<uint8_t>& actions) {
    // Call this once, after the test has set archive.default_dir: the archive's bytes and the
    // run's header are both built from it here. Names stay letters for up to 26 actions.
    for (size_t i = 0; i < actions.size(); ++i) {
      archive.add_stored(std::string(1, static_cast<char>('A' + i)) + ".TXT",
                         std::string(1, static_cast<char>('a' + i)));
    }
    const std::vector<uint8_t> bytes = archive.bytes();
    host.add_file("C:\\SETUP.JEX", bytes);
    run.archive = host.open_file("C:\\SETUP.JEX", "rb");
    run.header.title = archive.title;
    run.header.default_dir = archive.default_dir;
    run.header.entry_count = static_cast<int16_t>(actions.size());
    run.first_entry_pos =
        static_cast<uint32_t>(ARCHIVE_HEADER_FIXED_SIZE + archive.title.size() +
                              archive.default_dir.size());
    // The data lies behind all the entry headers, in the same order. With three one-byte entries
    // the offsets are this start, start + 1 and start + 2.
    uint32_t offset =  // where the data area begins
        run.first_entry_pos + static_cast<uint32_t>(ENTRY_HEADER_SIZE * actions.size());
    for (size_t i = 0; i < actions.size(); ++i) {
      // The action is set directly and not worked out from the target's files, so a test has to
      // add the files that its actions presuppose.
      PlanEntry entry;
      entry.header = parse_entry_header(bytes.data() + run.first_entry_pos + ENTRY_HEADER_SIZE * i);
      entry.data_offset = offset;
      entry.action = actions[i];
      offset += entry.header.stored_size;
      run.table.push_back(entry);
    }
  }
};

// Letters follow the positions in the list: A is created, B replaced, C deleted, F updated and G
// retried; D, E and H to K must leave no trace, neither in the output nor on the disk.
TEST(installation, carries_out_every_action_of_the_plan) {
  PreparedRun p;
  p.host.add_file("E:\\DEMO\\B.TXT", "old");
  p.host.add_file("E:\\DEMO\\C.TXT", "to go");
  p.host.add_file("E:\\DEMO\\D.TXT", "same");
  p.prepare({ACTION_CREATE, ACTION_REPLACE, ACTION_DELETE, ACTION_SAME, ACTION_EXCLUDED,
             ACTION_UPDATE, ACTION_RETRY, ACTION_NONE, ACTION_BYPASS, ACTION_OLDER,
             ACTION_REFUSED});
  EXPECT_EQ(Step::END, run_installation(p.run));
  // Lines come in table order. The deleting line is 14 + 26 + 5 = 45 columns wide, which is where
  // the 100% of a creating line ends too.
  EXPECT_EQ(creating("A.TXT") + creating("B.TXT") + "Deleting C.TXT" + std::string(26, ' ') +
                "   OK\n" + creating("F.TXT") + creating("G.TXT"),
            p.host.output);
  EXPECT_EQ("a", p.host.file_text("E:\\DEMO\\A.TXT"));
  EXPECT_EQ("b", p.host.file_text("E:\\DEMO\\B.TXT"));
  EXPECT_FALSE(p.host.has_file("E:\\DEMO\\C.TXT"));
  // The archive holds "d" for this entry, so the old text shows that it was not written.
  EXPECT_EQ("same", p.host.file_text("E:\\DEMO\\D.TXT"));
  EXPECT_EQ("f", p.host.file_text("E:\\DEMO\\F.TXT"));
  EXPECT_EQ("g", p.host.file_text("E:\\DEMO\\G.TXT"));
  for (const char* untouched : {"E.TXT", "H.TXT", "I.TXT", "J.TXT", "K.TXT"}) {
    EXPECT_FALSE(p.host.has_file(std::string("E:\\DEMO\\") + untouched)) << untouched;
  }
  // The probe was made and removed at once, without a question.
  EXPECT_EQ(1, p.host.open_count["E:\\DEMO\\DELETE.ME"]);
  EXPECT_FALSE(p.host.has_file("E:\\DEMO\\DELETE.ME"));
  // The run derives target_dir from target_path itself; the fixture leaves it empty.
  EXPECT_EQ("E:\\DEMO", p.run.target_dir);
  EXPECT_EQ(EXIT_OK, p.run.exit_status);
}

struct DirectoryCase {
  const char* what;
  const char* target_path;
  // A std::string, because some cases hold zero bytes, at which a plain C string would end.
  std::string keys;
  bool write_protected;
  std::string shown;  // before anything is installed
  Step next;
  bool installed;
};

TEST(installation, missing_target_directory) {
  const std::string cant_make_other =
      std::string("Unable to create directory E:\\OTHER\\\n") + CANT_CREATE;
  const DirectoryCase cases[] = {
      {"the archive's own directory is made silently", "E:\\TEST\\", "", false, "", Step::END,
       true},
      {"Y makes it; other keys are ignored", "E:\\OTHER\\", "x\r0Y", false,
       std::string(CREATE_FILE_QUESTION) + "Y\n", Step::END, true},
      {"y makes it", "E:\\OTHER\\", "y", false, std::string(CREATE_FILE_QUESTION) + "Y\n",
       Step::END, true},
      // Cursor and function keys come as 0 and a scan code; Alt+7 sends 0 and the code of n.
      {"a scan code is no answer", "E:\\OTHER\\", std::string("\0H\0n\0\x1b\0N", 8) + "y",
       false, std::string(CREATE_FILE_QUESTION) + "Y\n", Step::END, true},
      {"end of input after a 0", "E:\\OTHER\\", std::string("\0", 1), false,
       std::string(CREATE_FILE_QUESTION) + "\n", Step::END, false},
      {"N chooses another target", "E:\\OTHER\\", "n", false,
       std::string(CREATE_FILE_QUESTION) + "N\n", Step::DIALOGUE, false},
      {"Esc ends the run", "E:\\OTHER\\", "\x1b", false, std::string(CREATE_FILE_QUESTION) + "\n",
       Step::END, false},
      {"end of input ends the run", "E:\\OTHER\\", "", false,
       std::string(CREATE_FILE_QUESTION) + "\n", Step::END, false},
      {"missing parent", "E:\\NO\\SUB\\", "Y", false,
       std::string("Directory E:\\NO\\SUB\\ does not exist - create it (Y/N)? Y\n") +
           "Unable to create directory E:\\NO\\SUB\\\n" + CANT_CREATE,
       Step::DIALOGUE, false},
      {"write-protected, the archive's own directory", "E:\\TEST\\", "", true,
       std::string("Unable to create directory E:\\TEST\\\n") + CANT_CREATE, Step::DIALOGUE, false},
      {"write-protected, another directory", "E:\\OTHER\\", "Y", true,
       std::string(CREATE_FILE_QUESTION) + "Y\n" + cant_make_other, Step::DIALOGUE, false},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedRun p;
    p.archive.default_dir = "\\TEST\\";
    p.run.target_path = c.target_path;
    // Here the directory exists but takes no new file. The probe then fails at its first name, and
    // the run treats the directory as if it were missing, question included.
    if (c.write_protected) {
      p.host.add_dir(c.target_path);
      p.host.fail_creates = true;
    }
    p.host.type(c.keys);
    p.prepare({ACTION_CREATE});
    EXPECT_EQ(c.next, run_installation(p.run));
    const std::string name = std::string(c.target_path) + "A.TXT";
    EXPECT_EQ(c.installed ? c.shown + creating("A.TXT") : c.shown, p.host.output);
    EXPECT_EQ(c.installed, p.host.has_file(name));
    // In the protected cases the test added the directory itself, so finding it there would say
    // nothing about the run.
    if (!c.write_protected) {
      EXPECT_EQ(c.installed, p.host.dirs.count(p.host.key(c.target_path)) == 1);
    }
  }
}

// No entry here writes a file, yet the target is prepared before the table is looked at. The
// target is the archive's own directory, so that happens without output.
TEST(installation, use_existing_still_probes_and_makes_the_directory) {
  PreparedRun p;
  p.prepare({ACTION_SAME, ACTION_BYPASS});
  EXPECT_EQ(Step::END, run_installation(p.run));
  EXPECT_EQ("", p.host.output);
  EXPECT_EQ(1u, p.host.dirs.count("E:\\DEMO"));
  // At least one, not exactly one: when the create fails, the probe tries to open the same name
  // for reading to learn whether a file is in the way.
  EXPECT_LE(1, p.host.open_count["E:\\DEMO\\DELETE.ME"]);
}

TEST(installation, replace_question_takes_only_y_and_n_as_typed) {
  struct ReplaceCase {
    std::string keys;
    const char* echoed;
    bool replaced;
  };
  // The key is echoed in the case it was typed, unlike at the directory question, which shows a
  // capital. Esc is passed over here, so "\x1bqY" is answered by its third key.
  const ReplaceCase cases[] = {
      {"\x1bqY", "Y\n", true},   {"y", "y\n", true}, {"n", "n\n", false},
      {"\x1b\rN", "N\n", false}, {"", "N\n", false},  // end of input keeps the file
      {std::string("\0y\0Y\0;", 6) + "n", "n\n", false},  // a scan code is no answer
      {std::string("\0", 1), "N\n", false},
  };
  for (uint8_t action : {ACTION_PROMPT_SHRINK, ACTION_PROMPT}) {
    for (const ReplaceCase& c : cases) {
      // The cast prints the action as a number; a uint8_t would be streamed as a character.
      SCOPED_TRACE(testing::Message() << int(action) << " keys " << testing::PrintToString(c.keys));
      PreparedRun p;
      p.host.add_dir("E:\\DEMO");
      p.host.add_file("E:\\DEMO\\A.TXT", "old");
      p.host.type(c.keys);
      p.prepare({action});
      EXPECT_EQ(Step::END, run_installation(p.run));
      const std::string asked = std::string("File A.TXT exists - replace (Y/N)? ") + c.echoed;
      EXPECT_EQ(c.replaced ? asked + creating("A.TXT") : asked, p.host.output);
      EXPECT_EQ(c.replaced ? "a" : "old", p.host.file_text("E:\\DEMO\\A.TXT"));
    }
  }
}

// The exclusive create fails on the first name, and opening it for reading succeeds, so the probe
// moves on to DELETE1.ME and does not blame the directory.
TEST(installation, probe_never_touches_a_file_of_its_name) {
  PreparedRun p;
  p.host.add_file("E:\\DEMO\\DELETE.ME", "the user's notes");
  p.prepare({ACTION_CREATE});
  EXPECT_EQ(Step::END, run_installation(p.run));
  EXPECT_EQ(creating("A.TXT"), p.host.output);
  EXPECT_EQ("the user's notes", p.host.file_text("E:\\DEMO\\DELETE.ME"));
  EXPECT_EQ(1, p.host.open_count["E:\\DEMO\\DELETE1.ME"]);
  EXPECT_FALSE(p.host.has_file("E:\\DEMO\\DELETE1.ME"));
}

// A probe that was created has proved what it was for, so a failed delete is only reported and the
// directory still counts as ready.
TEST(installation, probe_that_cannot_be_removed_is_reported_and_the_run_goes_on) {
  PreparedRun p;
  p.host.add_dir("E:\\DEMO");
  p.host.fail_delete.insert("E:\\DEMO\\DELETE.ME");
  p.prepare({ACTION_CREATE});
  EXPECT_EQ(Step::END, run_installation(p.run));
  EXPECT_EQ("Unable to delete temporary file E:\\DEMO\\DELETE.ME\n" + creating("A.TXT"),
            p.host.output);
  // The run passes on only the name and the message; the program's name in front and the reason
  // behind come from the host.
  EXPECT_EQ("jex: E:\\DEMO\\DELETE.ME: cannot delete temporary file: Permission denied\n", p.host.errors);
}

// A fails because it is read-only, C because there is no such file to delete. B between them is
// still written, and the status is noted only after the whole table is done.
TEST(installation, failed_entries_make_the_exit_status_nonzero) {
  PreparedRun p;
  p.host.add_file("E:\\DEMO\\A.TXT", "protected");
  p.host.files["E:\\DEMO\\A.TXT"].read_only = true;
  p.prepare({ACTION_REPLACE, ACTION_CREATE, ACTION_DELETE});
  EXPECT_EQ(Step::END, run_installation(p.run));
  EXPECT_EQ("Error opening output file E:\\DEMO\\A.TXT\n" + creating("B.TXT") + "Deleting C.TXT" +
                std::string(26, ' ') + "ERROR - unable to delete file\n",
            p.host.output);
  EXPECT_EQ("protected", p.host.file_text("E:\\DEMO\\A.TXT"));
  EXPECT_EQ(EXIT_ENTRY_FAILED, p.run.exit_status);
}

}  // namespace
}  // namespace jex
