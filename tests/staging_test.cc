// New stored files written while they are checked, in whole runs on the test host: archives
// made by the packer's library with the integrity block (hashed by pieces). A sound archive
// installs as it always did and prints what an archive without the block prints; a damaged one
// leaves the target as it was, whether the damage is in a file being staged or in an entry
// checked before the probe; each new file's bytes are read from the archive once.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "control/run.h"
#include "pack/jexpack_build.h"
#include "tests/support/archive_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

std::string noise(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(generator());
  return text;
}

std::string program_text() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i * 37 % 101) + "\n";
  return text;
}

// In archive order: two new stored files around a replaced stored one and a new compressed one.
// NEW1.BIN spans four pieces, and is flagged to run with a stamp of its own.
const std::string NEW1 = noise(200000, 1);
const std::string NEW2 = noise(70000, 2);
const std::string OLD_TEXT = "the old text";
const std::string TEXT = "The new text.\r\n";
const char* const NAMES[] = {"NEW1.BIN", "OLD.TXT", "PROG.DAT", "NEW2.BIN"};
constexpr DosStamp NEW1_STAMP{0x6000, 0x2A21};

std::vector<uint8_t> pack_mix(bool integrity) {
  TempDir dir;
  PackRecipe recipe;
  recipe.title = "STAGING";
  recipe.default_dir = "\\APP\\";
  recipe.stamp = DosStamp{0x53C0, 0x18CF};
  const std::string texts[] = {NEW1, TEXT, program_text(), NEW2};
  for (int i = 0; i < 4; ++i) {
    EntryRecipe entry;
    entry.source = dir.write(std::string("f") + std::to_string(i), texts[i]);
    entry.name = NAMES[i];
    entry.compression = i == 2 ? Compression::COMPRESSED : Compression::STORED;
    entry.mode = MODE_REPLACE;
    recipe.entries.push_back(entry);
  }
  recipe.entries[0].run = true;
  recipe.entries[0].stamp = NEW1_STAMP;
  PackOptions options;
  options.integrity = integrity;
  return pack_to_memory(recipe, options);
}

const std::map<std::string, std::string> OLD_FILES = {{"OLD.TXT", OLD_TEXT}};
const std::map<std::string, std::string> NEW_FILES = {
    {"NEW1.BIN", NEW1}, {"OLD.TXT", TEXT}, {"PROG.DAT", program_text()}, {"NEW2.BIN", NEW2}};

struct Outcome {
  int status = 0;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> files;  // in C:\APP
  bool target_exists = false;
  bool temporaries_left = false;
  bool created_in_target = false;  // a file made in C:\APP, the probe included
  uint64_t archive_bytes_read = 0;
};

// A test host that counts the files the run creates.
class WatchedHost : public TestHost {
 public:
  std::unique_ptr<FileHandle> create_temporary(const std::string& path) override {
    ++created;
    return TestHost::create_temporary(path);
  }
  int created = 0;
};

// Installs into C:\APP, which holds OLD.TXT when target_there, and is missing otherwise (the
// archive's own directory, made without a question).
Outcome install(const std::vector<uint8_t>& archive, bool target_there = true,
                WatchedHost&& host = WatchedHost()) {
  host.comspec_set = true;
  host.add_file("C:\\SETUP.JEX", archive);
  if (target_there) host.add_file("C:\\APP\\OLD.TXT", OLD_TEXT);
  host.type("Y");
  Outcome outcome;
  outcome.status = run_program(host, {"jex", "SETUP"});
  outcome.output = host.output;
  outcome.errors = host.errors;
  for (const auto& [key, file] : host.files) {
    if (key.rfind("C:\\APP\\", 0) == 0) {
      outcome.files[key.substr(7)] = std::string(file.data.begin(), file.data.end());
    }
  }
  outcome.target_exists = host.dirs.count("C:\\APP") != 0;
  outcome.temporaries_left = !host.temporaries().empty();
  outcome.created_in_target = host.created > 0;
  outcome.archive_bytes_read = host.bytes_read["C:\\SETUP.JEX"] + host.bytes_read_at;
  return outcome;
}

TEST(staging, a_sound_archive_installs_every_byte_and_says_what_it_says_without_the_block) {
  const std::vector<uint8_t> with_block = pack_mix(true);
  const std::vector<uint8_t> bare = pack_mix(false);
  for (const bool target_there : {true, false}) {
    SCOPED_TRACE(target_there ? "into a directory there" : "into a directory made");
    const Outcome checked = install(with_block, target_there);
    const Outcome plain = install(bare, target_there);
    EXPECT_EQ(0, checked.status) << checked.output;
    EXPECT_EQ(NEW_FILES, checked.files);
    EXPECT_EQ(plain.output, checked.output);
    EXPECT_EQ(plain.errors, checked.errors);
    EXPECT_FALSE(checked.temporaries_left);
    // The new stored files are read once, where the check before writing read them once more:
    // beside what the run without the block reads, the block, the entries checked before the
    // probe and a buffer's worth ahead are far fewer bytes than NEW1.BIN read a second time.
    EXPECT_LT(checked.archive_bytes_read, plain.archive_bytes_read + NEW1.size())
        << "each new file's bytes are read once";
  }
}

TEST(staging, staged_files_get_their_stamps_and_run_flag) {
  const std::vector<uint8_t> with_block = pack_mix(true);
  TestHost host;
  host.comspec_set = true;
  host.add_file("C:\\SETUP.JEX", with_block);
  host.add_dir("C:\\APP");
  host.type("Y");
  EXPECT_EQ(0, run_program(host, {"jex", "SETUP"})) << host.output;
  const TestFile& runnable = host.file("C:\\APP\\NEW1.BIN");
  EXPECT_EQ(NEW1_STAMP.time, runnable.stamp.time);
  EXPECT_EQ(NEW1_STAMP.date, runnable.stamp.date);
  EXPECT_TRUE(runnable.runnable);
  EXPECT_EQ(std::vector<std::string>{"C:\\APP\\NEW1.BIN"}, host.commands_run);
  EXPECT_EQ(0x53C0, host.file("C:\\APP\\NEW2.BIN").stamp.time);
  EXPECT_FALSE(host.file("C:\\APP\\NEW2.BIN").runnable);

  // A stamp that cannot be set is said on the staged file's own line, as without the block.
  WatchedHost failing;
  failing.fail_set_time = true;
  WatchedHost failing_bare;
  failing_bare.fail_set_time = true;
  const Outcome checked = install(with_block, true, std::move(failing));
  const Outcome plain = install(pack_mix(false), true, std::move(failing_bare));
  EXPECT_EQ(EXIT_ENTRY_FAILED, checked.status);
  EXPECT_NE(std::string::npos,
            checked.output.find("Unable to set date and time for file C:\\APP\\NEW2.BIN\n"))
      << checked.output;
  EXPECT_EQ(plain.output, checked.output);
  EXPECT_EQ(plain.errors, checked.errors);
  EXPECT_EQ(NEW_FILES, checked.files);
}

// A flipped byte in each entry: in a file being staged (the first entry and the last), the
// files staged before it are deleted and a directory the run made is removed; in an entry
// checked before the probe, nothing in the target is even opened. Either way the target is as
// it was, with one line naming the entry, and status 3.
TEST(staging, a_damaged_entry_leaves_the_target_as_it_was) {
  const std::vector<uint8_t> archive = pack_mix(true);
  const ReadArchive read = read_archive_bytes(archive);
  ASSERT_EQ(4u, read.entries.size());
  for (size_t hit = 0; hit < 4; ++hit) {
    for (const bool target_there : {true, false}) {
      SCOPED_TRACE(std::string(NAMES[hit]) + (target_there ? ", directory there" : ", made"));
      std::vector<uint8_t> damaged = archive;
      const auto& entry = read.entries[hit];
      damaged[entry.data_offset + entry.stored_size - 1] ^= 0x01;
      const Outcome outcome = install(damaged, target_there);
      EXPECT_EQ(EXIT_ARCHIVE, outcome.status);
      EXPECT_NE(std::string::npos,
                outcome.output.find("Archive SETUP.JEX is damaged: the data of entry " +
                                    std::string(NAMES[hit]) + " do not match its hash\n"))
          << outcome.output;
      EXPECT_EQ("jex: SETUP.JEX: damaged: the data of entry " + std::string(NAMES[hit]) +
                    " do not match its hash; nothing installed\n",
                outcome.errors);
      EXPECT_EQ(std::string::npos, outcome.output.find("Creating")) << outcome.output;
      const std::map<std::string, std::string> none;
      EXPECT_EQ(target_there ? OLD_FILES : none, outcome.files);
      EXPECT_EQ(target_there, outcome.target_exists);
      EXPECT_FALSE(outcome.temporaries_left);
      const bool checked_first = hit == 2 || (hit == 1 && target_there);
      if (checked_first) {
        EXPECT_FALSE(outcome.created_in_target) << "not even the probe";
      }
    }
  }
}

// --parents: every level the run made goes again, the deepest first; a level that was there
// stays.
TEST(staging, a_damaged_archive_removes_every_level_the_run_made) {
  std::vector<uint8_t> archive = pack_mix(true);
  const ReadArchive read = read_archive_bytes(archive);
  archive[read.entries[3].data_offset + 9] ^= 0x04;
  TestHost host;
  host.add_file("C:\\SETUP.JEX", archive);
  host.add_dir("C:\\TOP");
  host.type("Y");
  EXPECT_EQ(EXIT_ARCHIVE, run_program(host, {"jex", "--parents", "--yes",
                                             "--target=C:\\TOP\\NEW\\APP\\", "SETUP"}))
      << host.output;
  EXPECT_EQ(std::set<std::string>{"C:\\TOP"}, host.dirs);
  EXPECT_EQ(1u, host.files.size()) << "the archive alone";
  EXPECT_TRUE(host.temporaries().empty());
}

// A directory that the user fills meanwhile is not removed; a staged file that cannot be
// deleted is named, as any temporary is.
TEST(staging, what_a_damaged_archive_cannot_take_back_is_said_and_kept) {
  std::vector<uint8_t> archive = pack_mix(true);
  const ReadArchive read = read_archive_bytes(archive);
  archive[read.entries[3].data_offset] ^= 0x01;
  WatchedHost host;
  host.fail_delete.insert("C:\\APP\\NEW1.BIN");
  const Outcome outcome = install(archive, false, std::move(host));
  EXPECT_EQ(EXIT_ARCHIVE, outcome.status);
  EXPECT_NE(std::string::npos,
            outcome.output.find("Unable to delete temporary file C:\\APP\\NEW1.BIN\n"
                                "Archive SETUP.JEX is damaged: the data of entry NEW2.BIN"))
      << outcome.output;
  EXPECT_TRUE(outcome.target_exists);
  EXPECT_EQ(1u, outcome.files.size());
  EXPECT_FALSE(outcome.temporaries_left);
}

// A writer that changes the archive once the run has begun to write (as the probe is made, or
// as the first new file is): a new file's bytes are hashed as they are written, so the changed
// byte is never installed. Read before the change, the entry installs as it was packed; after
// it, the archive is refused as damaged and the target is as it was.
TEST(staging, a_byte_changed_as_the_run_writes_is_never_installed) {
  class ChangingHost : public WatchedHost {
   public:
    std::unique_ptr<FileHandle> create_temporary(const std::string& path) override {
      if (created == when) files[key("C:\\SETUP.JEX")].data[at] ^= 0x40;
      return WatchedHost::create_temporary(path);
    }
    int when = 0;
    uint64_t at = 0;
  };
  const std::vector<uint8_t> archive = pack_mix(true);
  const ReadArchive read = read_archive_bytes(archive);
  for (const int when : {0, 1}) {  // the probe, NEW1.BIN
    SCOPED_TRACE(when == 0 ? "as the probe is made" : "as the first new file is made");
    ChangingHost host;
    host.when = when;
    host.at = read.entries[3].data_offset + 60000;
    const Outcome outcome = install(archive, true, std::move(host));
    if (outcome.status == 0) {
      EXPECT_EQ(NEW_FILES, outcome.files);
    } else {
      EXPECT_EQ(EXIT_ARCHIVE, outcome.status) << outcome.output;
      EXPECT_NE(std::string::npos, outcome.output.find("the data of entry NEW2.BIN do not match"))
          << outcome.output;
      EXPECT_EQ(OLD_FILES, outcome.files);
    }
    EXPECT_FALSE(outcome.temporaries_left);
  }
}

// A file that appears at a new file's name after the plan is not staged over: the entry is
// written as any other, replacing it through a temporary, and its bytes are still checked first.
TEST(staging, a_file_that_appears_after_the_plan_is_replaced_as_before) {
  class AppearingHost : public WatchedHost {
   public:
    std::unique_ptr<FileHandle> create_temporary(const std::string& path) override {
      if (!appeared && key(path) == "C:\\APP\\NEW2.BIN") {
        add_file(path, "appeared meanwhile");
        appeared = true;
      }
      return WatchedHost::create_temporary(path);
    }
    bool appeared = false;
  };
  const Outcome checked = install(pack_mix(true), true, AppearingHost());
  const Outcome plain = install(pack_mix(false), true, AppearingHost());
  EXPECT_EQ(0, checked.status) << checked.output;
  EXPECT_EQ(NEW_FILES, checked.files);
  EXPECT_EQ(plain.output, checked.output);
  EXPECT_FALSE(checked.temporaries_left);
  // Damaged, it is refused all the same, and the file that appeared stays.
  std::vector<uint8_t> damaged = pack_mix(true);
  const ReadArchive read = read_archive_bytes(damaged);
  damaged[read.entries[3].data_offset + 5] ^= 0x10;
  const Outcome refused = install(damaged, true, AppearingHost());
  EXPECT_EQ(EXIT_ARCHIVE, refused.status) << refused.output;
  EXPECT_EQ((std::map<std::string, std::string>{{"NEW2.BIN", "appeared meanwhile"},
                                                {"OLD.TXT", OLD_TEXT}}),
            refused.files);
}

// A write that fails while a file is staged ends the run as a failed write always has, the
// console naming the file, and no file staged is left.
TEST(staging, a_failed_write_while_staging_names_the_file_and_leaves_none) {
  WatchedHost host;
  host.disk_bytes_left = static_cast<int64_t>(NEW1.size() + 1000);
  const Outcome outcome = install(pack_mix(true), true, std::move(host));
  EXPECT_EQ(EXIT_FATAL, outcome.status);
  const std::string said = "Creating NEW2.BIN" + std::string(30 - 8, ' ') +
                           "      \nError writing output file - disk full?\n";
  ASSERT_GE(outcome.output.size(), said.size());
  EXPECT_EQ(said, outcome.output.substr(outcome.output.size() - said.size())) << outcome.output;
  EXPECT_EQ(OLD_FILES, outcome.files);
  EXPECT_FALSE(outcome.temporaries_left);
}

}  // namespace
}  // namespace jex
