// Whole runs with options, for scripts: --help and --version, usage errors, --list, --yes with
// --replace, --target and the targets it refuses, and exit status 5 when input ends at a
// question.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/golden.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// Runs the program with argument lists and checks what a script would notice: exit status, printed
// text, files left behind and keys used up. product builds a three-entry archive, put_product
// places it at C:\SETUP.JEX with or without an earlier installation, and run_program then works on
// that TestHost. Keys and drives must be set before run_program is called, as it returns only when
// the run is over. Drives are indexed from A, so drives[2] is C, drives[3] is D and drives[4] is
// E.
const char BANNER[] = "\fJEX(tm) 1.2 (\"jexy\") Zippy Software Installation\n\n";
const char USAGE[] = "Usage: JEX [d:][path]filename[.JEX]\n";
const char NOTICE[] = "JEX has finished. For help with this product, contact its publisher.\n";
const FileStamp STAMP{dos_time(10, 30, 0), dos_date(1992, 6, 15)};

// A product with a file that asks before replacing, one replaced outright and an old file to
// delete.
ArchiveBuilder product(const std::string& default_dir = "\\PRODUCT\\") {
  ArchiveBuilder archive;
  archive.title = "PRODUCT";
  archive.default_dir = default_dir;
  archive.add_stored("README.TXT", "new readme", MODE_PROMPT);
  archive.add_stored("PROG.EXE", "new program", MODE_REPLACE);
  archive.add_stored("OLD.TXT", "", MODE_DELETE);
  // Has to follow the last add_stored, since the loop stamps only entries that are already there.
  for (TestEntry& e : archive.entries) {
    e.file_time = STAMP.time;
    e.file_date = STAMP.date;
  }
  return archive;
}

// C:\SETUP.JEX, and an earlier installation in dir (with its backslash).
void put_product(TestHost& host, const std::string& dir,
                 const ArchiveBuilder& archive = product()) {
  host.add_file("C:\\SETUP.JEX", archive.bytes());
  if (!dir.empty()) {
    host.add_dir(dir.substr(0, dir.size() - 1));
    host.add_file(dir + "README.TXT", "old readme");
    host.add_file(dir + "OLD.TXT", "old notes");
  }
}

TEST(options_program, help_and_version_print_alone_and_succeed) {
  TestHost help;
  EXPECT_EQ(EXIT_OK, run_program(help, {"jex", "--help"}));
  EXPECT_EQ(HELP_TEXT, help.output);  // no banner, no cleared screen, no notice
  TestHost version;
  EXPECT_EQ(EXIT_OK, run_program(version, {"jex", "-V", "SETUP"}));
  EXPECT_EQ("jex (JEX) 1.2\n", version.output);
  EXPECT_TRUE(version.open_count.empty());
}

TEST(options_program, usage_errors_open_nothing_and_end_with_status_2) {
  const std::vector<std::vector<std::string>> lines = {
      {"jex", "setup", "other"}, {"jex", "--frobnicate", "setup"}, {"jex", "setup", "-d"}};
  for (const std::vector<std::string>& args : lines) {
    // Reads args[2], so each line in the table needs at least three words.
    SCOPED_TRACE(args[1] + " " + args[2]);
    TestHost host;
    put_product(host, "");
    EXPECT_EQ(EXIT_USAGE, run_program(host, args));
    // The message comes from parse_command_line itself, so this test fixes the text around it and
    // its place, not its wording.
    const CommandLine line = parse_command_line(args);
    EXPECT_EQ(std::string(BANNER) + line.error + "\n" + USAGE +
                  "Run 'jex --help' for the options.\n" + NOTICE,
              host.output);
    EXPECT_TRUE(host.open_count.empty());
  }
}

TEST(options_program, list_prints_the_plan_and_changes_nothing) {
  TestHost host;
  put_product(host, "C:\\PRODUCT\\");
  host.type("YY");  // never read
  const auto before = host.files;
  EXPECT_EQ(EXIT_OK, run_program(host, {"jex", "setup", "--list"}));
  EXPECT_EQ(0u, host.input_pos);
  EXPECT_EQ(before.size(), host.files.size());
  EXPECT_EQ("old readme", host.file_text("C:\\PRODUCT\\README.TXT"));
  EXPECT_TRUE(host.has_file("C:\\PRODUCT\\OLD.TXT"));
  const std::string& out = host.output;
  // A result of 0 ties this text to the start of the output, as the substr comparison below ties
  // end to its finish. The plan in between is only sampled.
  EXPECT_EQ(0u, out.find(std::string(BANNER) + "Installing PRODUCT\n\n"));
  EXPECT_NE(std::string::npos, out.find("Prompt  README.TXT"));
  EXPECT_NE(std::string::npos, out.find("Delete  OLD.TXT"));
  const std::string end =
      "                   Disk space currently available on drive C:   2048000\n\n" +
      std::string(NOTICE);
  EXPECT_EQ(end, out.substr(out.size() - end.size()));
  EXPECT_EQ(std::string::npos, out.find("(Y/N)?"));
}

TEST(options_program, list_short_of_space_still_shows_the_plan) {
  TestHost host;
  put_product(host, "");
  // The same shortage ends with EXIT_USAGE under --yes in a later test. A listing installs
  // nothing, so here it is reported and the run still succeeds.
  host.drives[2].space = DiskSpace{1, 1000, 512, 1};
  EXPECT_EQ(EXIT_OK, run_program(host, {"jex", "-l", "setup"}));
  const std::string end = "Not enough disk space on drive C:\n" + std::string(NOTICE);
  EXPECT_EQ(end, host.output.substr(host.output.size() - end.size()));
  EXPECT_FALSE(host.has_file("C:\\PRODUCT\\PROG.EXE"));
}

// The unattended install as a script makes it: the questions show with the answers given.
TEST(options_program, yes_installs_without_a_key) {
  TestHost host;
  put_product(host, "E:\\GAMES\\");
  const int status = run_program(host, {"jex", "--yes", "--target", "e:\\games", "setup"});
  EXPECT_EQ(EXIT_OK, status);
  EXPECT_EQ("new program", host.file_text("E:\\GAMES\\PROG.EXE"));
  EXPECT_EQ("old readme", host.file_text("E:\\GAMES\\README.TXT"));
  EXPECT_FALSE(host.has_file("E:\\GAMES\\OLD.TXT"));
  compare_with_golden("install_unattended", transcript(host, status));

  // A directory that is not there is made, as Y to its question would.
  TestHost fresh;
  put_product(fresh, "");
  EXPECT_EQ(EXIT_OK, run_program(fresh, {"jex", "setup", "-yd", "e:\\new\\"}));
  EXPECT_NE(std::string::npos,
            fresh.output.find("Directory E:\\NEW\\ does not exist - create it (Y/N)? Y\n"));
  EXPECT_EQ("new program", fresh.file_text("E:\\NEW\\PROG.EXE"));
}

struct ReplaceCase {
  std::vector<std::string> options;
  bool replaced;  // README.TXT, which asks before replacing
  const char* answer;
};
const ReplaceCase REPLACE_CASES[] = {
    {{"--yes"}, false, "N\n"},  // an unattended run loses nothing it was not told to
    {{"--yes", "--replace=always"}, true, "Y\n"},
    {{"-y", "--replace", "never"}, false, "N\n"},
    {{"--replace=always"}, true, "Y\n"},  // the plan still asks; the replace question does not
};

TEST(options_program, replace_answers_the_replace_question) {
  for (const ReplaceCase& c : REPLACE_CASES) {
    std::vector<std::string> args = {"jex", "setup"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options.back());
    TestHost host;
    put_product(host, "C:\\PRODUCT\\");
    // Without --yes the plan needs a typed answer. Only the first option is looked at, so a case
    // that starts with --replace=always gets a key even if --yes follows, and the last check would
    // then fail.
    if (c.options[0] == "--replace=always") host.type("Y");
    EXPECT_EQ(EXIT_OK, run_program(host, args));
    EXPECT_EQ(c.replaced ? "new readme" : "old readme", host.file_text("C:\\PRODUCT\\README.TXT"));
    EXPECT_NE(std::string::npos,
              host.output.find(std::string("File README.TXT exists - replace (Y/N)? ") + c.answer));
    EXPECT_FALSE(host.has_file("C:\\PRODUCT\\OLD.TXT"));
    // Keys used must equal keys typed: 0 of 0 with --yes, 1 of 1 without it. That one key went to
    // the plan, so the replace question took its answer from the option.
    EXPECT_EQ(host.input.size(), host.input_pos);
  }
}

TEST(options_program, yes_without_a_default_directory_takes_what_the_dialogue_offers) {
  TestHost host;
  put_product(host, "", product(""));
  host.add_dir("C:\\WORK");
  // Drive C now stands in WORK, so the archive in the root has to be named \setup. As the archive
  // brings no default directory, the files go to the current one.
  host.drives[2].current_directory = "WORK";
  EXPECT_EQ(EXIT_OK, run_program(host, {"jex", "-y", "\\setup"}));
  EXPECT_EQ("new program", host.file_text("C:\\WORK\\PROG.EXE"));
  EXPECT_EQ(std::string::npos, host.output.find("Enter drive letter"));
}

struct TargetCase {
  const char* what;
  std::string target;
  const char* shown;  // the line after the banner
};

TEST(options_program, an_unusable_target_is_refused_with_status_2) {
  // The length limit in numbers: an 8.3 name takes up to 12 characters, so 68 + 12 = 80 still fits
  // and 69 + 12 = 81 does not.
  const TargetCase cases[] = {
      {"drive not ready", "D:\\GAMES\\",
       "Cannot install into D:\\GAMES\\: the drive is not ready\n"},
      {"no such drive", "Q:\\", "Cannot install into Q:\\: the drive is not ready\n"},
      {"a file", "c:\\setup.jex",
       "Cannot install into c:\\setup.jex: it is a file, not a directory\n"},
      // 69 characters with the backslash added: no 8.3 name fits behind them in 80.
      {"too long", "C:\\" + std::string(65, 'A'),
       "Cannot install into C:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA: "
       "drive and directory must not be longer than 68 characters, so that file names fit\n"},
      {"no drive letter", "GAMES",
       "Cannot install into GAMES: give a drive letter and a "
       "directory, as in C:\\GAMES\\\n"},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    put_product(host, "");
    host.drives[3].ready = false;
    EXPECT_EQ(EXIT_USAGE, run_program(host, {"jex", "-y", "-d", c.target, "setup"}));
    // Comparing the whole output shows that the usage line and the --help hint, which follow a
    // faulty command line, are absent here although the status is the same.
    EXPECT_EQ(std::string(BANNER) + c.shown + NOTICE, host.output);
  }
}

TEST(options_program, target_without_yes_goes_on_as_if_chosen_in_the_dialogue) {
  TestHost host;
  put_product(host, "");
  host.add_dir("E:\\SUB");
  // e:app has no backslash after the colon, so it is relative to the current directory of drive E:
  // SUB and app give E:\SUB\APP\.
  host.drives[4].current_directory = "SUB";
  host.type("YY");  // the plan, then the create-directory question
  EXPECT_EQ(EXIT_OK, run_program(host, {"jex", "-d", "e:app", "setup"}));
  EXPECT_NE(std::string::npos,
            host.output.find("Create files in E:\\SUB\\APP\\ directory (Y/N)? Y\n"
                             "Directory E:\\SUB\\APP\\ does not exist - create "
                             "it (Y/N)? Y\n"));
  EXPECT_EQ("new program", host.file_text("E:\\SUB\\APP\\PROG.EXE"));
}

TEST(options_program, yes_ends_where_only_another_target_would_help) {
  TestHost host;
  put_product(host, "");
  // --yes answers questions but chooses no other target, so a shortage on the default drive ends
  // the run.
  host.drives[2].space = DiskSpace{1, 1000, 512, 1};
  EXPECT_EQ(EXIT_USAGE, run_program(host, {"jex", "-y", "setup"}));
  const std::string end =
      "Not enough disk space on drive C:\n"
      "No other drive or directory is chosen without a question\n" +
      std::string(NOTICE);
  EXPECT_EQ(end, host.output.substr(host.output.size() - end.size()));
}

struct EndCase {
  const char* what;
  // One question takes its keys after another. In "NE\\NEW\nY", N turns down the plan, E picks the
  // drive, \NEW and Enter name the directory and Y accepts the new plan, so input ends at the
  // create-directory question. Esc is \x1b; keep it last in its string, because a hex escape also
  // swallows any hex digits behind it.
  const char* keys;
  int status;
};
// Input that ends at a question before anything was installed tells a script so; Esc typed by
// a person is a normal end.
const EndCase END_CASES[] = {
    {"no input at the plan", "", EXIT_NO_ANSWER},
    {"Esc at the plan", "\x1b", EXIT_OK},
    {"no input at the drive letter", "N", EXIT_NO_ANSWER},
    {"Esc at the drive letter", "N\x1b", EXIT_OK},
    {"no input at the directory", "NE", EXIT_NO_ANSWER},
    {"no input at the create-directory question", "NE\\NEW\nY", EXIT_NO_ANSWER},
    {"Esc at the create-directory question", "NE\\NEW\nY\x1b", EXIT_OK},
};

TEST(options_program, input_ending_at_a_question_is_status_5) {
  for (const EndCase& c : END_CASES) {
    SCOPED_TRACE(c.what);
    TestHost host;
    put_product(host, "");
    host.type(c.keys);
    EXPECT_EQ(c.status, run_program(host, {"jex", "setup"}));
    // The keys can lead to two targets, the archive's default directory and E:\NEW, so both are
    // checked whichever question ended the run.
    EXPECT_FALSE(host.has_file("C:\\PRODUCT\\PROG.EXE"));
    EXPECT_FALSE(host.has_file("E:\\NEW\\PROG.EXE"));
  }
}

}  // namespace
}  // namespace jex
