// The kept directory listings: that a listing is kept and answers, that what it answers is what
// listing the directory afresh would answer, whoever changed the directory and however soon the
// lookup follows, and that the host as a whole looks names up the same with and without them.

#include "host/posix_listing.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/posix_features.h"
#include "host/posix_file.h"
#include "host/posix_host.h"
#include "host/posix_paths.h"
#include "tests/support/posix_fixture.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using posix::DirectoryListings;
using posix::ListingPolicy;

// Keeps every directory at its first listing.
constexpr ListingPolicy KEEP_AT_ONCE{true, 0, 0, 16};
constexpr ListingPolicy NEVER_KEEP{false, 0, 0, 16};
// Without change notices (JEX_PORTABLE) nothing is ever kept, and every answer must still be right.
constexpr bool KEEPS = JEX_HAVE_INOTIFY;

// That a kept listing gave at least so many answers; or, where none can be kept, none.
void expect_kept_answers(size_t answered, size_t at_least) {
  if (KEEPS) {
    EXPECT_GE(answered, at_least);
  } else {
    EXPECT_EQ(0u, answered);
  }
}

int open_directory(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// What a lookup found: the name, or "-" for none.
std::string find(DirectoryListings& listings, int dir_fd, const std::string& wanted) {
  std::string found;
  return listings.find(dir_fd, wanted, found) ? found : "-";
}

class posix_listing : public PosixFixture {
 protected:
  // Walks and opens as the host does, and keeps the listings where a test can look at them.
  struct Walker {
    posix::Paths paths;

    // The file's content, or "<error N>".
    std::string get(const std::string& path) {
      posix::PlacedName placed;
      int error = paths.place(path, placed);
      struct stat info;
      int fd = -1;
      if (error == 0) fd = posix::open_placed(placed, OpenMode::READ, info, error);
      if (fd < 0) return "<error " + std::to_string(error) + ">";
      std::string content;
      char buffer[256];
      ssize_t got;
      while ((got = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, got);
      ::close(fd);
      return content;
    }
    // An exclusive create, as the installer makes every file.
    bool make(const std::string& path, const std::string& content) {
      posix::PlacedName placed;
      if (paths.place(path, placed) != 0) return false;
      struct stat info;
      int error;
      const int fd = posix::open_placed(placed, OpenMode::EXCLUSIVE, info, error);
      if (fd < 0) return false;
      const bool written = ::write(fd, content.data(), content.size()) ==
                           static_cast<ssize_t>(content.size());
      return ::close(fd) == 0 && written;
    }
    bool rename(const std::string& from, const std::string& to) {
      posix::PlacedName source;
      posix::PlacedName target;
      return paths.place(from, source) == 0 && paths.place(to, target) == 0 &&
             ::renameat(source.directory.get(), source.name.c_str(), target.directory.get(),
                        target.name.c_str()) == 0;
    }
    bool remove(const std::string& path) {
      posix::PlacedName placed;
      return paths.place(path, placed) == 0 &&
             ::unlinkat(placed.directory.get(), placed.name.c_str(), 0) == 0;
    }
    size_t kept_answers() { return paths.listings().kept_answers(); }
  };

  Walker walker(ListingPolicy policy = KEEP_AT_ONCE) { return Walker{{top_, policy}}; }
  std::string error(int number) const { return "<error " + std::to_string(number) + ">"; }
};

TEST_F(posix_listing, a_listing_is_kept_once_it_has_cost_enough_and_then_answers) {
  make_dirs("d");
  write("d/Readme.txt", "");
  const int fd = open_directory(at("d"));
  ASSERT_GE(fd, 0);
  {
    DirectoryListings listings(NEVER_KEEP);
    for (int i = 0; i < 50; ++i) ASSERT_EQ("Readme.txt", find(listings, fd, "README.TXT"));
    EXPECT_EQ(0u, listings.kept_count());
    EXPECT_EQ(0u, listings.kept_answers());
  }
  if (!KEEPS) {
    DirectoryListings listings(KEEP_AT_ONCE);
    for (int i = 0; i < 50; ++i) ASSERT_EQ("Readme.txt", find(listings, fd, "README.TXT"));
    EXPECT_EQ(0u, listings.kept_count());
    ::close(fd);
    GTEST_SKIP() << "no change notices in this build: no listing is kept";
  }
  {
    DirectoryListings listings(KEEP_AT_ONCE);
    EXPECT_EQ("Readme.txt", find(listings, fd, "README.TXT"));
    EXPECT_EQ(1u, listings.kept_count());
    EXPECT_EQ(0u, listings.kept_answers());  // the first lookup read the directory
    EXPECT_EQ("Readme.txt", find(listings, fd, "readme.TXT"));
    EXPECT_EQ("-", find(listings, fd, "README.TX"));
    EXPECT_EQ(2u, listings.kept_answers());
  }
  {
    // One entry and a listing's own cost of 16 a time: kept at the third lookup.
    DirectoryListings listings(ListingPolicy{true, 34, 34, 16});
    for (size_t lookup = 1; lookup <= 4; ++lookup) {
      SCOPED_TRACE(lookup);
      EXPECT_EQ("Readme.txt", find(listings, fd, "README.TXT"));
      EXPECT_EQ(lookup >= 3 ? 1u : 0u, listings.kept_count());
      EXPECT_EQ(lookup >= 4 ? 1u : 0u, listings.kept_answers());
    }
  }
  ::close(fd);
}

// The host as it runs keeps no listing for an installation of a few files, keeps one once new
// files go on coming, and forgets it when released (before the process ends): the lookups after
// that list the directory afresh, and still see every name, whoever made it.
TEST_F(posix_listing, the_host_keeps_a_listing_for_many_files_until_it_releases_it) {
  make_dirs("d");
  Walker host = walker(ListingPolicy{});
  int made = 0;
  for (; made < 10; ++made) {
    ASSERT_TRUE(host.make("C:\\D\\F" + std::to_string(made) + ".DAT", ""));
  }
  EXPECT_EQ(0u, host.paths.listings().kept_count());
  for (; made < 60; ++made) {
    ASSERT_TRUE(host.make("C:\\D\\F" + std::to_string(made) + ".DAT", ""));
  }
  EXPECT_EQ(KEEPS ? 1u : 0u, host.paths.listings().kept_count());
  expect_kept_answers(host.kept_answers(), 20);
  host.paths.listings().release();
  EXPECT_EQ(0u, host.paths.listings().kept_count());
  write("d/Late.txt", "made while nothing watched");
  EXPECT_EQ("made while nothing watched", host.get("C:\\D\\LATE.TXT"));
  EXPECT_FALSE(host.make("C:\\D\\f3.dat", "again"));  // F3.DAT is there
  ASSERT_TRUE(host.make("C:\\D\\NEW.DAT", "new"));
  EXPECT_EQ("new", read("d/NEW.DAT"));
}

// A listing answers for the directory asked about, not for its path: a directory moved away is
// forgotten, and the one in its place gets a listing of its own.
TEST_F(posix_listing, a_listing_answers_only_for_its_own_directory) {
  make_dirs("d");
  make_dirs("e");
  write("d/One.txt", "");
  write("e/Two.txt", "");
  DirectoryListings listings(KEEP_AT_ONCE);
  const int d = open_directory(at("d"));
  const int e = open_directory(at("e"));
  EXPECT_EQ("One.txt", find(listings, d, "ONE.TXT"));
  EXPECT_EQ("Two.txt", find(listings, e, "TWO.TXT"));
  EXPECT_EQ("-", find(listings, d, "TWO.TXT"));
  EXPECT_EQ("-", find(listings, e, "ONE.TXT"));
  EXPECT_EQ(KEEPS ? 2u : 0u, listings.kept_count());
  expect_kept_answers(listings.kept_answers(), 2);
  fs::rename(at("d"), at("moved"));
  fs::rename(at("e"), at("d"));
  write("moved/Three.txt", "");  // the kept listing of the moved directory is not trusted
  EXPECT_EQ("Three.txt", find(listings, d, "THREE.TXT"));
  EXPECT_EQ("Two.txt", find(listings, e, "two.txt"));
  ::close(d);
  ::close(e);
}

// The host keeps the listing of a directory that it has looked in (as installing many files
// does); whatever changes the directory behind its back must show in the very next lookup,
// however soon it comes.
TEST_F(posix_listing, case_lookups_see_every_change_made_from_outside) {
  make_dirs("d");
  Walker host = walker();
  ASSERT_TRUE(host.make("C:\\D\\NEW.TXT", "ours"));
  EXPECT_EQ("ours", host.get("C:\\D\\new.txt"));

  write("d/readme.txt", "outside");
  EXPECT_EQ("outside", host.get("C:\\D\\README.TXT"));
  fs::rename(at("d/readme.txt"), at("d/ReadMe.Txt"));
  EXPECT_EQ("outside", host.get("C:\\D\\README.TXT"));
  write("d/README.txt", "second");  // two names fold alike: the first in byte order wins
  EXPECT_EQ("second", host.get("C:\\D\\readme.TXT"));
  fs::remove(at("d/README.txt"));
  fs::remove(at("d/ReadMe.Txt"));
  EXPECT_EQ(error(ENOENT), host.get("C:\\D\\README.TXT"));
  ASSERT_TRUE(host.make("C:\\D\\README.TXT", "made"));
  EXPECT_EQ("made", read("d/README.TXT"));
  const size_t answered = host.kept_answers();
  expect_kept_answers(answered, 1);

  // A directory moved in from elsewhere, and many new files, one after another, each seen by
  // the next lookup.
  make_dirs("x/inner");
  write("x/inner/deep.txt", "moved");
  fs::rename(at("x/inner"), at("d/Inner"));
  EXPECT_EQ("moved", host.get("C:\\D\\INNER\\DEEP.TXT"));
  for (int i = 0; i < 50; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write("d/" + name, name);
    ASSERT_EQ(name, host.get("C:\\D\\F" + std::to_string(i) + ".TXT"));
  }
  expect_kept_answers(host.kept_answers(), answered + 50);
}

// Another directory in the place of one the host has looked in, or of its parent, or of the
// drive's directory: the host goes on looking in the directory it found first, which it holds,
// and a directory it has not found yet is looked for afresh.
TEST_F(posix_listing, a_directory_replaced_from_outside_stays_the_one_first_found) {
  make_dirs("t/c/d");
  write("t/c/d/readme.txt", "first");
  map('C', "t/c");
  Walker host = walker();
  EXPECT_EQ("first", host.get("C:\\D\\README.TXT"));
  fs::rename(at("t/c/d"), at("t/c/old"));
  make_dirs("t/c/d");
  write("t/c/d/other.txt", "new directory");
  EXPECT_EQ(error(ENOENT), host.get("C:\\D\\OTHER.TXT"));
  EXPECT_EQ("first", host.get("C:\\D\\readme.txt"));
  write("t/c/old/later.txt", "later");  // names that come later in the held one are found
  EXPECT_EQ("later", host.get("C:\\D\\LATER.TXT"));

  fs::rename(at("t/c"), at("t/c-old"));
  make_dirs("t/c/E");
  write("t/c/E/x.txt", "new drive directory");
  EXPECT_EQ(error(ENOENT), host.get("C:\\E\\X.TXT"));  // walked from the held drive directory
  make_dirs("t/c-old/E");
  write("t/c-old/E/x.txt", "held drive directory");
  EXPECT_EQ("held drive directory", host.get("C:\\E\\X.TXT"));
}

// Below a directory found under its exact name, a kept listing answers for the names in it: it
// must answer as the file system would, exact names first.
TEST_F(posix_listing, a_kept_listing_answers_as_the_directory_would) {
  make_dirs("APP");
  Walker host = walker();
  EXPECT_EQ(error(ENOENT), host.get("C:\\APP\\README.TXT"));
  write("APP/README.TXT", "exact");
  write("APP/readme.txt", "lower");
  write("APP/ReadMe.txt", "mixed");
  EXPECT_EQ("exact", host.get("C:\\APP\\README.TXT"));
  EXPECT_EQ("lower", host.get("C:\\APP\\readme.txt"));
  EXPECT_EQ("exact", host.get("C:\\APP\\Readme.Txt"));  // the first in byte order
  fs::remove(at("APP/README.TXT"));
  EXPECT_EQ("mixed", host.get("C:\\APP\\README.TXT"));
  // A name in code page 437 is found by its UTF-8 name, then by its bytes as given.
  write("APP/\xc3\xa9T.TXT", "utf-8");
  write("APP/\x82X.TXT", "raw");
  EXPECT_EQ("utf-8", host.get("C:\\APP\\\x82t.TXT"));
  EXPECT_EQ("raw", host.get("C:\\APP\\\x82X.TXT"));
  // A new file is made under its own name, beside a name that differs only in case it is not.
  ASSERT_TRUE(host.make("C:\\APP\\NEW.TXT", "new"));
  EXPECT_FALSE(host.make("C:\\APP\\new.txt", "again"));  // it is there, in any case
  EXPECT_EQ("new", read("APP/NEW.TXT"));
  expect_kept_answers(host.kept_answers(), 4);
}

TEST_F(posix_listing, names_kept_for_lookups_follow_every_change_to_the_directory) {
  make_dirs("App");
  Walker host = walker();
  EXPECT_EQ(error(ENOENT), host.get("C:\\APP\\ONE.TXT"));  // the names are read now
  // The host's own changes: a new file, a rename, a deletion.
  ASSERT_TRUE(host.make("C:\\APP\\Two.txt", "two"));
  EXPECT_EQ("two", host.get("C:\\APP\\TWO.TXT"));
  ASSERT_TRUE(host.rename("C:\\APP\\TWO.TXT", "C:\\APP\\Three.txt"));
  EXPECT_EQ(error(ENOENT), host.get("C:\\APP\\TWO.TXT"));
  EXPECT_EQ("two", host.get("C:\\APP\\THREE.TXT"));
  // Someone else's change between two of the host's own is not hidden by them.
  write("App/one.txt", "one");
  ASSERT_TRUE(host.remove("C:\\APP\\THREE.TXT"));
  EXPECT_EQ("one", host.get("C:\\APP\\ONE.TXT"));
  EXPECT_EQ(error(ENOENT), host.get("C:\\APP\\THREE.TXT"));
  // A file made by someone else after the last lookup is found too.
  write("App/four.txt", "four");
  EXPECT_EQ("four", host.get("C:\\APP\\FOUR.TXT"));
  expect_kept_answers(host.kept_answers(), 6);
}

// A plan probes every entry's path before its directory is made: whatever another process makes,
// renames or replaces between two probes must show in the next.
TEST_F(posix_listing, probes_of_a_missing_directory_see_every_change_made_between_them) {
  make_dirs("t/c");
  write("t/c/other.txt", "");
  map('C', "t/c");
  Walker host = walker();
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(error(ENOENT), host.get("C:\\NEW\\F" + std::to_string(i) + ".TXT"));
  }
  make_dirs("t/c/new");
  write("t/c/new/f.txt", "made outside");
  EXPECT_EQ("made outside", host.get("C:\\NEW\\F.TXT"));
  // Found now, it is held: moved away, it is still the one looked in.
  fs::rename(at("t/c/new"), at("t/c/gone"));
  EXPECT_EQ("made outside", host.get("C:\\NEW\\F.TXT"));
  EXPECT_FALSE(host.make("C:\\NEW\\F.TXT", "x"));  // it is there
  EXPECT_FALSE(exists("t/c/NEW") || exists("t/c/new"));
  write("t/c/Other", "a file in the way");
  EXPECT_EQ(error(ENOTDIR), host.get("C:\\OTHER\\F.TXT"));
  // Directories made one after another, each seen by the next probe.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "d" + std::to_string(i);
    make_dirs("t/c/" + name);
    write("t/c/" + name + "/f.txt", name);
    ASSERT_EQ(name, host.get("C:\\D" + std::to_string(i) + "\\F.TXT"));
  }
  expect_kept_answers(host.kept_answers(), 29);
}

// The names a kept listing holds, against a plain sorted set, as they grow to hundreds and
// shrink again: the table is made anew many times over, with names removed in every run of
// names that differ only in case.
TEST(posix_folded_names, answer_as_a_plain_set_of_names_through_growth_and_removal) {
  std::vector<std::string> pool;
  for (int i = 0; i < 300; ++i) {
    const std::string base = (i % 7 == 0 ? "\xc3\xa9" : "") + std::string("f") +
                             std::to_string(i) + ".txt";
    std::string upper = base;
    for (char& c : upper) c = posix::upper_az(c);
    std::string mixed = base;
    mixed[0] = posix::upper_az(mixed[0]);
    for (const std::string& name : {base, upper, mixed}) pool.push_back(name);
  }
  std::mt19937 random(24);
  std::set<std::string> model;
  posix::FoldedNames names;
  auto check = [&](const std::string& query) {
    SCOPED_TRACE(query);
    EXPECT_EQ(model.count(query) != 0, names.has(query));
    std::string expected;
    for (const std::string& name : model) {
      if (posix::equal_ignoring_az_case(name, query)) {
        expected = name;  // the first in byte order
        break;
      }
    }
    std::string found = "-";
    bool exact = true;
    EXPECT_EQ(!expected.empty(), names.first(query, found, exact));
    EXPECT_EQ(expected.empty() ? "-" : expected, found);
    EXPECT_EQ(model.count(query) != 0, exact);
  };
  for (int step = 0; step < 12000; ++step) {
    const std::string& name = pool[random() % pool.size()];
    const int adding = step < 6000 ? 75 : 25;  // percent: up to most of the pool, then down
    if (static_cast<int>(random() % 100) < adding) {
      ASSERT_TRUE(names.add(name));
      model.insert(name);
    } else {
      names.remove(name);
      model.erase(name);
    }
    ASSERT_EQ(model.size(), names.size());
    check(pool[random() % pool.size()]);
    check("f" + std::to_string(random() % 400) + ".TXT");  // some never in the pool
    if (testing::Test::HasFailure()) FAIL() << "step " << step;
  }
  for (const std::string& name : pool) check(name);
}

// Random changes to one directory, made by this process and by another, against a lookup that
// keeps listings and one that lists the directory afresh each time: every answer must agree.
TEST_F(posix_listing, kept_and_fresh_listings_agree_through_random_changes) {
  const std::vector<std::string> BASES = {"readme.txt", "a", "setup.exe", "x1", "\xc3\xa9t\xc3\xa9"};
  // The spellings of a name that fold alike.
  auto spellings = [](const std::string& base) {
    std::vector<std::string> out = {base, base, base};
    for (char& c : out[1]) c = posix::upper_az(c);
    if (!out[2].empty()) out[2][0] = posix::upper_az(out[2][0]);
    std::string alternating = base;
    for (size_t i = 0; i < alternating.size(); i += 2) alternating[i] = posix::upper_az(alternating[i]);
    out.push_back(alternating);
    return out;
  };
  std::vector<std::string> names;  // every spelling a step may create
  for (const std::string& base : BASES) {
    for (const std::string& spelling : spellings(base)) names.push_back(spelling);
  }
  std::vector<std::string> queries = names;
  for (const char* missing : {"readme.tx", "readme.txt.", "b", "setup", "\xc3\x89T\xc3\x89"}) {
    queries.push_back(missing);
  }
  // More directories than are ever kept at once, so that listings are also dropped and kept
  // again; a rename may move a name from one to another.
  constexpr int DIRECTORIES = 6;
  auto directory = [&](int index) { return at("p/d" + std::to_string(index)); };
  for (int i = 0; i < DIRECTORIES; ++i) make_dirs("p/d" + std::to_string(i));
  make_dirs("p/spare");
  write("p/spare/A", "");

  std::mt19937 random(14);
  DirectoryListings kept(KEEP_AT_ONCE);
  DirectoryListings fresh(NEVER_KEEP);
  size_t children = 0;
  size_t lookups = 0;
  for (int step = 0; step < 400; ++step) {
    const int here = static_cast<int>(random() % DIRECTORIES);
    const int there = random() % 4 == 0 ? static_cast<int>(random() % DIRECTORIES) : here;
    const std::string d = directory(here);
    const std::string name = d + "/" + names[random() % names.size()];
    const std::string other = directory(there) + "/" + names[random() % names.size()];
    const int op = static_cast<int>(random() % 100);
    auto change = [&] {
      // Failures (a name already there, or not there) are part of the sequence.
      if (op < 35) {
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      } else if (op < 40) {
        ::mkdir(name.c_str(), 0755);
      } else if (op < 60) {
        if (::unlink(name.c_str()) != 0) ::rmdir(name.c_str());
      } else if (op < 80) {
        ::rename(name.c_str(), other.c_str());
      } else if (op < 97) {
        // The same name in another case.
        std::string upper = name;
        for (size_t i = d.size(); i < upper.size(); ++i) upper[i] = posix::upper_az(upper[i]);
        ::rename(name.c_str(), upper == name ? other.c_str() : upper.c_str());
      } else {
        // Another directory in its place.
        ::rename(d.c_str(), at("p/tmp").c_str());
        ::rename(at("p/spare").c_str(), d.c_str());
        ::rename(at("p/tmp").c_str(), at("p/spare").c_str());
      }
      return 0;
    };
    if (random() % 3 != 0) {
      change();
    } else {
      ASSERT_EQ(0, run_in_child(change));
      ++children;
    }
    for (int asked : {here, there}) {
      if (asked == there && there == here) break;
      const int fd = open_directory(directory(asked));
      ASSERT_GE(fd, 0);
      for (const std::string& query : queries) {
        SCOPED_TRACE(testing::Message() << "step " << step << ", op " << op << ", directory "
                                        << asked << ", " << query);
        ASSERT_EQ(find(fresh, fd, query), find(kept, fd, query));
        ++lookups;
      }
      ::close(fd);
    }
  }
  EXPECT_GT(children, 80u);
  // The keeping one answered from its listing, or the test would prove nothing.
  expect_kept_answers(kept.kept_answers(), lookups / 4);
  EXPECT_EQ(0u, fresh.kept_answers());
}

// The whole host with and without kept listings, and with the default policy, through random
// installs, renames and deletions of its own and changes by another process: every lookup, its
// result and its error, agree with a host made afresh for the lookup.
TEST_F(posix_listing, the_host_looks_names_up_alike_with_and_without_kept_listings) {
  make_dirs("c/App/Sub");
  map('C', "c");
  PosixHostOptions none;
  none.listings = NEVER_KEEP;
  PosixHostOptions eager;
  eager.listings = KEEP_AT_ONCE;
  std::unique_ptr<Host> hosts[] = {make_posix_host(), make_posix_host(eager),
                                   make_posix_host(none)};
  const std::vector<std::string> NAMES = {"README.TXT", "readme.txt", "ReadMe.Txt", "A.BAT",
                                          "a.bat", "SUB", "sub", "F.TXT"};
  std::mt19937 random(1414);
  size_t found = 0;
  for (int step = 0; step < 200; ++step) {
    const std::string name = NAMES[random() % NAMES.size()];
    const std::string other = NAMES[random() % NAMES.size()];
    const std::string dir = random() % 3 == 0 ? "App/Sub" : "App";
    const std::string dos_dir = dir == "App" ? "C:\\APP\\" : "C:\\app\\SUB\\";
    Host& own = *hosts[random() % 3];
    const int op = static_cast<int>(random() % 6);
    // The hosts hold the directories they have found, where a host made afresh looks for them
    // again: no change is made to the subdirectory's name or beside it under another case.
    const auto names_sub = [](const std::string& n) { return n == "SUB" || n == "sub"; };
    if (dir == "App" && (names_sub(name) || names_sub(other))) continue;
    if (op == 0) {
      put(own, dos_dir + name, std::to_string(step), "wbx");
    } else if (op == 1) {
      own.rename_file(dos_dir + name, dos_dir + other);
    } else if (op == 2) {
      own.delete_file(dos_dir + name);
    } else {
      ASSERT_EQ(0, run_in_child([&] {
        const std::string path = at("c/" + dir + "/" + name);
        const std::string to = at("c/" + dir + "/" + other);
        if (op == 3) std::ofstream(path) << "child " << step;
        if (op == 4) ::rename(path.c_str(), to.c_str());
        if (op == 5) ::unlink(path.c_str());
        return 0;
      }));
    }
    std::unique_ptr<Host> reference = make_posix_host(none);
    for (const std::string& query : NAMES) {
      for (const std::string& path : {"C:\\APP\\" + query, "C:\\App\\sub\\" + query}) {
        SCOPED_TRACE(testing::Message() << "step " << step << ", " << path);
        const std::string expected = get(*reference, path);
        const int expected_error = reference->last_error();
        if (expected != "<no file>") ++found;
        for (std::unique_ptr<Host>& host : hosts) {
          host->set_last_error(0);
          ASSERT_EQ(expected, get(*host, path));
          if (expected == "<no file>") {
            ASSERT_EQ(expected_error, host->last_error());
          }
        }
      }
    }
  }
  EXPECT_GT(found, 200u);  // the lookups found files, not only misses
}

}  // namespace
}  // namespace jex
