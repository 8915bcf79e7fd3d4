// The POSIX host against the real file system, in a fresh directory per test. Drive mappings,
// the display and COMSPEC come from the environment, which each test sets and clears again.

#include "host/posix_host.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/archive_builder.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

void clear_environment() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    ::unsetenv((std::string("JEX_DRIVE_") + letter).c_str());
  }
  ::unsetenv("JEX_DISPLAY");
  ::unsetenv("COMSPEC");
  ::unsetenv("LC_ALL");
}

// A new pseudo-terminal: both ends open, the caller closes them. False when the system has none.
bool open_pty(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  return slave >= 0;
}

class PosixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/jex-posix-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(pattern, real));
    top_ = real;
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    saved_cwd_ = cwd;
    clear_environment();
    ASSERT_EQ(0, ::chdir(top_.c_str()));
  }

  void TearDown() override {
    ASSERT_EQ(0, ::chdir(saved_cwd_.c_str()));
    clear_environment();
    fs::remove_all(top_);
  }

  std::string at(const std::string& relative) const { return top_ + "/" + relative; }
  void make_dirs(const std::string& relative) { fs::create_directories(at(relative)); }
  void write(const std::string& relative, const std::string& content) {
    std::ofstream(at(relative), std::ios::binary) << content;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(at(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string& relative) const {
    struct stat info;
    return ::lstat(at(relative).c_str(), &info) == 0;
  }
  void map(char letter, const std::string& relative) {
    ::setenv((std::string("JEX_DRIVE_") + letter).c_str(), at(relative).c_str(), 1);
  }
  void enter(const std::string& relative) { ASSERT_EQ(0, ::chdir(at(relative).c_str())); }

  // Writes a file through the host, as the installer does.
  bool put(Host& host, const std::string& path, const std::string& content, const char* mode) {
    std::unique_ptr<Stream> stream = host.open_file(path, mode);
    if (!stream) return false;
    for (char c : content) stream->put_byte(static_cast<unsigned char>(c));
    return stream->close() == 0;
  }
  std::string get(Host& host, const std::string& path) {
    std::unique_ptr<Stream> stream = host.open_file(path, "rb");
    if (!stream) return "<no file>";
    std::string content;
    for (int c = stream->get_byte(); c >= 0; c = stream->get_byte()) content += static_cast<char>(c);
    return content;
  }

  std::string top_;
  std::string saved_cwd_;
};

// Drives ----------------------------------------------------------------------------------

TEST_F(PosixHostTest, current_drive_is_the_deepest_mapping_that_holds_the_working_directory) {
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
    EXPECT_EQ(0, host->current_directory(0, directory));
    EXPECT_EQ(c.directory, directory);
    // Every other mapped drive starts at its root.
    for (int other = 3; other <= 5; ++other) {
      if (other - 1 == c.drive) continue;
      EXPECT_EQ(0, host->current_directory(other, directory));
      EXPECT_EQ("", directory);
    }
  }
}

TEST_F(PosixHostTest, drive_c_is_the_starting_directory_by_default) {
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
  EXPECT_EQ(0, host->current_directory(3, directory));
  EXPECT_EQ("SUB", directory);
  EXPECT_EQ(2, host->current_drive());
  char cwd[PATH_MAX];
  EXPECT_EQ(at("work"), ::getcwd(cwd, sizeof cwd));
  EXPECT_NE(0, host->change_directory("C:\\NOWHERE"));
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_EQ(0, host->current_directory(3, directory));
  EXPECT_EQ("SUB", directory);
}

TEST_F(PosixHostTest, select_drive_counts_to_the_highest_mapping_and_selects_only_mapped) {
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
  EXPECT_EQ(-1, host->current_directory(4, directory));
  EXPECT_EQ("untouched", directory);
  EXPECT_EQ(ENODEV, host->last_error());
}

TEST_F(PosixHostTest, free_space_reports_geometry_and_not_ready_drives) {
  make_dirs("d");
  map('D', "d");
  map('E', "missing");
  std::unique_ptr<Host> host = make_posix_host();
  DiskSpace space{};
  host->free_space(4, space);  // D
  EXPECT_EQ(512u, space.bytes_per_sector);
  ASSERT_NE(DRIVE_NOT_READY, space.sectors_per_cluster);
  EXPECT_GE(space.sectors_per_cluster, 1u);
  EXPECT_GT(space.total_clusters, 0u);
  EXPECT_LE(space.available_clusters, space.total_clusters);
  DiskSpace current{};
  host->free_space(0, current);  // C, the current drive, is on the same file system
  EXPECT_EQ(space.sectors_per_cluster, current.sectors_per_cluster);
  EXPECT_EQ(space.total_clusters, current.total_clusters);

  for (int drive : {5, 6, 26}) {  // E's directory is missing; F and Z are not mapped
    SCOPED_TRACE(drive);
    DiskSpace none{};
    host->free_space(drive, none);
    EXPECT_EQ(DRIVE_NOT_READY, none.sectors_per_cluster);
    std::string directory = "untouched";
    EXPECT_EQ(-1, host->current_directory(drive, directory));
    EXPECT_EQ("untouched", directory);
  }
}

// Paths -----------------------------------------------------------------------------------

TEST_F(PosixHostTest, names_match_without_regard_to_case_when_no_exact_match_exists) {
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
}

// The host keeps the listing of a directory that it has listed often (as installing many files
// does); whatever changes the directory behind its back must show in the very next lookup,
// however soon it comes.
TEST_F(PosixHostTest, case_lookups_see_every_change_made_from_outside) {
  make_dirs("d");
  for (int i = 0; i < 2000; ++i) write("d/pad" + std::to_string(i), "");
  std::unique_ptr<Host> host = make_posix_host();
  for (int i = 0; i < 20; ++i) {  // lookups that list d in full, until its listing is kept
    ASSERT_EQ("", get(*host, "C:\\D\\PAD" + std::to_string(i)));
  }
  ASSERT_TRUE(put(*host, "C:\\D\\NEW.TXT", "ours", "wbx"));
  EXPECT_EQ("ours", get(*host, "C:\\D\\new.txt"));

  write("d/readme.txt", "outside");
  EXPECT_EQ("outside", get(*host, "C:\\D\\README.TXT"));
  fs::rename(at("d/readme.txt"), at("d/ReadMe.Txt"));
  EXPECT_EQ("outside", get(*host, "C:\\D\\README.TXT"));
  write("d/README.txt", "second");  // two names fold alike: the first in byte order wins
  EXPECT_EQ("second", get(*host, "C:\\D\\readme.TXT"));
  fs::remove(at("d/README.txt"));
  fs::remove(at("d/ReadMe.Txt"));
  EXPECT_EQ("<no file>", get(*host, "C:\\D\\README.TXT"));
  ASSERT_TRUE(put(*host, "C:\\D\\README.TXT", "made", "wbx"));
  EXPECT_EQ("made", read("d/README.TXT"));

  // Another directory in the same place, and a directory moved in from elsewhere.
  fs::rename(at("d"), at("old"));
  make_dirs("d");
  write("d/other.txt", "new directory");
  EXPECT_EQ("new directory", get(*host, "C:\\D\\OTHER.TXT"));
  EXPECT_EQ("<no file>", get(*host, "C:\\D\\readme.txt"));
  make_dirs("x/inner");
  write("x/inner/deep.txt", "moved");
  fs::rename(at("x/inner"), at("d/Inner"));
  EXPECT_EQ("moved", get(*host, "C:\\D\\INNER\\DEEP.TXT"));
  // A parent moved away, and a new directory of the same name below a new parent.
  make_dirs("p/d");
  for (int i = 0; i < 20; ++i) {  // until the listing of p/d is kept
    ASSERT_EQ("<no file>", get(*host, "C:\\P\\D\\X.TXT"));
  }
  fs::rename(at("p"), at("p2"));
  make_dirs("p/d");
  write("p/d/x.txt", "new parent");
  EXPECT_EQ("new parent", get(*host, "C:\\P\\D\\X.TXT"));
  // Many new files, one after another, each seen by the next lookup.
  for (int i = 0; i < 50; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write("d/" + name, name);
    ASSERT_EQ(name, get(*host, "C:\\D\\F" + std::to_string(i) + ".TXT"));
  }
}

// Below a directory found under its exact name, a kept listing answers for the names in it
// without asking the file system: it must answer as the file system would, exact names first.
TEST_F(PosixHostTest, a_kept_listing_answers_as_the_directory_would) {
  make_dirs("APP");
  for (int i = 0; i < 2000; ++i) write("APP/pad" + std::to_string(i), "");
  std::unique_ptr<Host> host = make_posix_host();
  for (int i = 0; i < 20; ++i) {  // lookups that list APP in full, until its listing is kept
    ASSERT_EQ("", get(*host, "C:\\APP\\PAD" + std::to_string(i)));
  }
  write("APP/README.TXT", "exact");
  write("APP/readme.txt", "lower");
  write("APP/ReadMe.txt", "mixed");
  EXPECT_EQ("exact", get(*host, "C:\\APP\\README.TXT"));
  EXPECT_EQ("lower", get(*host, "C:\\APP\\readme.txt"));
  EXPECT_EQ("exact", get(*host, "C:\\APP\\Readme.Txt"));  // the first in byte order
  fs::remove(at("APP/README.TXT"));
  EXPECT_EQ("mixed", get(*host, "C:\\APP\\README.TXT"));
  // A name in code page 437 is found by its UTF-8 name, then by its bytes as given.
  write("APP/\xc3\xa9T.TXT", "utf-8");
  write("APP/\x82X.TXT", "raw");
  EXPECT_EQ("utf-8", get(*host, "C:\\APP\\\x82T.TXT"));
  EXPECT_EQ("raw", get(*host, "C:\\APP\\\x82X.TXT"));
  // A new file is made under its own name, beside a name that differs only in case it is not.
  ASSERT_TRUE(put(*host, "C:\\APP\\NEW.TXT", "new", "wbx"));
  EXPECT_FALSE(host->open_file("C:\\APP\\new.txt", "wbx"));  // it is there, in any case
  EXPECT_EQ("new", read("APP/NEW.TXT"));
  // Another directory in the place of the kept one.
  fs::rename(at("APP"), at("OLD"));
  make_dirs("APP");
  write("APP/readme.txt", "new directory");
  EXPECT_EQ("new directory", get(*host, "C:\\APP\\README.TXT"));
  EXPECT_EQ("<no file>", get(*host, "C:\\APP\\NEW.TXT"));
  ASSERT_TRUE(put(*host, "C:\\APP\\NEW.TXT", "again", "wbx"));
  EXPECT_EQ("again", read("APP/NEW.TXT"));
}

TEST_F(PosixHostTest, names_kept_for_lookups_follow_every_change_to_the_directory) {
  make_dirs("App");
  std::unique_ptr<Host> host = make_posix_host();
  EXPECT_EQ("<no file>", get(*host, "C:\\APP\\ONE.TXT"));  // the names are read now
  // The host's own changes: a new file, a rename, a deletion.
  ASSERT_TRUE(put(*host, "C:\\APP\\Two.txt", "two", "wbx"));
  EXPECT_EQ("two", get(*host, "C:\\APP\\TWO.TXT"));
  ASSERT_EQ(0, host->rename_file("C:\\APP\\TWO.TXT", "C:\\APP\\Three.txt"));
  EXPECT_EQ("<no file>", get(*host, "C:\\APP\\TWO.TXT"));
  EXPECT_EQ("two", get(*host, "C:\\APP\\THREE.TXT"));
  // Someone else's change between two of the host's own is not hidden by them.
  write("App/one.txt", "one");
  ASSERT_EQ(0, host->delete_file("C:\\APP\\THREE.TXT"));
  EXPECT_EQ("one", get(*host, "C:\\APP\\ONE.TXT"));
  EXPECT_EQ("<no file>", get(*host, "C:\\APP\\THREE.TXT"));
  // A file made by someone else after the last lookup is found too.
  write("App/four.txt", "four");
  EXPECT_EQ("four", get(*host, "C:\\APP\\FOUR.TXT"));
}

// A plan probes every entry's path before its directory is made. Once the drive's directory is
// kept, a name missing from it is answered from the listing, and nothing below it is asked for:
// whatever another process makes, renames or replaces between two probes must show in the next.
TEST_F(PosixHostTest, probes_of_a_missing_directory_see_every_change_made_between_them) {
  make_dirs("t/c");
  write("t/c/other.txt", "");
  map('C', "t/c");
  std::unique_ptr<Host> host = make_posix_host();
  const auto probe = [&](const std::string& path) {
    const std::string content = get(*host, path);
    return content == "<no file>" ? "<error " + std::to_string(host->last_error()) + ">" : content;
  };
  const std::string no_file = "<error " + std::to_string(ENOENT) + ">";
  for (int i = 0; i < 100; ++i) {  // until the drive's listing is kept
    ASSERT_EQ(no_file, probe("C:\\NEW\\F" + std::to_string(i) + ".TXT"));
  }
  make_dirs("t/c/new");
  write("t/c/new/f.txt", "made outside");
  EXPECT_EQ("made outside", probe("C:\\NEW\\F.TXT"));
  fs::rename(at("t/c/new"), at("t/c/gone"));
  EXPECT_EQ(no_file, probe("C:\\NEW\\F.TXT"));
  EXPECT_FALSE(host->open_file("C:\\NEW\\F.TXT", "wb"));  // nothing is made below it
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_FALSE(exists("t/c/NEW") || exists("t/c/new"));
  fs::rename(at("t/c/gone"), at("t/c/NEW"));
  EXPECT_EQ("made outside", probe("C:\\new\\F.TXT"));
  fs::remove_all(at("t/c/NEW"));
  write("t/c/NEW", "a file in the way");
  EXPECT_EQ("<error " + std::to_string(ENOTDIR) + ">", probe("C:\\NEW\\F.TXT"));
  fs::remove(at("t/c/NEW"));
  // A name the system refuses as too long is its error, not a missing directory.
  EXPECT_EQ("<error " + std::to_string(ENAMETOOLONG) + ">",
            probe("C:\\" + std::string(NAME_MAX + 1, 'N') + "\\F.TXT"));
  // Directories made one after another, each seen by the next probe.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "d" + std::to_string(i);
    make_dirs("t/c/" + name);
    write("t/c/" + name + "/f.txt", name);
    ASSERT_EQ(name, probe("C:\\D" + std::to_string(i) + "\\F.TXT"));
  }
  // The drive's directory replaced by another; then, once that one is kept, moved away with
  // its parent (which tells the directory nothing) and replaced again; then by a link.
  fs::rename(at("t/c"), at("t/c-old"));
  make_dirs("t/c/New");
  write("t/c/New/f.txt", "new drive directory");
  EXPECT_EQ("new drive directory", probe("C:\\NEW\\F.TXT"));
  EXPECT_EQ(no_file, probe("C:\\D0\\F.TXT"));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(no_file, probe("C:\\NONE\\F.TXT"));
  fs::rename(at("t"), at("t-moved"));
  make_dirs("t/c/x");
  write("t/c/x/f.txt", "new parent");
  EXPECT_EQ("new parent", probe("C:\\X\\F.TXT"));
  EXPECT_EQ(no_file, probe("C:\\NEW\\F.TXT"));
  fs::remove_all(at("t/c"));
  fs::create_directory_symlink(at("t-moved/c-old"), at("t/c"));
  EXPECT_EQ("d0", probe("C:\\D0\\F.TXT"));
  EXPECT_EQ(no_file, probe("C:\\X\\F.TXT"));
}

// Nothing is there below a name missing from a kept listing only while the directory may be
// searched; one that may be read but not searched gives its own error, as it does unkept.
TEST_F(PosixHostTest, a_name_missing_from_a_kept_listing_is_absent_only_where_searching_is_allowed) {
  make_dirs("c/d");
  map('C', "c");
  // Rights do not bind the superuser: the lookups run as nobody, in a directory of their own.
  const bool superuser = ::geteuid() == 0;
  if (superuser && (::chmod(top_.c_str(), 0711) != 0 ||
                    ::chown(at("c").c_str(), 65534, 65534) != 0 ||
                    ::chown(at("c/d").c_str(), 65534, 65534) != 0)) {
    GTEST_SKIP() << "no other user to run the lookups as";
  }
  struct Case {
    const char* path;
    const char* directory;  // the kept one, whose rights change
  };
  const Case CASES[] = {
      {"C:\\NEW\\F.TXT", "c"},     // the drive's directory, checked by a stat of its own
      {"C:\\D\\NEW\\F.TXT", "c/d"},  // one below, checked by the walk's lstat
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.path);
    const std::string directory = at(c.directory);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (superuser && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                        ::setuid(65534) != 0)) {
        ::_exit(10);
      }
      std::unique_ptr<Host> host = make_posix_host();
      const auto error = [&] { return host->open_file(c.path, "rb") ? 0 : host->last_error(); };
      for (int i = 0; i < 100; ++i) {  // until the listing is kept
        if (error() != ENOENT) ::_exit(11);
      }
      if (::chmod(directory.c_str(), 0600) != 0) ::_exit(12);
      if (error() != EACCES) ::_exit(13);
      if (::chmod(directory.c_str(), 0700) != 0) ::_exit(12);
      if (error() != ENOENT) ::_exit(14);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot become another user";
    EXPECT_EQ(0, WEXITSTATUS(status));  // 13: ENOENT where the directory could not be searched
    ::chmod(directory.c_str(), 0755);
  }
}

TEST_F(PosixHostTest, dot_dot_never_climbs_above_the_drive) {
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
  EXPECT_EQ(0, host->current_directory(4, directory));
  EXPECT_EQ("", directory);
}

TEST_F(PosixHostTest, dos_names_in_code_page_437_are_utf8_on_the_host) {
  make_dirs("Müll");
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_TRUE(put(*host, "C:\\\x82T\x94.TXT", "x", "wb"));
  EXPECT_TRUE(exists("éTö.TXT"));
  // Case is ignored for a to z only; the DOS bytes of é and ö match themselves.
  EXPECT_EQ("x", get(*host, "C:\\\x82t\x94.txt"));
  ASSERT_TRUE(put(*host, "C:\\M\x81LL\\F.TXT", "y", "wb"));
  EXPECT_EQ("y", read("Müll/F.TXT"));

  // The working directory's name comes back in DOS form.
  enter("Müll");
  ::setenv("JEX_DRIVE_C", top_.c_str(), 1);
  std::unique_ptr<Host> inside = make_posix_host();
  std::string directory;
  EXPECT_EQ(0, inside->current_directory(0, directory));
  EXPECT_EQ("M\x81ll", directory);
}

TEST_F(PosixHostTest, code_page_437_table_agrees_with_iconv) {
  iconv_t converter = ::iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    ASSERT_NE(static_cast<size_t>(-1), ::iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left));
    const std::string expected(out, sizeof out - out_left);
    EXPECT_EQ(expected, cp437_to_utf8(std::string(1, static_cast<char>(byte))));
    std::string back;
    EXPECT_TRUE(utf8_to_cp437(expected, back));
    EXPECT_EQ(std::string(1, static_cast<char>(byte)), back);
  }
  ::iconv_close(converter);
  std::string bytes;
  EXPECT_FALSE(utf8_to_cp437("日本", bytes));    // no such characters in code page 437
  EXPECT_FALSE(utf8_to_cp437("\xC3", bytes));   // cut short
  EXPECT_FALSE(utf8_to_cp437("\x82", bytes));   // not UTF-8
  EXPECT_TRUE(utf8_to_cp437("plain", bytes));
  EXPECT_EQ("plain", bytes);
}

// Files -----------------------------------------------------------------------------------

TEST_F(PosixHostTest, stamps_round_trip_through_set_time_and_get_time) {
  std::unique_ptr<Host> host = make_posix_host();
  const FileStamp stamp{static_cast<uint16_t>(dos_time(12, 34, 56)),
                        static_cast<uint16_t>(dos_date(2024, 7, 15))};
  ASSERT_TRUE(put(*host, "C:\\STAMPED.TXT", "content", "wb"));
  {
    std::unique_ptr<Stream> stream = host->open_file("C:\\STAMPED.TXT", "ab");
    ASSERT_TRUE(stream);
    ASSERT_EQ(0, stream->set_time(stamp));
    ASSERT_EQ(0, stream->close());
  }
  struct stat info;
  ASSERT_EQ(0, ::stat(at("STAMPED.TXT").c_str(), &info));
  struct tm local {};
  ASSERT_NE(nullptr, ::localtime_r(&info.st_mtim.tv_sec, &local));
  EXPECT_EQ(2024 - 1900, local.tm_year);
  EXPECT_EQ(12, local.tm_hour);
  EXPECT_EQ(56, local.tm_sec);
  EXPECT_EQ("content", read("STAMPED.TXT"));
  std::unique_ptr<Stream> stream = host->open_file("C:\\STAMPED.TXT", "rb");
  FileStamp back{};
  ASSERT_EQ(0, stream->get_time(back));
  EXPECT_EQ(stamp.time, back.time);
  EXPECT_EQ(stamp.date, back.date);

  // A stamp that names no real time is refused, and the file keeps its time.
  const FileStamp bad{0, static_cast<uint16_t>(dos_date(2023, 2, 29))};
  std::unique_ptr<Stream> append = host->open_file("C:\\STAMPED.TXT", "ab");
  EXPECT_EQ(-1, append->set_time(bad));
  EXPECT_EQ(EINVAL, host->last_error());
}

// An output file opened again right after it was written, as the installer does to stamp it,
// is not opened at once: its stamp is set by its path, and it is opened when something else is
// needed. That must be indistinguishable from opening it by its path at once: the same stamp,
// appending at its end, and whatever someone else did to the file or its directory in between,
// the file that the path names then.
TEST_F(PosixHostTest, a_file_opened_again_after_writing_is_the_file_its_path_names) {
  // The directory found under the name asked for (the file is then stamped by its path alone),
  // and in another case (it is opened by its path as ever).
  for (const std::string d : {"D", "d"}) {
    SCOPED_TRACE("directory " + d);
    fs::remove_all(at("D"));
    fs::remove_all(at("d"));
    fs::remove_all(at("REL.TXT"));
    make_dirs(d + "/SUB");
    const FileStamp stamp{static_cast<uint16_t>(dos_time(8, 9, 10)),
                          static_cast<uint16_t>(dos_date(2001, 2, 3))};
    auto mtime = [&](const std::string& relative) {
      struct stat info;
      return ::stat(at(relative).c_str(), &info) == 0 ? info.st_mtim.tv_sec : time_t{-1};
    };
    auto stamp_it = [&](Host& host, const std::string& path, const std::string& more = "") {
      std::unique_ptr<Stream> stream = host.open_file(path, "ab");
      if (!stream) return false;
      for (char c : more) stream->put_byte(static_cast<unsigned char>(c));
      return stream->set_time(stamp) == 0 && stream->close() == 0;
    };
    std::unique_ptr<Host> host = make_posix_host();

    // Right after writing, and by path (another file operation comes between): one time.
    ASSERT_TRUE(put(*host, "C:\\D\\KEPT.TXT", "kept", "wbx"));
    ASSERT_TRUE(stamp_it(*host, "C:\\D\\KEPT.TXT", "+more"));
    ASSERT_TRUE(put(*host, "C:\\D\\PATH.TXT", "path", "wbx"));
    EXPECT_NE(0, host->delete_file("C:\\D\\NOTHING.TXT"));  // any other operation
    ASSERT_TRUE(stamp_it(*host, "C:\\D\\PATH.TXT", "+more"));
    EXPECT_NE(time_t{-1}, mtime(d + "/KEPT.TXT"));
    EXPECT_EQ(mtime(d + "/PATH.TXT"), mtime(d + "/KEPT.TXT"));
    EXPECT_EQ("kept+more", read(d + "/KEPT.TXT"));
    EXPECT_EQ("path+more", read(d + "/PATH.TXT"));
    // The stamp alone, as the installer sets it.
    ASSERT_TRUE(put(*host, "C:\\D\\STAMP.TXT", "stamp", "wbx"));
    ASSERT_TRUE(stamp_it(*host, "C:\\D\\STAMP.TXT"));
    EXPECT_EQ(mtime(d + "/PATH.TXT"), mtime(d + "/STAMP.TXT"));
    EXPECT_EQ("stamp", read(d + "/STAMP.TXT"));

    // Moved away and another file put in its place: the one in its place is stamped.
    ASSERT_TRUE(put(*host, "C:\\D\\MOVED.TXT", "ours", "wbx"));
    const time_t before = mtime(d + "/MOVED.TXT");
    fs::rename(at(d + "/MOVED.TXT"), at(d + "/elsewhere.txt"));
    write(d + "/MOVED.TXT", "theirs");
    ASSERT_TRUE(stamp_it(*host, "C:\\D\\MOVED.TXT"));
    EXPECT_EQ(mtime(d + "/PATH.TXT"), mtime(d + "/MOVED.TXT"));
    EXPECT_EQ("theirs", read(d + "/MOVED.TXT"));
    EXPECT_EQ(before, mtime(d + "/elsewhere.txt"));
    EXPECT_EQ("ours", read(d + "/elsewhere.txt"));

    // A link put in its place is followed, as opening follows it.
    ASSERT_TRUE(put(*host, "C:\\D\\LINKED.TXT", "ours", "wbx"));
    write(d + "/target.txt", "target");
    fs::remove(at(d + "/LINKED.TXT"));
    fs::create_symlink("target.txt", at(d + "/LINKED.TXT"));
    ASSERT_TRUE(stamp_it(*host, "C:\\D\\LINKED.TXT", "+"));
    EXPECT_EQ("target+", read(d + "/target.txt"));
    EXPECT_EQ(mtime(d + "/PATH.TXT"), mtime(d + "/target.txt"));

    // Deleted: opening to append makes a new, empty file, as it does for any missing name.
    ASSERT_TRUE(put(*host, "C:\\D\\GONE.TXT", "ours", "wbx"));
    fs::remove(at(d + "/GONE.TXT"));
    ASSERT_TRUE(stamp_it(*host, "C:\\D\\GONE.TXT"));
    EXPECT_EQ("", read(d + "/GONE.TXT"));

    // Its directory moved away and another one made in its place.
    ASSERT_TRUE(put(*host, "C:\\D\\SUB\\DEEP.TXT", "ours", "wbx"));
    fs::rename(at(d + "/SUB"), at(d + "/SUB2"));
    make_dirs(d + "/SUB");
    ASSERT_TRUE(stamp_it(*host, "C:\\D\\SUB\\DEEP.TXT"));
    EXPECT_EQ("", read(d + "/SUB/DEEP.TXT"));
    EXPECT_EQ("ours", read(d + "/SUB2/DEEP.TXT"));

    // Made read-only by someone else: refused, as a protected file always is.
    ASSERT_TRUE(put(*host, "C:\\D\\LOCKED.TXT", "ours", "wbx"));
    ASSERT_EQ(0, ::chmod(at(d + "/LOCKED.TXT").c_str(), 0444));
    EXPECT_FALSE(host->open_file("C:\\D\\LOCKED.TXT", "ab"));
    EXPECT_EQ(EACCES, host->last_error());

    // A path relative to the current directory names another file once that has changed.
    ASSERT_TRUE(put(*host, "C:REL.TXT", "root", "wbx"));
    ASSERT_EQ(0, host->change_directory("C:\\D"));
    ASSERT_TRUE(stamp_it(*host, "C:REL.TXT", "new"));
    EXPECT_EQ("root", read("REL.TXT"));
    EXPECT_EQ("new", read(d + "/REL.TXT"));

    // Another mode, or another name, opens by path.
    ASSERT_TRUE(put(*host, "C:\\D\\MODE.TXT", "ours", "wbx"));
    EXPECT_EQ("ours", get(*host, "C:\\D\\MODE.TXT"));
    ASSERT_TRUE(put(*host, "C:\\D\\ONE.TXT", "one", "wbx"));
    ASSERT_TRUE(stamp_it(*host, "C:\\D\\TWO.TXT", "two"));
    EXPECT_EQ("two", read(d + "/TWO.TXT"));
    EXPECT_EQ("one", read(d + "/ONE.TXT"));
  }
}

TEST_F(PosixHostTest, stamp_conversion_clamps_and_rounds) {
  struct tm local {};
  local.tm_year = 1975 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 1;
  local.tm_isdst = -1;
  FileStamp early = stamp_from_time(::mktime(&local));
  EXPECT_EQ(0, early.time);
  EXPECT_EQ(dos_date(1980, 1, 1), early.date);

  local = {};
  local.tm_year = 2001 - 1900;
  local.tm_mon = 8;
  local.tm_mday = 9;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 57;
  local.tm_isdst = -1;
  FileStamp odd = stamp_from_time(::mktime(&local));
  EXPECT_EQ(dos_time(23, 59, 56), odd.time);
  EXPECT_EQ(dos_date(2001, 9, 9), odd.date);

  struct Bad {
    uint16_t time;
    uint16_t date;
  };
  const Bad BAD[] = {
      {0, 0},                                          // month 0, day 0
      {0, static_cast<uint16_t>((1 << 9) | (13 << 5) | 1)},  // month 13
      {0, dos_date(2001, 4, 31)},
      {0, dos_date(2100, 2, 29)},                      // 2100 is no leap year
      {static_cast<uint16_t>(24 << 11), dos_date(2001, 1, 1)},
      {static_cast<uint16_t>((1 << 11) | (60 << 5)), dos_date(2001, 1, 1)},
      {static_cast<uint16_t>(30), dos_date(2001, 1, 1)},  // 60 seconds
  };
  for (const Bad& b : BAD) {
    SCOPED_TRACE(testing::Message() << b.time << " " << b.date);
    time_t when = 0;
    EXPECT_FALSE(time_from_stamp(FileStamp{b.time, b.date}, when));
  }
  time_t when = 0;
  EXPECT_TRUE(time_from_stamp(FileStamp{0, dos_date(2000, 2, 29)}, when));
}

TEST_F(PosixHostTest, open_modes) {
  write("outside.txt", "secret");
  make_dirs("c/dir");
  map('C', "c");
  write("c/KEEP.TXT", "kept");
  ASSERT_EQ(0, ::symlink(at("outside.txt").c_str(), at("c/LINK.TXT").c_str()));
  ASSERT_EQ(0, ::symlink(at("nothing.txt").c_str(), at("c/DANGLING.TXT").c_str()));
  std::unique_ptr<Host> host = make_posix_host();

  EXPECT_FALSE(host->open_file("C:\\KEEP.TXT", "wbx"));
  EXPECT_EQ(EEXIST, host->last_error());
  EXPECT_FALSE(host->open_file("C:\\DANGLING.TXT", "wbx"));  // never created through a link
  EXPECT_FALSE(exists("nothing.txt"));
  EXPECT_TRUE(put(*host, "C:\\FRESH.TXT", "fresh", "wbx"));

  EXPECT_FALSE(host->open_file("C:\\ABSENT.TXT", "r+b"));
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_FALSE(exists("c/ABSENT.TXT"));
  {
    std::unique_ptr<Stream> update = host->open_file("C:\\KEEP.TXT", "r+b");
    ASSERT_TRUE(update);
    EXPECT_EQ(0, update->close());
  }
  EXPECT_EQ("kept", read("c/KEEP.TXT"));

  write("c/LOCKED.TXT", "locked");
  ASSERT_EQ(0, ::chmod(at("c/LOCKED.TXT").c_str(), 0444));
  for (const char* mode : {"r+b", "ab"}) {  // refused for the superuser as well
    SCOPED_TRACE(mode);
    EXPECT_FALSE(host->open_file("C:\\LOCKED.TXT", mode));
    EXPECT_EQ(EACCES, host->last_error());
  }
  EXPECT_EQ("locked", read("c/LOCKED.TXT"));

  EXPECT_TRUE(put(*host, "C:\\KEEP.TXT", "+more", "ab"));
  EXPECT_EQ("kept+more", read("c/KEEP.TXT"));
  EXPECT_TRUE(put(*host, "C:\\KEEP.TXT", "short", "wb"));
  EXPECT_EQ("short", read("c/KEEP.TXT"));

  for (const char* mode : {"rb", "wb", "ab", "r+b"}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(host->open_file("C:\\DIR", mode));
    EXPECT_EQ(EISDIR, host->last_error());
  }
  EXPECT_FALSE(host->open_file("Q:\\FILE.TXT", "wb"));  // a drive that is not mapped
  EXPECT_EQ(ENODEV, host->last_error());
}

TEST_F(PosixHostTest, rename_replaces_a_link_and_delete_removes_one) {
  write("outside.txt", "secret");
  make_dirs("c");
  map('C', "c");
  ASSERT_EQ(0, ::symlink(at("outside.txt").c_str(), at("c/link.txt").c_str()));
  ASSERT_EQ(0, ::symlink(at("outside.txt").c_str(), at("c/OTHER.TXT").c_str()));
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_TRUE(put(*host, "C:\\JEX1.TMP", "installed", "wbx"));
  ASSERT_EQ(0, host->rename_file("C:\\JEX1.TMP", "C:\\LINK.TXT"));
  struct stat info;
  ASSERT_EQ(0, ::lstat(at("c/link.txt").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ("installed", read("c/link.txt"));
  EXPECT_FALSE(exists("c/LINK.TXT"));  // the existing name was replaced, not a second one made
  EXPECT_FALSE(exists("c/JEX1.TMP"));

  ASSERT_EQ(0, host->delete_file("C:\\OTHER.TXT"));
  EXPECT_FALSE(exists("c/OTHER.TXT"));
  EXPECT_EQ("secret", read("outside.txt"));

  EXPECT_EQ(-1, host->delete_file("C:\\OTHER.TXT"));
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_EQ(-1, host->rename_file("C:\\NONE.TMP", "C:\\X.TXT"));
  EXPECT_EQ(0, host->make_directory("C:\\NEWDIR"));
  EXPECT_EQ(-1, host->make_directory("C:\\NEWDIR"));
  EXPECT_EQ(EEXIST, host->last_error());
  EXPECT_EQ(-1, host->make_directory("C:\\A\\B"));
}

// Command interpreter ---------------------------------------------------------------------

TEST_F(PosixHostTest, run_command_needs_comspec_and_a_short_line) {
  make_dirs("c");
  map('C', "c");
  write("record.sh", "#!/bin/sh\necho ran > " + at("ran.log") + "\n");
  ASSERT_EQ(0, ::chmod(at("record.sh").c_str(), 0755));
  std::unique_ptr<Host> host = make_posix_host();
  EXPECT_EQ(-1, host->run_command("C:\\SETUP.BAT"));
  ::setenv("COMSPEC", at("record.sh").c_str(), 1);
  EXPECT_EQ(-1, host->run_command("C:\\" + std::string(121, 'A')));  // 124 characters
  EXPECT_FALSE(exists("ran.log"));
  EXPECT_EQ(0, host->run_command("C:\\" + std::string(120, 'A')));  // 123
  EXPECT_TRUE(exists("ran.log"));
  ::setenv("COMSPEC", at("no-such-interpreter").c_str(), 1);
  EXPECT_EQ(-1, host->run_command("C:\\SETUP.BAT"));
  EXPECT_EQ(ENOENT, host->last_error());
}

TEST_F(PosixHostTest, run_command_passes_the_quoted_host_path_from_the_current_directory) {
  make_dirs("c/apps");
  map('C', "c");
  write("record.sh",
        "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd -P; } > " +
            at("args.log") + "\n");
  ASSERT_EQ(0, ::chmod(at("record.sh").c_str(), 0755));
  write("c/apps/setup.bat", "echo hi\n");
  ASSERT_EQ(0, ::chmod(at("c/apps/setup.bat").c_str(), 0644));
  ::setenv("COMSPEC", at("record.sh").c_str(), 1);
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_EQ(0, host->change_directory("C:\\APPS"));
  ASSERT_EQ(0, host->run_command("C:\\APPS\\SETUP.BAT"));
  EXPECT_EQ("-c\n'" + at("c/apps/setup.bat") + "'\n" + at("c/apps") + "\n", read("args.log"));
  struct stat info;
  ASSERT_EQ(0, ::stat(at("c/apps/setup.bat").c_str(), &info));
  EXPECT_EQ(0744u, info.st_mode & 07777);  // flagged to run, so runnable by its owner
}

TEST_F(PosixHostTest, no_name_can_make_the_interpreter_run_anything_else) {
  make_dirs("c");
  map('C', "c");
  ::setenv("COMSPEC", "/bin/sh", 1);
  std::unique_ptr<Host> host = make_posix_host();
  const char* const NAMES[] = {"A;TOUCH PWNED.BAT", "$(TOUCH PWNED).BAT", "`TOUCH PWNED`.BAT",
                               "A'B.BAT", "A'; TOUCH PWNED; '.BAT", "A&&TOUCH PWNED.BAT"};
  for (const char* name : NAMES) {
    SCOPED_TRACE(name);
    const std::string path = std::string("C:\\") + name;
    ASSERT_TRUE(put(*host, path, "#!/bin/sh\necho ran >> RAN\n", "wb"));
    EXPECT_EQ(0, host->run_command(path));
  }
  std::string expected;
  for (size_t i = 0; i < std::size(NAMES); ++i) expected += "ran\n";
  EXPECT_EQ(expected, read("c/RAN"));
  EXPECT_FALSE(exists("c/PWNED") || exists("PWNED") || exists("c/PWNED;"));
}

// Display and keys ------------------------------------------------------------------------

TEST(posix_host, display_comes_from_jex_display) {
  struct Case {
    const char* value;
    int code;
  };
  const Case CASES[] = {
      {nullptr, ADAPTER_VGA}, {"none", ADAPTER_NONE}, {"NONE", ADAPTER_NONE},
      {"cga", ADAPTER_CGA},   {"Ega", ADAPTER_EGA},   {"VGA", ADAPTER_VGA},
      {"xga", ADAPTER_8514},  {"1", 1},               {"7", ADAPTER_HERCULES},
      {"10", ADAPTER_3270},   {"0", ADAPTER_VGA},     {"11", ADAPTER_VGA},
      {"-2", ADAPTER_VGA},    {"7x", ADAPTER_VGA},    {"", ADAPTER_VGA},
      {"mono", ADAPTER_VGA},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    EXPECT_EQ(c.code, parse_display(c.value));
  }
  ::setenv("JEX_DISPLAY", "ega", 1);
  EXPECT_EQ(ADAPTER_EGA, make_posix_host()->detect_adapter());
  ::unsetenv("JEX_DISPLAY");
}

TEST(posix_host, escape_sequences_become_scan_codes) {
  struct Case {
    const char* sequence;  // the bytes after Esc
    int scan;
  };
  const Case CASES[] = {
      {"[A", 72},    {"[B", 80},    {"[D", 75},    {"[C", 77},     {"[H", 71},    {"[F", 79},
      {"OA", 72},    {"OH", 71},    {"OF", 79},    {"[1~", 71},    {"[7~", 71},   {"[4~", 79},
      {"[8~", 79},   {"[5~", 73},   {"[6~", 81},   {"[2~", 82},    {"[3~", 83},   {"OP", 59},
      {"OQ", 60},    {"OR", 61},    {"OS", 62},    {"[15~", 63},   {"[17~", 64},  {"[18~", 65},
      {"[19~", 66},  {"[20~", 67},  {"[21~", 68},  {"[23~", 133},  {"[24~", 134}, {"[11~", 59},
      {"[[A", 59},   {"[[E", 63},   {"[1;5A", 72}, {"[1;2P", 59},  {"[3;5~", 83},
      // Nothing a question could take for an answer:
      {"[Y", 0},     {"[99~", 0},   {"[<0;3;4M", 0}, {"[?1h", 0},  {"y", 0},      {"OM", 0},
      {"[P", 0},     {"[[Z", 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.sequence);
    EXPECT_TRUE(escape_sequence_complete(c.sequence));
    EXPECT_EQ(c.scan, translate_escape(c.sequence));
  }
  for (const char* partial : {"", "[", "O", "[1", "[1;", "[[", "[15"}) {
    SCOPED_TRACE(partial);
    EXPECT_FALSE(escape_sequence_complete(partial));
  }
  EXPECT_TRUE(escape_sequence_complete(std::string(16, '1').insert(0, "[")));
}

TEST(posix_host, shell_quoting) {
  EXPECT_EQ("'/a b/c'", quote_for_shell("/a b/c"));
  EXPECT_EQ("'it'\\''s'", quote_for_shell("it's"));
  EXPECT_EQ("'$(x);`y`'", quote_for_shell("$(x);`y`"));
}

// Standard streams ------------------------------------------------------------------------

// Puts a file or a pipe in place of a standard stream for the length of a test.
class StreamSwap {
 public:
  StreamSwap(int target, int replacement) : target_(target), saved_(::dup(target)) {
    std::fflush(nullptr);
    ::dup2(replacement, target);
  }
  ~StreamSwap() {
    std::fflush(nullptr);
    ::dup2(saved_, target_);
    ::close(saved_);
  }

 private:
  int target_;
  int saved_;
};

TEST_F(PosixHostTest, redirected_output_goes_in_blocks_and_is_flushed_before_a_key) {
  const int out = ::open(at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(out, 0);
  {
    StreamSwap swap_out(STDOUT_FILENO, out);
    StreamSwap swap_in(STDIN_FILENO, in);
    std::unique_ptr<Host> host = make_posix_host();
    host->clear_screen();  // nothing at all when output is not a terminal
    host->print_text("question? ");
    EXPECT_EQ("", read("out.txt"));
    host->print_text("%s", std::string(600, 'x').c_str());
    EXPECT_EQ(512u, read("out.txt").size());
    EXPECT_EQ(KEY_END, host->read_key());
    EXPECT_EQ(610u, read("out.txt").size());
    EXPECT_EQ(KEY_END, host->read_key());  // and stays ended
  }
  ::close(out);
  ::close(in);
}

TEST_F(PosixHostTest, console_text_is_translated_from_code_page_437_on_a_utf8_locale) {
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case CASES[] = {{"C.UTF-8", "\xC3\xA9t\xE2\x95\x94\n"}, {"C", "\x82t\xC9\n"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.locale);
    ::setenv("LC_ALL", c.locale, 1);
    const int out = ::open(at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
      StreamSwap swap(STDOUT_FILENO, out);
      std::unique_ptr<Host> host = make_posix_host();
      host->print_text("%s", "\x82t\xC9");
      EXPECT_EQ(4, host->cursor_column());  // one column per DOS character
      host->print_text("\n");
    }
    ::close(out);
    EXPECT_EQ(c.expected, read("out.txt"));
  }
}

TEST_F(PosixHostTest, a_terminal_is_never_sent_c1_control_bytes) {
  // 0x9B is a control sequence introducer on an 8-bit terminal; on a UTF-8 one it is the
  // code page's cent sign like any other character.
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case CASES[] = {{"C", "?t?2J\xC9\r\n"},
                        {"C.UTF-8", "\xC3\xA9t\xC2\xA2" "2J\xE2\x95\x94\r\n"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.locale);
    ::setenv("LC_ALL", c.locale, 1);
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(open_pty(master, slave));
    {
      StreamSwap swap(STDOUT_FILENO, slave);
      std::unique_ptr<Host> host = make_posix_host();
      host->print_text("%s\n", "\x82t\x9B" "2J\xC9");
    }
    char shown[64];
    const ssize_t got = ::read(master, shown, sizeof shown);
    EXPECT_EQ(c.expected, std::string(shown, static_cast<size_t>(std::max<ssize_t>(got, 0))));
    ::close(slave);
    ::close(master);
  }
}

TEST_F(PosixHostTest, keys_and_lines_from_a_pipe) {
  int pipe_ends[2];
  ASSERT_EQ(0, ::pipe(pipe_ends));
  const std::string input = "ab\x1b[A\x1a" "one\r\n\ntwo\nthree";
  ASSERT_EQ(static_cast<ssize_t>(input.size()), ::write(pipe_ends[1], input.data(), input.size()));
  ::close(pipe_ends[1]);
  {
    StreamSwap swap(STDIN_FILENO, pipe_ends[0]);
    std::unique_ptr<Host> host = make_posix_host();
    // One byte per key, no translation.
    for (int expected : {int{'a'}, int{'b'}, 27, int{'['}, int{'A'}, 0x1A}) EXPECT_EQ(expected, host->read_key());
    std::string line = "untouched";
    ASSERT_TRUE(host->read_line(line));
    EXPECT_EQ("one", line);
    ASSERT_TRUE(host->read_line(line));
    EXPECT_EQ("", line);
    ASSERT_TRUE(host->read_line(line));
    EXPECT_EQ("two", line);
    ASSERT_TRUE(host->read_line(line));  // ended by the end of input
    EXPECT_EQ("three", line);
    EXPECT_FALSE(host->read_line(line));
    EXPECT_EQ("three", line);
    EXPECT_EQ(KEY_END, host->read_key());
  }
  ::close(pipe_ends[0]);

  ASSERT_EQ(0, ::pipe(pipe_ends));
  ASSERT_EQ(4, ::write(pipe_ends[1], "x\x1ay\n", 4));
  ::close(pipe_ends[1]);
  {
    StreamSwap swap(STDIN_FILENO, pipe_ends[0]);
    std::unique_ptr<Host> host = make_posix_host();
    std::string line;
    ASSERT_TRUE(host->read_line(line));  // Ctrl-Z ends the input
    EXPECT_EQ("x", line);
    EXPECT_FALSE(host->read_line(line));
    EXPECT_EQ(KEY_END, host->read_key());
  }
  ::close(pipe_ends[0]);
}

TEST_F(PosixHostTest, terminal_keys_are_raw_and_translated_and_the_mode_is_restored) {
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(open_pty(master, slave));
  ::setenv("LC_ALL", "C.UTF-8", 1);
  {
    StreamSwap swap(STDIN_FILENO, slave);
    std::unique_ptr<Host> host = make_posix_host();
    // Esc twice is two Escs, the second alone as nothing follows it.
    const std::string typed = "\x1b[Ay\x1b[5~\x1b[99~q\xC3\xA9\xE6\x97\xA5\x1b\x1b";
    ASSERT_EQ(static_cast<ssize_t>(typed.size()), ::write(master, typed.data(), typed.size()));
    const int EXPECTED[] = {0, 72, 'y', 0, 73, 0, 0, 'q', 0x82, 0, 0, 27, 27};
    for (int expected : EXPECTED) EXPECT_EQ(expected, host->read_key());
    struct termios raw;
    ASSERT_EQ(0, ::tcgetattr(slave, &raw));
    EXPECT_EQ(0u, raw.c_lflag & (ICANON | ECHO));
    EXPECT_NE(0u, raw.c_lflag & ISIG);  // Ctrl-C still interrupts
    ASSERT_EQ(1, ::write(master, "\x1b", 1));
    EXPECT_EQ(27, host->read_key());

    // The line is edited by the host, with keys still raw: Backspace and Ctrl-U take back what
    // they should, cursor keys, Tab and characters without a DOS code are dropped, and what is
    // kept is echoed to the terminal the keys came from.
    const std::string line_keys =
        "gamex\x7fs\xC3\xA9\x1b[A\x1bOP\t\xE6\x97\xA5\rab\x15yes\n";
    ASSERT_EQ(static_cast<ssize_t>(line_keys.size()),
              ::write(master, line_keys.data(), line_keys.size()));
    std::string line;
    EXPECT_TRUE(host->read_line(line));
    EXPECT_EQ("games\x82", line);
    ASSERT_EQ(0, ::tcgetattr(slave, &raw));
    EXPECT_EQ(0u, raw.c_lflag & (ICANON | ECHO));  // raw all along
    ASSERT_TRUE(host->read_line(line));
    EXPECT_EQ("yes", line);
    const std::string expected_echo = "gamex\b \bs\xC3\xA9\r\nab\b \b\b \byes\r\n";
    std::string echoed;
    struct pollfd ready{master, POLLIN, 0};
    while (echoed.size() < expected_echo.size() && ::poll(&ready, 1, 5000) == 1) {
      char buffer[256];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      echoed.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(expected_echo, echoed);
    // Ctrl-D on an empty line is the end of the input.
    ASSERT_EQ(1, ::write(master, "\x04", 1));
    EXPECT_FALSE(host->read_line(line));
    EXPECT_EQ(KEY_END, host->read_key());
    EXPECT_EQ("yes", line);  // untouched
  }
  struct termios after;
  ASSERT_EQ(0, ::tcgetattr(slave, &after));
  EXPECT_EQ(static_cast<tcflag_t>(ICANON | ECHO), after.c_lflag & (ICANON | ECHO));
  ::close(slave);
  ::close(master);
}

// A file whose space was reserved is written in larger steps; what arrives on the disk, its
// length on the way and its stamp are the same as for any other file.
TEST_F(PosixHostTest, reserved_files_come_out_whole_with_their_stamp) {
  std::unique_ptr<Host> host = make_posix_host();
  std::string data;
  for (int i = 0; i < 300001; ++i) data += static_cast<char>(i * 13 % 256);
  std::unique_ptr<Stream> out = host->open_file("C:\\BIG.BIN", "wbx");
  ASSERT_EQ(0, out->set_buffer(32767));
  out->reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(data[i]), out->put_byte(static_cast<unsigned char>(data[i])));
    if (i == 100000) {
      EXPECT_EQ(3 * 32767, out->length());  // three buffers written by then
    }
  }
  const FileStamp stamp{dos_time(10, 30, 0), dos_date(1992, 6, 15)};
  ASSERT_EQ(0, out->set_time(stamp));
  ASSERT_EQ(0, out->close());
  EXPECT_EQ(data, read("BIG.BIN"));
  // Blocks handed over whole, bytes one at a time between them: all in order.
  std::unique_ptr<Stream> mixed = host->open_file("C:\\MIXED.BIN", "wbx");
  ASSERT_EQ(0, mixed->set_buffer(32767));
  mixed->reserve(data.size());
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t at = 0;
  for (size_t step : {5000, 40000, 1, 32767, 70000}) {
    ASSERT_EQ(0, mixed->put_bytes(bytes + at, step));
    at += step;
    for (int i = 0; i < 3; ++i, ++at) ASSERT_EQ(bytes[at], mixed->put_byte(bytes[at]));
  }
  ASSERT_EQ(0, mixed->put_bytes(bytes + at, data.size() - at));
  ASSERT_EQ(0, mixed->close());
  EXPECT_EQ(data, read("MIXED.BIN"));
  std::unique_ptr<Stream> again = host->open_file("C:\\BIG.BIN", "rb");
  FileStamp found{};
  ASSERT_EQ(0, again->get_time(found));
  EXPECT_EQ(stamp.time, found.time);
  EXPECT_EQ(stamp.date, found.date);
}

// Bytes moved from one file to another by put_from are copied by the system where it can (one
// file system) and read and written where it can't (another file system): either way the same
// file, a source that goes on reading where the copy left it, and with bytes put one at a time
// between copies, everything in order.
TEST_F(PosixHostTest, bytes_moved_between_files_arrive_whole_and_in_order) {
  std::string data;
  for (int i = 0; i < 400000; ++i) data += static_cast<char>(i * 31 % 251);
  std::vector<std::string> sources = {at("SOURCE.BIN")};
  struct stat here;
  struct stat shm;
  if (::stat(top_.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
      here.st_dev != shm.st_dev) {
    sources.push_back("/dev/shm/jex-posix-source-" + std::to_string(::getpid()));
  }
  // As take_bytes, put_from may give fewer bytes than asked for.
  auto move = [](Stream& out, Stream& source, size_t size) {
    size_t moved = 0;
    while (moved < size) {
      const long got = out.put_from(source, size - moved);
      if (got <= 0) return got < 0 ? -1L : static_cast<long>(moved);
      moved += static_cast<size_t>(got);
    }
    return static_cast<long>(moved);
  };
  for (const std::string& source_path : sources) {
    std::ofstream(source_path, std::ios::binary) << data;
    for (bool reserve : {false, true}) {
      SCOPED_TRACE(source_path + (reserve ? ", reserved" : ""));
      std::unique_ptr<Host> host = make_posix_host();
      std::unique_ptr<Stream> source = host->open_file(source_path, "rb");
      std::unique_ptr<Stream> out = host->open_file("C:\\COPY.BIN", "wb");
      ASSERT_TRUE(source && out);
      ASSERT_EQ(0, source->set_buffer(32767));
      ASSERT_EQ(0, out->set_buffer(32767));
      if (reserve) out->reserve(data.size() - 1000);
      ASSERT_EQ(0, source->seek(1000));
      std::string expected;
      size_t at = 1000;
      // Copies alone first, then each followed by a byte read and put by hand.
      for (size_t step : {1u, 5000u, 32767u, 40000u, 0u, 1u, 100000u, 3u, 150000u}) {
        if (step == 0) {
          const int byte = source->get_byte();
          ASSERT_EQ(static_cast<unsigned char>(data[at]), byte);
          ASSERT_EQ(byte, out->put_byte(byte));
          expected += data[at++];
          continue;
        }
        ASSERT_EQ(static_cast<long>(step), move(*out, *source, step));
        expected += data.substr(at, step);
        at += step;
        ASSERT_EQ(at, source->tell());
        if (expected.size() > 50000) {
          const int byte = source->get_byte();
          ASSERT_EQ(static_cast<unsigned char>(data[at]), byte);
          ASSERT_EQ(byte, out->put_byte(byte));
          expected += data[at++];
        }
      }
      // The source's end: what is left, and no more.
      EXPECT_EQ(static_cast<long>(data.size() - at), move(*out, *source, 1 << 20));
      expected += data.substr(at);
      EXPECT_EQ(0, out->put_from(*source, 10));
      ASSERT_EQ(0, out->close());
      EXPECT_EQ(expected, read("COPY.BIN"));
      ASSERT_EQ(0, source->seek(7));  // and back to anywhere
      EXPECT_EQ(static_cast<unsigned char>(data[7]), source->get_byte());
      // The source closed first: what the output holds of it is written out then.
      std::unique_ptr<Stream> last = host->open_file("C:\\LAST.BIN", "wb");
      ASSERT_EQ(0, last->set_buffer(32767));
      ASSERT_EQ(1000, move(*last, *source, 1000));
      source.reset();
      ASSERT_EQ(0, last->close());
      EXPECT_EQ(data.substr(8, 1000), read("LAST.BIN"));
    }
    if (source_path != at("SOURCE.BIN")) fs::remove(source_path);
  }
}

// A source cut short after its bytes were taken for a copy still to be written out: the write
// fails, and the stream says the source was at fault, not the disk.
TEST_F(PosixHostTest, a_source_cut_short_under_a_copy_is_the_sources_failure) {
  write("SOURCE.BIN", std::string(100000, 'x'));
  for (bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "reserved" : "not reserved");
    std::unique_ptr<Host> host = make_posix_host();
    std::unique_ptr<Stream> source = host->open_file("C:\\SOURCE.BIN", "rb");
    std::unique_ptr<Stream> out = host->open_file("C:\\COPY.BIN", "wb");
    ASSERT_TRUE(source && out);
    ASSERT_EQ(0, out->set_buffer(32767));
    if (reserve) out->reserve(100000);
    ASSERT_EQ(20000, out->put_from(*source, 20000));
    fs::resize_file(at("SOURCE.BIN"), 5000);
    EXPECT_NE(0, out->close());
    EXPECT_TRUE(out->source_failed());
    write("SOURCE.BIN", std::string(100000, 'x'));
  }
}

// Where a write can still fail (here at the file size limit), a reservation changes nothing:
// the failure shows at the same byte as without one.
// Nor does copying the bytes from another file instead of putting them: the copy fails in the
// same piece as putting the pieces does.
TEST_F(PosixHostTest, a_reservation_never_moves_a_write_failure) {
  write("SOURCE.BIN", std::string(300000, 'x'));
  enum How { BYTES, PIECES, COPIES };
  auto first_failure = [&](bool reserve, How how) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit{100000, 100000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::unique_ptr<Host> host = make_posix_host();
      const std::string name = std::string("C:\\OUT") + (reserve ? "R" : "P") +
                               std::to_string(static_cast<int>(how)) + ".BIN";
      std::unique_ptr<Stream> out = host->open_file(name, "wbx");
      std::unique_ptr<Stream> source = host->open_file("C:\\SOURCE.BIN", "rb");
      if (!out || !source || out->set_buffer(32767) != 0) ::_exit(255);
      if (reserve) out->reserve(300000);
      const std::string piece(1000, 'x');
      for (int i = 0; i < 300000;) {
        long done = 1;
        if (how == BYTES) {
          done = out->put_byte('x') < 0 ? -1 : 1;
        } else if (how == PIECES) {
          const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
          done = out->put_bytes(bytes, piece.size()) < 0 ? -1 : 1000;
        } else {
          done = out->put_from(*source, 1000);
        }
        // Where the failed write was found; a full file is never blamed on the source.
        if (done <= 0) ::_exit(out->source_failed() ? 200 : i / 32767);
        i += static_cast<int>(done);
      }
      ::_exit(254);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "reserved" : "not reserved");
    EXPECT_EQ(4, first_failure(reserve, BYTES));  // the fourth buffer reaches past 100000 bytes
    EXPECT_EQ(3, first_failure(reserve, PIECES));  // the piece from 131000 on fills it
    EXPECT_EQ(3, first_failure(reserve, COPIES));
  }
}

// Interrupts ------------------------------------------------------------------------------

TEST_F(PosixHostTest, a_termination_signal_deletes_the_registered_temporaries) {
  make_dirs("c");
  map('C', "c");
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<Host> host = make_posix_host();
      // Registered and given up at the end, at the start and in the middle of the list.
      host->add_temporary_file("C:\\KEPT.TMP");
      host->add_temporary_file("C:\\JEX1.TMP");
      host->remove_temporary_file("C:\\KEPT.TMP");
      host->add_temporary_file("C:\\LAST.TMP");
      host->remove_temporary_file("C:\\LAST.TMP");
      host->add_temporary_file("C:\\MIDDLE.TMP");
      host->add_temporary_file("C:\\JEX2.TMP");
      host->remove_temporary_file("C:\\MIDDLE.TMP");
      std::unique_ptr<Stream> created = host->create_temporary_file("C:\\JEX3.TMP");
      for (const char* name : {"C:\\KEPT.TMP", "C:\\JEX1.TMP", "C:\\LAST.TMP",
                               "C:\\MIDDLE.TMP", "C:\\JEX2.TMP"}) {
        if (!host->open_file(name, "wbx")) ::_exit(2);
      }
      if (!created) ::_exit(2);
      // Right after an exclusive create the signals may still be held for a few milliseconds,
      // but never while the installer waits for a key.
      ::kill(::getpid(), signal_number);
      host->read_key();
      ::_exit(3);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(signal_number, WTERMSIG(status));
    for (const char* name : {"JEX1.TMP", "JEX2.TMP", "JEX3.TMP"}) {
      EXPECT_FALSE(exists(std::string("c/") + name)) << name;
    }
    for (const char* name : {"KEPT.TMP", "LAST.TMP", "MIDDLE.TMP"}) {
      EXPECT_TRUE(exists(std::string("c/") + name)) << name;
      fs::remove(at(std::string("c/") + name));
    }
  }
}

// The signals stay held a little after an exclusive create, so that the next one needs no
// system calls; a signal that came meanwhile is delivered by the next write once that time is
// up, and still finds the file registered.
TEST_F(PosixHostTest, a_signal_held_after_a_create_is_delivered_by_a_later_write) {
  make_dirs("c");
  map('C', "c");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<Host> host = make_posix_host();
    std::unique_ptr<Stream> created = host->create_temporary_file("C:\\JEX4.TMP");
    if (!created) ::_exit(2);
    ::kill(::getpid(), SIGTERM);
    ::usleep(50 * 1000);  // well past the hold
    created->put_byte('x');
    created->close();  // the write that lets the signal through
    ::_exit(3);        // not reached
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
  EXPECT_FALSE(exists("c/JEX4.TMP"));
}

TEST_F(PosixHostTest, a_termination_signal_gives_the_terminal_back) {
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(open_pty(master, slave));
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit no_core {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::dup2(slave, STDIN_FILENO);
      std::unique_ptr<Host> host = make_posix_host();
      host->read_key();  // raw, waiting for a key that never comes
      ::_exit(3);
    }
    struct termios mode;
    while (::tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ICANON) != 0) ::usleep(1000);
    ::kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(signal_number, WTERMSIG(status));
    ASSERT_EQ(0, ::tcgetattr(slave, &mode));
    EXPECT_EQ(static_cast<tcflag_t>(ICANON | ECHO), mode.c_lflag & (ICANON | ECHO));
  }
  ::close(slave);
  ::close(master);
}

// The program -----------------------------------------------------------------------------

struct ProgramResult {
  std::string output;
  int status;
};

ProgramResult run_jex(const std::string& directory, const std::string& arguments) {
  const std::string command = "cd '" + directory + "' && " JEX_BINARY " " + arguments +
                              " </dev/null 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ProgramResult result{"", -1};
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(PosixHostTest, the_program_runs_on_the_posix_host) {
  const std::string banner = "JEX(tm) 1.2 (\"jexy\") Zippy Software Installation\n\n";
  ProgramResult usage = run_jex(top_, "");
  EXPECT_EQ(0u, usage.output.find(banner + "Usage: JEX [d:][path]filename[.JEX]\n"));
  EXPECT_NE(std::string::npos, usage.output.find("JEX has finished."));
  EXPECT_EQ(2, usage.status);

  ProgramResult missing = run_jex(top_, "missing");
  EXPECT_EQ(0u, missing.output.find(banner + "Error opening input file MISSING.JEX\n"));
  EXPECT_EQ(3, missing.status);

  // "setup" is taken as SETUP.JEX and finds setup.jex.
  ArchiveBuilder archive;
  archive.format_version = 99;
  const std::vector<uint8_t> bytes = archive.bytes();
  write("setup.jex", std::string(bytes.begin(), bytes.end()));
  ProgramResult newer = run_jex(top_, "setup");
  EXPECT_NE(std::string::npos,
            newer.output.find("Installation of SETUP.JEX requires version 99 or higher"));
}

}  // namespace
}  // namespace jex
