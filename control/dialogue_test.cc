// The target location dialogue: the drive letter checks, the directory offered and composed,
// the length guards, the end of input, and the rewind that hands back to the plan.

#include <gtest/gtest.h>

#include <string>

#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// Printed again in full before each request for a drive letter, so the tests repeat it once per
// refused key. Outputs are mostly compared whole, and a change of wording in the dialogue must be
// made here too.
const char EXPLAIN[] =
    "The files will be extracted to the drive and directory you specify.\n"
    "Enter drive letter: ";
// The form feed is how the test host records a cleared screen. A dialogue that ends in a chosen
// target clears the screen and prints this; one that ends the run doesn't.
const char BANNER[] = "\fJEX(tm) 1.2 (\"jexy\") Zippy Software Installation\n\n";

struct DialogueRun {
  TestHost host;
  // Must stay below host: members are built in the order declared, and run is handed a reference
  // to a host that has to exist already.
  Run run{host};

  // Puts the run by hand into the state that the driver and a first plan would leave. The default
  // directory goes straight into run.header, since no test here parses the archive's bytes.
  explicit DialogueRun(const std::string& default_dir = "\\APPS\\") {
    ArchiveBuilder archive;
    archive.add_stored("A.TXT", "a");
    host.add_file("C:\\SETUP.JEX", archive.bytes());
    run.archive = host.open_file("C:\\SETUP.JEX", "rb");
    run.header.default_dir = default_dir;
    // Differs from the 60 sought below, so a dialogue that forgets to rewind can't pass by luck.
    run.first_entry_pos = 21;
    run.archive->seek(60);  // where the plan left it
    // Drives count from 0 for A, so 2 is C. The old path is one that no case composes, which shows
    // whether the dialogue has touched it.
    run.target_drive = 2;
    run.target_path = "C:\\OLD\\";
  }
};

// The expected screen from the first question to the directory prompt, for a letter taken at once.
// The letter is echoed as a capital with its colon; the typed directory never shows up in the
// recorded output.
std::string asked_directory(char letter, const std::string& offered) {
  return std::string(EXPLAIN) + letter + ":\nEnter directory name (Return for " + offered +
         "): " + letter + ":";
}

TEST(dialogue, composes_target_path) {
  struct PathCase {
    // Held without drive or outer backslashes, as in "UTIL"; empty means the root.
    const char* current;
    const char* default_dir;
    std::string typed;
    std::string offered;
    std::string target_path;
  };
  const std::string longest(64, 'a');  // C:\ + 64 + \: 68, room for an 8.3 name
  const PathCase cases[] = {
      {"", "\\APPS\\", "", "C:\\APPS\\", "C:\\APPS\\"},
      {"UTIL", "\\APPS\\", "", "C:\\UTIL\\", "C:\\UTIL\\"},
      {"", "", "", "C:", "C:"},
      {"UTIL", "\\APPS\\", "games", "C:\\UTIL\\", "C:\\UTIL\\GAMES\\"},
      {"", "\\APPS\\", "games", "C:\\APPS\\", "C:\\GAMES\\"},
      {"UTIL", "\\APPS\\", "\\games\\new\\", "C:\\UTIL\\", "C:\\GAMES\\NEW\\"},
      {"UTIL", "\\APPS\\", "\\", "C:\\UTIL\\", "C:\\"},
      {"", "\\APPS\\", "Games\\", "C:\\APPS\\", "C:\\GAMES\\"},  // no second backslash
      {"", "", longest, "C:", "C:\\" + std::string(64, 'A') + "\\"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.typed + " from " + c.current);
    DialogueRun d(c.default_dir);
    d.host.drives[2].current_directory = c.current;
    // The drive letter is a single key without Return; the newline ends only the directory line.
    d.host.type("c" + c.typed + "\n");
    EXPECT_EQ(Step::PLAN, run_dialogue(d.run));
    EXPECT_EQ(asked_directory('C', c.offered) + BANNER, d.host.output);
    EXPECT_EQ(c.target_path, d.run.target_path);
    EXPECT_EQ(2, d.run.target_drive);
    EXPECT_EQ(21u, d.run.archive->tell());
  }
}

// Return and 5 fail the alphabetic check. F passes it, is echoed, and then fails against the five
// drives of the test host. Each refusal starts again from the full explanation.
TEST(dialogue, drive_letter_is_checked_and_asked_again) {
  DialogueRun d;
  d.host.type("\r5F");
  d.host.type("e\n");
  EXPECT_EQ(Step::PLAN, run_dialogue(d.run));
  EXPECT_EQ(std::string(EXPLAIN) + "\nDrive letter must be alphabetic\n" + EXPLAIN +
                "\nDrive letter must be alphabetic\n" + EXPLAIN +
                "F:\nF: is not a valid drive letter\nValid drive letters are A through E\n" +
                asked_directory('E', "E:\\APPS\\") + BANNER,
            d.host.output);
  EXPECT_EQ(4, d.run.target_drive);
  EXPECT_EQ("E:\\APPS\\", d.run.target_path);
  EXPECT_EQ(2, d.host.current);  // learning the count selects nothing new
}

TEST(dialogue, cursor_and_function_keys_are_no_drive_letter) {
  DialogueRun d;
  // Up is 0 and 72, the code of H; F1 is 0 and 59; Alt+] is 0 and the code of Esc.
  d.host.type(std::string("\0H\0;\0\x1b", 6) + "d\n");
  // Both bytes of such a key must be swallowed. Read alone, H would be refused as beyond E, the
  // semicolon as not alphabetic, and the Esc code would end the run; the expected output has one
  // question and no complaint.
  EXPECT_EQ(Step::PLAN, run_dialogue(d.run));
  EXPECT_EQ(asked_directory('D', "D:\\APPS\\") + BANNER, d.host.output);
  EXPECT_EQ(3, d.run.target_drive);
}

TEST(dialogue, esc_or_end_of_input_ends_the_run_unchanged) {
  struct EndCase {
    const char* what;
    std::string typed;
    std::string shown;
  };
  const EndCase cases[] = {
      {"Esc at the drive letter", "?\x1b",
       std::string(EXPLAIN) + "\nDrive letter must be alphabetic\n" + EXPLAIN + "\n"},
      {"end of input at the drive letter", "", std::string(EXPLAIN) + "\n"},
      {"end of input after a 0 at the drive letter", std::string("\0", 1), std::string(EXPLAIN) + "\n"},
      {"end of input at the directory", "D", asked_directory('D', "D:\\APPS\\") + "\n"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    DialogueRun d;
    d.host.type(c.typed);
    EXPECT_EQ(Step::END, run_dialogue(d.run));
    EXPECT_EQ(c.shown, d.host.output);
    // Holds even where D was already accepted before the input ended: drive and path are stored
    // only once a directory is accepted too.
    EXPECT_EQ("C:\\OLD\\", d.run.target_path);
    EXPECT_EQ(2, d.run.target_drive);
  }
}

// Two separate guards: the typed line by itself, then the composed path. A refusal by either
// repeats only the directory prompt, and the drive letter stands.
TEST(dialogue, overlong_directories_are_refused_and_asked_again) {
  DialogueRun d;
  const std::string deep = "UTIL\\" + std::string(40, 'X');
  d.host.drives[2].current_directory = deep;
  d.host.type("C" + std::string(66, 'a') + "\n");  // over the 65 a line may have
  d.host.type(std::string(40, 'b') + "\n");        // C:\\ + 45 + \\ + 40 + \\ = 90 characters
  d.host.type("\\short\n");
  EXPECT_EQ(Step::PLAN, run_dialogue(d.run));
  const std::string prompt = "Enter directory name (Return for C:\\" + deep + "\\): C:";
  EXPECT_EQ(asked_directory('C', "C:\\" + deep + "\\") +
                "Directory name must not be longer than 65 characters\n" + prompt +
                "Drive and directory must not be longer than 68 characters, so that file names "
                "fit\n" +
                prompt + BANNER,
            d.host.output);
  EXPECT_EQ("C:\\SHORT\\", d.run.target_path);
}

TEST(dialogue, a_target_leaves_room_for_a_file_name) {
  // 68 characters, drive and backslashes included, leave the 12 of an 8.3 name in 80; 69 do
  // not, and the plan would list files that can never be written. From C:\UTIL a typed name
  // is joined behind "C:\UTIL\" (8 characters).
  const struct {
    std::string typed;
    bool taken;
  } CASES[] = {
      {std::string(59, 'd'), true},         // 8 + 59 + the closing backslash: 68
      {std::string(59, 'd') + "\\", true},  // the same, typed whole
      {std::string(60, 'd'), false},        // 69
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.typed);
    DialogueRun d;
    d.host.drives[2].current_directory = "UTIL";
    // The second line is typed ahead and is read only if the first is refused, so the final path
    // tells which of the two was taken.
    d.host.type("C" + c.typed + "\n\\OTHER\n");
    EXPECT_EQ(Step::PLAN, run_dialogue(d.run));
    EXPECT_EQ(c.taken ? "C:\\UTIL\\" + std::string(59, 'D') + "\\" : "C:\\OTHER\\",
              d.run.target_path);
    EXPECT_EQ(!c.taken, d.host.output.find("must not be longer than 68") != std::string::npos);
  }
}

TEST(dialogue, a_zero_byte_ends_the_typed_line) {
  DialogueRun d;
  d.host.type("C");
  // The explicit length is needed: built from the literal alone, the string would stop at the zero
  // byte and the text behind it would never reach the dialogue.
  d.host.type(std::string("\\GAMES\0\\..\\..\\X\n", 15));
  EXPECT_EQ(Step::PLAN, run_dialogue(d.run));
  EXPECT_EQ("C:\\GAMES\\", d.run.target_path);
}

TEST(dialogue, unreadable_current_directory_counts_as_the_root) {
  DialogueRun d;
  // Set on C: so that a fallback to another drive's directory would be noticed, as D:\UTIL\GAMES\.
  d.host.drives[2].current_directory = "UTIL";
  d.host.drives[3].ready = false;  // D: is a drive letter, but its directory can't be read
  d.host.type("Dgames\n");
  EXPECT_EQ(Step::PLAN, run_dialogue(d.run));
  EXPECT_EQ(asked_directory('D', "D:\\APPS\\") + BANNER, d.host.output);
  EXPECT_EQ("D:\\GAMES\\", d.run.target_path);
}

TEST(dialogue, failed_rewind_is_fatal) {
  DialogueRun d;
  // Set after the fixture's own seek, so the first seek to fail is the dialogue's rewind.
  d.host.fail_seek = true;
  d.host.type("C\n");
  // No exit status of the program, so a dialogue that returns normally fails the check below.
  int status = -1;
  try {
    run_dialogue(d.run);
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(1, status);
  EXPECT_EQ("jex: the archive cannot be repositioned: Invalid argument\n", d.host.errors);
  // No banner follows: the rewind is tried before the screen is cleared, which leaves the dialogue
  // visible above the error.
  EXPECT_EQ(asked_directory('C', "C:\\APPS\\"), d.host.output);
}

}  // namespace
}  // namespace jex
