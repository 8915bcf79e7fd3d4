// Drives and paths on the POSIX host: the drive map, each drive's current directory, names
// matched without regard to case, ".." that stops at the drive's root, code page 437 names, and
// the directory a walk ends in, held open.

#include "host/posix_paths.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/posix_host.h"
#include "tests/support/posix_fixture.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using posix_paths = PosixFixture;

TEST_F(posix_paths, current_drive_is_the_deepest_mapping_that_holds_the_working_directory) {
  make_dirs("c");
  make_dirs("d/sub/inner/deep");
  make_dirs("d/x");
  make_dirs("elsewhere");
  struct Case {
    const char* working;
    int drive;
    const char* directory;
  };
  const Case CASES[] = {
      {"d/sub/inner/deep", 4, "inner\\deep"},  // E (d/sub) is deeper than D (d)
      {"d/x", 3, "x"},
      {"d", 3, ""},
      {"elsewhere", 2, ""},  // no drive holds it: C at its root
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.working);
    map('C', "c");
    map('D', "d");
    map('E', "d/sub");
    enter(c.working);
    std::unique_ptr<Host> host = make_posix_host();
    EXPECT_EQ(c.drive, host->current_drive());
    std::string directory = "untouched";
    EXPECT_EQ(0, host->current_directory(host->current_drive(), directory));
    EXPECT_EQ(c.directory, directory);
    // Every other mapped drive starts at its root.
    for (int other = 2; other <= 4; ++other) {
      if (other == c.drive) continue;
      EXPECT_EQ(0, host->current_directory(other, directory));
      EXPECT_EQ("", directory);
    }
  }
}

TEST_F(posix_paths, drive_c_is_the_starting_directory_by_default) {
  make_dirs("work/sub");
  enter("work");
  std::unique_ptr<Host> host = make_posix_host();
  EXPECT_EQ(2, host->current_drive());
  ASSERT_TRUE(put(*host, "C:\\NEW.TXT", "x", "wb"));
  EXPECT_TRUE(exists("work/NEW.TXT"));
  // A drive's current directory is the host's own: the process's never moves.
  ASSERT_EQ(0, host->change_directory("C:\\SUB"));
  ASSERT_TRUE(put(*host, "C:HERE.TXT", "y", "wb"));
  EXPECT_TRUE(exists("work/sub/HERE.TXT"));
  std::string directory;
  EXPECT_EQ(0, host->current_directory(2, directory));
  EXPECT_EQ("SUB", directory);
  EXPECT_EQ(2, host->current_drive());
  char cwd[PATH_MAX];
  EXPECT_EQ(at("work"), ::getcwd(cwd, sizeof cwd));
  EXPECT_NE(0, host->change_directory("C:\\NOWHERE"));
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_NE(0, host->change_directory("C:\\NEW.TXT"));
  EXPECT_EQ(ENOTDIR, host->last_error());
  EXPECT_EQ(0, host->current_directory(2, directory));
  EXPECT_EQ("SUB", directory);
}

TEST_F(posix_paths, select_drive_counts_to_the_highest_mapping_and_selects_only_mapped) {
  {
    std::unique_ptr<Host> host = make_posix_host();
    EXPECT_EQ(3, host->select_drive(0));  // A is not mapped: C stays
    EXPECT_EQ(2, host->current_drive());
  }
  make_dirs("f");
  map('F', "f");
  std::unique_ptr<Host> host = make_posix_host();
  EXPECT_EQ(6, host->select_drive(3));  // D lies below the count but is not mapped
  EXPECT_EQ(2, host->current_drive());
  EXPECT_EQ(6, host->select_drive(6));  // at the count
  EXPECT_EQ(2, host->current_drive());
  EXPECT_EQ(6, host->select_drive(5));
  EXPECT_EQ(5, host->current_drive());
  std::string directory = "untouched";
  EXPECT_EQ(-1, host->current_directory(3, directory));
  EXPECT_EQ("untouched", directory);
  EXPECT_EQ(ENODEV, host->last_error());
}

TEST_F(posix_paths, names_match_without_regard_to_case_when_no_exact_match_exists) {
  write("setup.jex", "archive");
  make_dirs("Sub");
  write("Sub/Readme.txt", "old");
  write("both.txt", "lower");
  write("BOTH.TXT", "upper");
  std::unique_ptr<Host> host = make_posix_host();
  EXPECT_EQ("archive", get(*host, "SETUP.JEX"));  // a host path, as the command line gives it
  EXPECT_EQ("archive", get(*host, at("SETUP.JEX")));
  EXPECT_EQ("old", get(*host, "C:\\SUB\\README.TXT"));
  EXPECT_EQ("old", get(*host, "SUB/README.TXT"));
  EXPECT_EQ("upper", get(*host, "C:\\BOTH.TXT"));
  EXPECT_EQ("lower", get(*host, "C:\\both.txt"));
  EXPECT_EQ("upper", get(*host, "C:\\Both.Txt"));  // neither exact: the first in byte order

  // Writing finds the existing file; a new one takes the name as given.
  ASSERT_TRUE(put(*host, "C:\\SUB\\README.TXT", "new", "wb"));
  ASSERT_TRUE(put(*host, "C:\\sub\\NewFile.Txt", "made", "wb"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(at("Sub"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"NewFile.Txt", "Readme.txt"}), names);
  EXPECT_EQ("new", read("Sub/Readme.txt"));
  // A missing directory is not made up by a write below it.
  EXPECT_FALSE(host->open_file("C:\\NODIR\\FILE.TXT", "wb"));
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_FALSE(exists("NODIR") || exists("nodir"));
}

// A directory on the way that can't be looked in gives the system's reason, as the last name
// does; only a directory that is not there is "no such file".
TEST_F(posix_paths, a_directory_on_the_way_gives_the_systems_error) {
  make_dirs("c/locked/inner");
  write("c/locked/inner/f.txt", "x");
  write("c/FILE", "a file in the way");
  map('C', "c");
  struct Case {
    std::string path;
    int error;
  };
  const Case CASES[] = {
      {"C:\\NONE\\F.TXT", ENOENT},
      {"C:\\FILE\\F.TXT", ENOTDIR},
      {"C:\\" + std::string(NAME_MAX + 1, 'N') + "\\F.TXT", ENAMETOOLONG},
      {"C:\\" + std::string(NAME_MAX + 1, 'N'), ENAMETOOLONG},
      {"C:\\LOCKED\\INNER\\F.TXT", EACCES},  // only while locked may not be searched
  };
  // Rights do not bind the superuser: the look-ups then run as nobody, who owns the drive.
  const bool superuser = ::geteuid() == 0;
  if (superuser) {
    ASSERT_EQ(0, ::chmod(top_.c_str(), 0711));
    for (const char* owned : {"c", "c/locked", "c/locked/inner", "c/locked/inner/f.txt", "c/FILE"}) {
      ASSERT_EQ(0, ::chown(at(owned).c_str(), 65534, 65534));
    }
  }
  ASSERT_EQ(0, ::chmod(at("c/locked").c_str(), 0600));
  const int failures = run_in_child([&] {
    if (superuser && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                      ::setuid(65534) != 0)) {
      return 100;
    }
    std::unique_ptr<Host> host = make_posix_host();
    int wrong = 0;
    for (const Case& c : CASES) {
      if (get(*host, c.path) != "<no file>" || host->last_error() != c.error) {
        std::fprintf(stderr, "%.40s: error %d, not %d\n", c.path.c_str(), host->last_error(),
                     c.error);
        ++wrong;
      }
    }
    return wrong;
  });
  ASSERT_EQ(0, ::chmod(at("c/locked").c_str(), 0755));
  if (failures == 100) GTEST_SKIP() << "no other user to look the names up as";
  EXPECT_EQ(0, failures);
  std::unique_ptr<Host> host = make_posix_host();
  EXPECT_EQ("x", get(*host, "C:\\LOCKED\\INNER\\F.TXT"));
}

TEST_F(posix_paths, dot_dot_never_climbs_above_the_drive) {
  make_dirs("d/sub");
  map('D', "d");
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_EQ(0, host->change_directory("D:\\SUB"));
  const char* const PATHS[] = {"D:\\..\\..\\ONE.TXT", "D:..\\..\\..\\TWO.TXT",
                               "D:\\SUB\\..\\..\\THREE.TXT", "D:/../FOUR.TXT"};
  for (const char* path : PATHS) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(put(*host, path, "x", "wb"));
  }
  EXPECT_TRUE(exists("d/ONE.TXT"));
  EXPECT_TRUE(exists("d/TWO.TXT"));
  EXPECT_TRUE(exists("d/THREE.TXT"));
  EXPECT_TRUE(exists("d/FOUR.TXT"));
  EXPECT_FALSE(exists("ONE.TXT") || exists("TWO.TXT") || exists("THREE.TXT") || exists("FOUR.TXT"));
  ASSERT_EQ(0, host->change_directory("D:\\SUB\\..\\.."));
  std::string directory = "untouched";
  EXPECT_EQ(0, host->current_directory(3, directory));
  EXPECT_EQ("", directory);
}

TEST(posix_paths_components, dots_and_empty_parts_are_dropped_and_dot_dot_stops_at_the_start) {
  struct Case {
    const char* text;
    std::vector<std::string> start;
    std::vector<std::string> parts;
  };
  const Case CASES[] = {
      {"A\\B/C", {}, {"A", "B", "C"}},
      {"\\\\A\\\\.\\B\\", {}, {"A", "B"}},
      {"..\\..\\X", {"P"}, {"X"}},
      {"Q\\..\\..", {"P"}, {}},
      {"...\\.X", {}, {"...", ".X"}},  // only "." and ".." are special
      {"", {"P"}, {"P"}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> parts = c.start;
    posix::apply_components(c.text, parts);
    EXPECT_EQ(c.parts, parts);
  }
}

TEST_F(posix_paths, dos_names_in_code_page_437_are_utf8_on_the_host) {
  make_dirs("Müll");
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_TRUE(put(*host, "C:\\\x82T\x94.TXT", "x", "wb"));
  EXPECT_TRUE(exists("éTö.TXT"));
  // Case is ignored for a to z only; the DOS bytes of é and ö match themselves.
  EXPECT_EQ("x", get(*host, "C:\\\x82t\x94.txt"));
  EXPECT_EQ("<no file>", get(*host, "C:\\\x90T\x99.TXT"));  // É and Ö are other letters
  ASSERT_TRUE(put(*host, "C:\\M\x81LL\\F.TXT", "y", "wb"));
  EXPECT_EQ("y", read("Müll/F.TXT"));
  // A host name that is not UTF-8 is found by its bytes as given.
  write("\x82X.TXT", "raw");
  EXPECT_EQ("raw", get(*host, "C:\\\x82X.TXT"));

  // The working directory's name comes back in DOS form.
  enter("Müll");
  ::setenv("JEX_DRIVE_C", top_.c_str(), 1);
  std::unique_ptr<Host> inside = make_posix_host();
  std::string directory;
  EXPECT_EQ(0, inside->current_directory(inside->current_drive(), directory));
  EXPECT_EQ("M\x81ll", directory);
}

// Each directory a walk reaches is held: whatever becomes of its path afterwards, the name and
// every later name in it are acted on in the directory the first walk found, never through a
// link put in its place.
TEST_F(posix_paths, every_walk_stays_in_the_directory_the_first_walk_found) {
  make_dirs("c/Dir");
  make_dirs("elsewhere");
  map('C', "c");
  posix::Paths paths(top_, posix::ListingPolicy{});
  posix::PlacedName placed;
  ASSERT_EQ(0, paths.place("C:\\DIR\\NEW.TXT", placed));
  EXPECT_FALSE(placed.exists);
  EXPECT_EQ("NEW.TXT", placed.name);
  EXPECT_EQ(at("c/Dir/NEW.TXT"), placed.host_path);
  EXPECT_EQ(2, placed.drive);
  EXPECT_EQ((std::vector<std::string>{"DIR", "NEW.TXT"}), placed.dos_parts);
  fs::rename(at("c/Dir"), at("moved"));
  ASSERT_EQ(0, ::symlink(at("elsewhere").c_str(), at("c/Dir").c_str()));
  const int fd = ::openat(placed.directory.get(), placed.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(exists("moved/NEW.TXT"));

  // The next walk of the same directory, and the directory itself, are still the one held.
  posix::PlacedName again;
  ASSERT_EQ(0, paths.place("C:\\DIR\\NEW.TXT", again));
  EXPECT_TRUE(again.exists);
  posix::HeldDirectory directory;
  ASSERT_EQ(0, paths.hold_directory("C:\\DIR", directory));
  struct stat held_info;
  struct stat moved_info;
  ASSERT_EQ(0, ::fstat(directory.get(), &held_info));
  ASSERT_EQ(0, ::stat(at("moved").c_str(), &moved_info));
  EXPECT_EQ(moved_info.st_ino, held_info.st_ino);
  EXPECT_TRUE(fs::is_empty(at("elsewhere")));

  // A directory first reached now is walked to from the deepest one held; the drive's root is
  // no name at all.
  make_dirs("moved/Sub");
  ASSERT_EQ(0, paths.place("C:\\DIR\\SUB\\X", placed));
  EXPECT_EQ(at("c/Dir/Sub/X"), placed.host_path);
  ASSERT_EQ(0, paths.place("C:\\", placed));
  EXPECT_EQ("", placed.name);
  EXPECT_TRUE(placed.exists);
  EXPECT_EQ(ENOTDIR, paths.hold_directory("C:\\DIR\\NEW.TXT", directory));
  EXPECT_EQ(ENODEV, paths.place("Q:\\X", placed));
}

// A walk deeper than the directories a Paths holds at once lets the oldest go while it walks
// on: every step still goes on from the directory the step before it reached, and the name at
// the bottom is found there, on the first walk and on the next.
TEST_F(posix_paths, a_walk_deeper_than_the_directories_held_finds_its_name) {
  std::string host = "c";
  std::string dos = "C:";
  for (int level = 0; level < 80; ++level) {
    host += "/d" + std::to_string(level % 10);
    dos += "\\D" + std::to_string(level % 10);
  }
  make_dirs(host);
  const int fd = ::open(at(host + "/Last.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  map('C', "c");
  posix::Paths paths(top_, posix::ListingPolicy{});
  for (int walk = 0; walk < 2; ++walk) {
    posix::PlacedName placed;
    ASSERT_EQ(0, paths.place(dos + "\\LAST.TXT", placed)) << walk;
    EXPECT_TRUE(placed.exists);
    EXPECT_EQ("Last.txt", placed.name);
    EXPECT_EQ(at(host + "/Last.txt"), placed.host_path);
    EXPECT_EQ(81u, placed.dos_parts.size());
    struct stat info;
    EXPECT_EQ(0, ::fstatat(placed.directory.get(), "Last.txt", &info, 0));
  }
}

}  // namespace
}  // namespace jex
