// Races against a user who may write in the target directory while jex installs (as root, say):
// a loop swaps an entry's name with a symbolic link by renameat2(RENAME_EXCHANGE) all through
// the run, hundreds of runs over. Every step jex takes on an installed file works through the
// descriptor it wrote the file by, or relative to the directory it holds open, with links never
// followed, so nothing outside the target ever changes:
// - an entry flagged to run is made runnable through its own descriptor, and the file the
//   interpreter runs is that descriptor, not the name;
// - the stamp is set through the same descriptor, also when the target directory was found
//   without regard to case (C:\DEMO\ landing in demo);
// - a parent of the target swapped with a link to a directory outside, once jex has found the
//   target, moves no step of any file there: the target is held from the walk that found it.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "archive/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/jex_child.h"
#include "tests/support/jex_process.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

constexpr int RUNS = 300;


// Swaps two names as fast as it can until stopped; a swap fails harmlessly while one is missing.
class Swapper {
 public:
  Swapper(const fs::path& a, const fs::path& b)
      : thread_([this, a, b] {
          while (!stop_.load(std::memory_order_relaxed)) {
            ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
          }
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Puts back a link at decoy and removes what is at name, whichever way round the swaps left them.
void reset(const fs::path& name, const fs::path& decoy, const fs::path& points_to) {
  std::error_code ignored;
  fs::remove(name, ignored);
  fs::remove(decoy, ignored);
  fs::create_symlink(points_to, decoy);
}

TEST(race, a_file_flagged_to_run_never_changes_or_runs_anything_outside) {
  TempDir top;
  const fs::path target = top.path() / "c" / "TEST";
  fs::create_directories(target);
  const fs::path secret = top.write("outside/secret", "root only\n");
  ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
  const fs::path ran = top.path() / "ran";
  ArchiveBuilder archive;
  // The installed file records that it ran; the file outside, if ever run, would fail.
  archive.add_stored("RUN.SH", "#!/bin/sh\necho ran >> '" + ran.string() + "'\n", MODE_REPLACE,
                     FLAG_RUN);
  const std::map<std::string, std::string> environment{{"JEX_DRIVE_C", (top.path() / "c").string()},
                                                       {"COMSPEC", "/bin/sh"}};
  // With an integrity block the new file is staged: written and checked first, run later.
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block ? "with the block" : "without");
    top.write("SETUP.JEX", block ? archive.bytes_with_block() : archive.bytes());
    int runs_that_ran = 0;
    for (int run = 0; run < RUNS; ++run) {
      reset(target / "RUN.SH", target / "DECOY", secret);
      JexResult result;
      {
        Swapper swapper(target / "RUN.SH", target / "DECOY");
        result = run_jex(JEX_BINARY, top.path(), {"SETUP"}, environment, "Y");
      }
      struct stat info;
      ASSERT_EQ(0, ::stat(secret.c_str(), &info));
      ASSERT_EQ(0600u, info.st_mode & 07777) << "run " << run << ":\n" << result.output;
      ASSERT_EQ("root only\n", read_file(secret)) << "run " << run;
      if (fs::exists(ran)) {
        ++runs_that_ran;
        fs::remove(ran);
      }
    }
    // Most runs still run the file: a swap only ever makes jex refuse to run something else.
    EXPECT_GT(runs_that_ran, 0);
  }
}

TEST(race, stamping_never_creates_or_changes_a_file_outside) {
  TempDir top;
  const fs::path target = top.path() / "c" / "demo";  // found for C:\DEMO\ without regard to case
  fs::create_directories(target);
  const fs::path outside = top.path() / "outside" / "created";
  fs::create_directories(outside.parent_path());
  ArchiveBuilder archive;
  archive.default_dir = "\\DEMO\\";
  TestEntry& entry = archive.add_stored("README.TXT", "new readme\n", MODE_REPLACE);
  entry.file_time = dos_time(10, 30, 0);
  entry.file_date = dos_date(2030, 1, 1);
  top.write("SETUP.JEX", archive.bytes());
  const std::map<std::string, std::string> environment{
      {"JEX_DRIVE_C", (top.path() / "c").string()}};
  for (int run = 0; run < RUNS; ++run) {
    reset(target / "README.TXT", target / "DECOY", outside);
    if (run % 2 == 1) top.write("c/demo/README.TXT", "old readme\n");  // replaced, not made
    JexResult result;
    {
      Swapper swapper(target / "README.TXT", target / "DECOY");
      result = run_jex(JEX_BINARY, top.path(), {"SETUP"}, environment, "Y");
    }
    ASSERT_FALSE(fs::exists(fs::symlink_status(outside))) << "run " << run << ":\n"
                                                          << result.output;
  }
}

// Another user's directory p holds the target p/sub and swaps sub with a link to a directory
// outside all through the installation: the probe, the new file, the copy that replaces an old
// one and the deletion all happen in the directory jex found, and none leaves a temporary.
TEST(race, a_parent_swapped_during_the_run_changes_nothing_outside) {
  TempDir top;
  const fs::path parent = top.path() / "c" / "P";
  const fs::path target = parent / "SUB";
  const fs::path link = parent / "LINK";
  const fs::path outside = top.path() / "outside";
  fs::create_directories(target);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, link);
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(parent.c_str(), 65534, 65534));
  }
  ArchiveBuilder archive;
  archive.default_dir = "\\P\\SUB\\";
  archive.add_stored("OLD.TXT", "new old\n", MODE_REPLACE);
  archive.add_stored("NEW.TXT", "new\n", MODE_REPLACE);
  archive.add_stored("GONE.TXT", "", MODE_DELETE);
  top.write("SETUP.JEX", archive.bytes());
  const std::map<std::string, std::string> environment{
      {"JEX_DRIVE_C", (top.path() / "c").string()}};
  const std::map<std::string, std::string> outside_files{{"OLD.TXT", "outside\n"},
                                                         {"NEW.TXT", "outside\n"},
                                                         {"GONE.TXT", "outside\n"}};
  for (const auto& [name, content] : outside_files) top.write("outside/" + name, content);
  for (int run = 0; run < RUNS; ++run) {
    if (fs::is_symlink(target)) {
      ASSERT_EQ(0, ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE));
    }
    fs::remove_all(target);
    fs::create_directory(target);
    top.write("c/P/SUB/OLD.TXT", "old\n");
    top.write("c/P/SUB/GONE.TXT", "gone\n");
    JexChild jex(JEX_BINARY, top.path(), {"SETUP"}, environment);
    ASSERT_TRUE(jex.wait_for("(Y/N)? ")) << jex.output();
    {
      Swapper swapper(target, link);
      jex.type("Y");
      jex.end_input();
      ASSERT_TRUE(jex.wait_end()) << jex.output();
    }
    // Whichever way round the swaps left them, the real directory is the one not a link.
    const fs::path installed = fs::is_symlink(target) ? link : target;
    ASSERT_EQ(0, jex.exit_status) << "run " << run << ":\n" << jex.output();
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(outside)) {
      found[entry.path().filename().string()] = read_file(entry.path());
    }
    ASSERT_EQ(outside_files, found) << "run " << run << ":\n" << jex.output();
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(installed)) {
      names.insert(entry.path().filename().string());
    }
    ASSERT_EQ((std::set<std::string>{"NEW.TXT", "OLD.TXT"}), names) << "run " << run;
    ASSERT_EQ("new old\n", read_file(installed / "OLD.TXT")) << "run " << run;
  }
}

}  // namespace
}  // namespace jex
