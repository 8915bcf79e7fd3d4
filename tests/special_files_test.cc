// FIFOs, sockets and devices in the target, with the real jex binary: none is ever opened, so
// none can make jex wait. A FIFO, a link to one, or a link to a device at an entry's name is
// refused as a file that cannot be written (like a directory there), and the run goes on; at
// the probe's name DELETE.ME it counts as the directory refusing new files, as a directory
// there does. Ctrl-C and SIGTERM end jex at every question such a run asks.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "archive/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/jex_child.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

namespace fs = std::filesystem;


bool is_a_fifo(const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }

// A target holding a FIFO at an entry's name, a link to a FIFO outside at another, a link to
// /dev/null at a third, and optionally a FIFO at the probe's name.
class SpecialFiles : public ::testing::Test {
 protected:
  void make(bool fifo_probe) {
    target_ = top_.path() / "c" / "TEST";
    fs::create_directories(target_);
    fs::create_directories(top_.path() / "outside");
    ASSERT_EQ(0, ::mkfifo((target_ / "PIPE.TXT").c_str(), 0644));
    ASSERT_EQ(0, ::mkfifo((top_.path() / "outside" / "pipe").c_str(), 0644));
    fs::create_symlink(top_.path() / "outside" / "pipe", target_ / "LINKPIPE.TXT");
    fs::create_symlink("/dev/null", target_ / "DEVICE.TXT");
    if (fifo_probe) {
      ASSERT_EQ(0, ::mkfifo((target_ / "DELETE.ME").c_str(), 0644));
    }
    top_.write("c/TEST/ASK.TXT", "kept unless the user says so");
    ArchiveBuilder archive;
    for (const char* name : {"PIPE.TXT", "LINKPIPE.TXT", "DEVICE.TXT", "GOOD.TXT"}) {
      archive.add_stored(name, std::string("new ") + name, MODE_REPLACE);
    }
    archive.add_stored("ASK.TXT", "new ASK.TXT", MODE_PROMPT);
    top_.write("SETUP.JEX", archive.bytes());
  }

  std::map<std::string, std::string> drives() const {
    return {{"JEX_DRIVE_C", (top_.path() / "c").string()}};
  }

  void expect_special_files_untouched() {
    EXPECT_TRUE(is_a_fifo(target_ / "PIPE.TXT"));
    EXPECT_TRUE(is_a_fifo(top_.path() / "outside" / "pipe"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target_ / "LINKPIPE.TXT")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target_ / "DEVICE.TXT")));
    for (const auto& item : fs::directory_iterator(target_)) {
      const std::string name = item.path().filename();
      EXPECT_FALSE(name.rfind("JEX", 0) == 0 && name.size() > 4 &&
                   name.substr(name.size() - 4) == ".TMP")
          << "temporary left: " << name;
    }
  }

  TempDir top_;
  fs::path target_;
};

TEST_F(SpecialFiles, entries_at_special_files_are_refused_and_the_run_goes_on) {
  make(false);
  JexChild jex(JEX_BINARY, top_.path(), {"SETUP"}, drives());
  jex.type("Y");
  jex.end_input();
  ASSERT_TRUE(jex.wait_end()) << "jex hung:\n" << jex.output();
  EXPECT_EQ(4, jex.exit_status) << jex.output();
  for (const char* name : {"PIPE.TXT", "LINKPIPE.TXT", "DEVICE.TXT"}) {
    EXPECT_NE(std::string::npos,
              jex.output().find(std::string("Error opening output file C:\\TEST\\") + name))
        << jex.output();
  }
  EXPECT_EQ("new GOOD.TXT", read_file(target_ / "GOOD.TXT"));
  expect_special_files_untouched();
}

TEST_F(SpecialFiles, a_fifo_at_the_probes_name_refuses_the_directory_without_waiting) {
  make(true);
  JexChild jex(JEX_BINARY, top_.path(), {"SETUP"}, drives());
  jex.type("Y");
  jex.end_input();
  ASSERT_TRUE(jex.wait_end()) << "jex hung:\n" << jex.output();
  EXPECT_NE(std::string::npos, jex.output().find("Unable to create directory C:\\TEST\\"))
      << jex.output();
  EXPECT_FALSE(fs::exists(target_ / "GOOD.TXT"));
  EXPECT_TRUE(is_a_fifo(target_ / "DELETE.ME"));
  expect_special_files_untouched();
}

// Every question of a run among special files waits for its key with every signal free to end
// the run: the plan's question, the drive and the directory of the dialogue (reached after the
// probe refused the directory, or by N), the question whether to make a missing directory, and
// the question whether to replace a file.
TEST_F(SpecialFiles, ctrl_c_and_sigterm_end_jex_at_every_question) {
  struct Question {
    const char* name;
    bool fifo_probe;
    const char* keys;    // typed to reach it
    const char* prompt;  // shown when jex waits there
  };
  const Question questions[] = {
      {"the plan's question", true, "", "(Y/N)? "},
      {"the drive letter", true, "Y", "Enter drive letter: "},
      {"the directory", false, "NC", "Enter directory name"},
      {"making a directory", false, "NC\\NEW\nY", "does not exist - create it (Y/N)? "},
      {"replacing a file", false, "Y", "File ASK.TXT exists - replace (Y/N)? "},
  };
  for (const Question& question : questions) {
    for (int signal_number : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(question.name) + ", " + strsignal(signal_number));
      make(question.fifo_probe);
      JexChild jex(JEX_BINARY, top_.path(), {"SETUP"}, drives());
      jex.type(question.keys);
      ASSERT_TRUE(jex.wait_for(question.prompt)) << jex.output();
      jex.wait_for("\x01", std::chrono::milliseconds(100));  // let it reach the read
      jex.signal(signal_number);
      ASSERT_TRUE(jex.wait_end()) << "the signal did not end jex:\n" << jex.output();
      EXPECT_EQ(signal_number, jex.ended_by_signal) << jex.output();
      expect_special_files_untouched();
      std::error_code ignored;
      fs::remove_all(top_.path() / "c", ignored);
      fs::remove_all(top_.path() / "outside", ignored);
    }
  }
}

}  // namespace
}  // namespace jex
