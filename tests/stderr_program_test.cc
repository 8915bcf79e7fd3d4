// What a script that keeps standard output for its log and shows standard error to a person
// learns from each kind of failed run: the console text stays as it was, standard error has one
// line per failure in the usual form, and the status tells which kind it was. Also --quiet, the
// option for such logs, and --parents, which makes a nested target.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

const char NOTICE[] =
    "JEX has finished. For help with this product, contact its publisher.\n";

// Three files; ASK.TXT asks before it replaces one that is there.
ArchiveBuilder three_files() {
  ArchiveBuilder archive;
  archive.default_dir = "\\APP\\";
  archive.add_stored("FIRST.TXT", "first file\r\n");
  archive.add_stored("ASK.TXT", "new ask\r\n", MODE_PROMPT);
  archive.add_stored("LAST.TXT", std::string(300, 'l'));
  return archive;
}

struct StderrCase {
  const char* what;
  std::function<void(TestHost&)> set_up;
  std::vector<std::string> args;
  const char* printed;  // a line that standard output still shows, as it always did
  const char* errors;   // standard error, whole
  int status;
};

const StderrCase STDERR_CASES[] = {
    {"missing archive", [](TestHost&) {}, {"jex", "nope"}, "Error opening input file NOPE.JEX\n",
     "jex: NOPE.JEX: cannot open: No such file or directory\n", EXIT_ARCHIVE},
    {"missing target parent",
     [](TestHost& h) { h.add_file("C:\\SETUP.JEX", three_files().bytes()); },
     {"jex", "--yes", "--target", "C:\\NO\\SUCH\\", "SETUP"},
     "Unable to create directory C:\\NO\\SUCH\\\n",
     "jex: cannot create directory C:\\NO\\SUCH\\: No such file or directory\n"
     "jex: no other drive or directory is chosen without a question\n",
     EXIT_USAGE},
    {"input ended at the plan question",
     [](TestHost& h) { h.add_file("C:\\SETUP.JEX", three_files().bytes()); },
     {"jex", "SETUP"}, "Create files in C:\\APP\\ directory (Y/N)? \n",
     "jex: nothing installed: input ended at a question\n", EXIT_NO_ANSWER},
    {"input ended at a replace question, after a file was written",
     [](TestHost& h) {
       h.add_file("C:\\SETUP.JEX", three_files().bytes());
       h.add_file("C:\\APP\\ASK.TXT", "old ask\r\n");
       h.type("Y");
     },
     {"jex", "SETUP"}, "File ASK.TXT exists - replace (Y/N)? N\n",
     "jex: input ended at a question: what followed it was not installed\n", EXIT_NO_ANSWER},
    {"no room on the drive, with nobody to choose another",
     [](TestHost& h) {
       h.add_file("C:\\SETUP.JEX", three_files().bytes());
       h.drives[2].space.available_clusters = 1;
     },
     {"jex", "--yes", "SETUP"}, "Not enough disk space on drive C:\n",
     "jex: not enough disk space on drive C:\n"
     "jex: no other drive or directory is chosen without a question\n",
     EXIT_USAGE},
    {"archive cut inside the last entry's data",
     [](TestHost& h) {
       std::vector<uint8_t> bytes = three_files().bytes();
       bytes.resize(bytes.size() - 100);
       h.add_file("C:\\SETUP.JEX", bytes);
       h.type("Y");
     },
     {"jex", "SETUP"},
     "Archive SETUP.JEX is damaged: it is cut short: 100 bytes of its data area are missing\n",
     "jex: SETUP.JEX: damaged: it is cut short: 100 bytes of its data area are missing\n",
     EXIT_ARCHIVE},
};

TEST(stderr_program, each_failed_run_says_on_standard_error_what_happened) {
  for (const StderrCase& c : STDERR_CASES) {
    SCOPED_TRACE(c.what);
    TestHost host;
    c.set_up(host);
    EXPECT_EQ(c.status, run_program(host, c.args)) << host.output;
    EXPECT_NE(std::string::npos, host.output.find(c.printed)) << host.output;
    EXPECT_EQ(std::string::npos, host.output.find("jex: ")) << host.output;
    EXPECT_NE(std::string::npos, host.output.find(NOTICE)) << host.output;
    EXPECT_EQ(c.errors, host.errors);
  }
}

// The files before and after the unanswered question are installed; the one it asked about is
// kept, and the status still says that the run did not do all it was asked.
TEST(stderr_program, input_ended_at_a_replace_question_keeps_the_file_and_the_rest_goes_on) {
  TestHost host;
  host.add_file("C:\\SETUP.JEX", three_files().bytes());
  host.add_file("C:\\APP\\ASK.TXT", "old ask\r\n");
  host.type("Y");
  EXPECT_EQ(EXIT_NO_ANSWER, run_program(host, {"jex", "SETUP"}));
  EXPECT_EQ("first file\r\n", host.file_text("C:\\APP\\FIRST.TXT"));
  EXPECT_EQ("old ask\r\n", host.file_text("C:\\APP\\ASK.TXT"));
  EXPECT_EQ(std::string(300, 'l'), host.file_text("C:\\APP\\LAST.TXT"));
}

// --quiet leaves out the counter and nothing else: each progress line is the normal run's up to
// where its counter began.
TEST(stderr_program, quiet_leaves_out_the_counter_only) {
  auto run = [](const std::vector<std::string>& args) {
    TestHost host;
    host.add_file("C:\\SETUP.JEX", three_files().bytes());
    EXPECT_EQ(EXIT_OK, run_program(host, args)) << host.output;
    return host.output;
  };
  const std::string normal = run({"jex", "--yes", "SETUP"});
  const std::string quiet = run({"jex", "-q", "--yes", "SETUP"});
  EXPECT_NE(std::string::npos, normal.find('\b'));
  EXPECT_EQ(std::string::npos, quiet.find('\b')) << quiet;
  std::string expected;
  constexpr size_t COUNTER_AT = 9 + 30 + 6;  // "Creating ", the padded name and the blanks
  for (size_t at = 0; at < normal.size();) {
    const size_t end = normal.find('\n', at);
    std::string line = normal.substr(at, end - at);
    if (line.rfind("Creating ", 0) == 0) line.resize(COUNTER_AT);
    expected += line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(expected, quiet);
  EXPECT_NE(std::string::npos, quiet.find("Creating LAST.TXT"));
}

TEST(stderr_program, parents_makes_every_missing_level_of_the_target) {
  for (const bool parents : {false, true}) {
    SCOPED_TRACE(parents ? "--parents" : "without --parents");
    TestHost host;
    host.add_file("C:\\SETUP.JEX", three_files().bytes());
    std::vector<std::string> args = {"jex", "--yes", "-d", "C:\\GAMES\\DEMO\\NEW\\", "SETUP"};
    if (parents) args.insert(args.begin() + 1, "-p");
    const int status = run_program(host, args);
    EXPECT_EQ(parents ? EXIT_OK : EXIT_USAGE, status) << host.output;
    EXPECT_EQ(parents, host.has_file("C:\\GAMES\\DEMO\\NEW\\LAST.TXT"));
    EXPECT_EQ(parents, host.dirs.count("C:\\GAMES\\DEMO") == 1);
    EXPECT_EQ(parents ? "" : "jex: cannot create directory C:\\GAMES\\DEMO\\NEW\\: No such file "
                             "or directory\n"
                             "jex: no other drive or directory is chosen without a question\n",
              host.errors);
  }
}

// A file where a level should be: nothing is made below it, and the run says so.
TEST(stderr_program, parents_refuses_a_level_that_is_a_file) {
  TestHost host;
  host.add_file("C:\\SETUP.JEX", three_files().bytes());
  host.add_file("C:\\GAMES", "a file");
  EXPECT_EQ(EXIT_USAGE, run_program(host, {"jex", "-py", "-d", "C:\\GAMES\\DEMO\\", "SETUP"}));
  EXPECT_EQ("a file", host.file_text("C:\\GAMES"));
  EXPECT_EQ(0u, host.dirs.count("C:\\GAMES\\DEMO"));
  EXPECT_NE(std::string::npos, host.output.find("Unable to create directory C:\\GAMES\\DEMO\\\n"));
}

}  // namespace
}  // namespace jex
