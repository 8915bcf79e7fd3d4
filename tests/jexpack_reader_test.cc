// jexpack list and test read archives with the installer's own reader: every archive that jex
// refuses fails `jexpack test`, and the listing says what the reader found, whatever the file.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "archive/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/literal_stream.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// Runs a shell command in dir, with $JEXPACK the program under test.
ShellRun shell(const TempDir& dir, const std::string& command) {
  // Both output streams are captured apart here, as nothing merges them, so a test can match
  // list.out and print list.err. The assignment comes before the command in the same shell, so
  // $JEXPACK also expands inside a pipeline.
  return run_shell(dir.path(), "export JEXPACK='" + std::string(JEXPACK_BINARY) + "' && " + command);
}

// The base archive for nearly every test below, built anew on each call so that a case can change
// its copy freely. Its data is 9 + 500 bytes and the data area ends at byte 586. The offsets 200
// and 586 and the expected "84 bytes" rest on that length, so a change to it must be carried over
// to them.
ArchiveBuilder sound() {
  ArchiveBuilder archive;
  archive.title = "SOUND";
  archive.default_dir = "\\SOUND\\";
  archive.add_stored("README.TXT", "read me\r\n");
  archive.add_stored("DATA.BIN", std::string(500, 'd'));
  return archive;
}

// Runs jex inside the test process on a simulated host whose drive C holds the archive, and
// returns its exit status: 3 for a refused archive, 0 for a good one. The argument SETUP finds
// SETUP.JEX without its extension.
int jex_status(const std::vector<uint8_t>& bytes) {
  TestHost host;
  host.add_file("C:\\SETUP.JEX", bytes);
  return run_program(host, {"jex", "--list", "SETUP"});
}

// Each broken archive goes to both programs: jex must refuse it with status 3, and the real
// jexpack binary must fail with status 1 and name the expected problem.
TEST(jexpack_reader, test_fails_every_archive_that_jex_refuses) {
  const auto with = [](const std::function<void(ArchiveBuilder&)>& change) {
    ArchiveBuilder archive = sound();
    change(archive);
    return archive.bytes();
  };
  // The whole archive is 702 bytes: 586 up to the end of the data area and a block of 116.
  // Dropping 200 takes the block and the last 84 bytes of data, which is the number the message
  // must give.
  std::vector<uint8_t> cut = sound().bytes_with_block();
  cut.resize(cut.size() - 200);
  // Byte 3 lies in the title. The length stays the same and the headers still parse, so only the
  // comparison with the block can find this change.
  std::vector<uint8_t> retitled = sound().bytes_with_block();
  retitled[3] = 'X';
  // The zero byte case passes the length 6 because a std::string built from the bare literal would
  // end at the zero and hold "\A\", a well-formed directory. The title has 81 characters, one past
  // the limit of 80.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* problem;
  } CASES[] = {
      {"a directory without backslashes", with([](ArchiveBuilder& a) { a.default_dir = "SOUND"; }),
       "its default directory is not a directory name"},
      {"a directory with a colon", with([](ArchiveBuilder& a) { a.default_dir = "\\C:X\\"; }),
       "its default directory is not a directory name"},
      {"a directory with a control byte",
       with([](ArchiveBuilder& a) { a.default_dir = "\\A\x07\\"; }),
       "its default directory is not a directory name"},
      {"a directory with a zero byte",
       with([](ArchiveBuilder& a) { a.default_dir = std::string("\\A\\\0B\\", 6); }),
       "its default directory is not a directory name"},
      {"a title of 81 characters", with([](ArchiveBuilder& a) { a.title = std::string(81, 'T'); }),
       "its title is longer than 80 characters"},
      {"format version 2", with([](ArchiveBuilder& a) { a.format_version = 2; }),
       "its format version 2 is newer than this installer's (1)"},
      {"a cut download", cut, "it is cut short: 84 bytes of its data area are missing"},
      {"a title changed under its block", retitled,
       "its headers do not match its integrity block"},
  };
  TempDir dir;
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(3, jex_status(c.bytes));
    dir.write("BAD.JEX", c.bytes);
    const ShellRun test = shell(dir, "$JEXPACK test -q BAD.JEX");
    EXPECT_EQ(1, test.status);
    // The newline is part of the match, so the problem must run to the end of its line with
    // nothing after it. The -q option does not silence problems.
    EXPECT_NE(std::string::npos, test.out.find(std::string("BAD.JEX: ") + c.problem + "\n"))
        << test.out;
    EXPECT_NE(std::string::npos, test.out.find("BAD.JEX: FAILED")) << test.out;
  }
  // The control: without it, programs that refused every archive would pass the loop above.
  dir.write("GOOD.JEX", sound().bytes_with_block());
  EXPECT_EQ(0, jex_status(sound().bytes_with_block()));
  EXPECT_EQ(0, shell(dir, "$JEXPACK test -q GOOD.JEX").status);
}

// jex --test and jexpack test share one test of an entry's data: each damaged entry fails both,
// and what the format allows passes both, a delete entry tested like any other.
TEST(jexpack_reader, test_judges_each_entry_as_jex_test_does) {
  const std::string words = "the quick brown fox jumps over the lazy dog";
  const std::vector<uint8_t> stream = literal_stream(words);
  // The entries built from this half still claim the full 43 bytes of the text, so the decoder
  // runs out of input before it reaches the size.
  const std::vector<uint8_t> half(stream.begin(), stream.begin() + stream.size() / 2);
  const uint32_t size = static_cast<uint32_t>(words.size());
  const auto with = [](const std::function<void(ArchiveBuilder&)>& change) {
    ArchiveBuilder archive = sound();
    change(archive);
    return archive.bytes();
  };
  // Index 702 - 200 = 502 falls in DATA.BIN, whose 500 bytes end at 586. Flipping 0x20 turns a 'd'
  // into 'D', which leaves every size right, so only a hash can tell.
  std::vector<uint8_t> changed = sound().bytes_with_block();
  changed[changed.size() - 200] ^= 0x20;  // a byte of DATA.BIN under its block
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool damaged;
  } CASES[] = {
      {"sound", sound().bytes(), false},
      {"a sound stream", with([&](ArchiveBuilder& a) { a.add_compressed("P.DAT", stream, size); }),
       false},
      {"a stream cut short", with([&](ArchiveBuilder& a) { a.add_compressed("P.DAT", half, size); }),
       true},
      {"a stream that claims more than it holds",
       with([&](ArchiveBuilder& a) { a.add_compressed("P.DAT", stream, size + 50); }), true},
      // The format allows it, and an installation writes the match up to the size.
      {"a final match past the size",
       with([&](ArchiveBuilder& a) { a.add_compressed("A.DAT", repeat_stream("A", 61), 2); }),
       false},
      {"a delete entry whose stream is cut short",
       with([&](ArchiveBuilder& a) { a.add_compressed("OLD.DAT", half, size, MODE_DELETE); }),
       true},
      {"a stored entry longer than its data",
       with([](ArchiveBuilder& a) { a.add_stored("S.DAT", "abc").original_size = 10; }), true},
      {"a delete entry longer than its data",
       with([](ArchiveBuilder& a) {
         // The size is raised after the entry is added, so the header claims 10 bytes while the
         // data stays at 3.
         a.add_stored("OLD.DAT", "abc", MODE_DELETE).original_size = 10;
       }),
       true},
      {"a stored byte changed under its block", changed, true},
  };
  TempDir dir;
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    TestHost host;
    host.add_file("C:\\SETUP.JEX", c.bytes);
    const int jex = run_program(host, {"jex", "--test", "SETUP"});
    // The two programs report damage with different statuses, 3 from jex and 1 from jexpack; both
    // give 0 for a sound archive.
    EXPECT_EQ(c.damaged ? 3 : 0, jex) << host.output;
    dir.write("T.JEX", c.bytes);
    const ShellRun test = shell(dir, "$JEXPACK test -q T.JEX");
    EXPECT_EQ(c.damaged ? 1 : 0, test.status) << test.out;
  }
}

TEST(jexpack_reader, an_empty_archive_with_a_block_lists) {
  TempDir dir;
  ASSERT_EQ(0, shell(dir, "$JEXPACK create E.JEX --allow-empty -t Nothing").status);
  const ShellRun list = shell(dir, "$JEXPACK list E.JEX");
  EXPECT_EQ(0, list.status) << list.err;
  EXPECT_NE(std::string::npos, list.out.find("Integrity       version 1:")) << list.out;
  EXPECT_EQ(std::string::npos, list.out.find("Problems")) << list.out;
  const ShellRun json = shell(dir, "$JEXPACK list --json E.JEX");
  EXPECT_EQ(0, json.status);
  EXPECT_TRUE(nlohmann::json::parse(json.out)["entries"].empty());
  EXPECT_EQ(0, shell(dir, "$JEXPACK test -q E.JEX").status);
}

// The title is 80 characters, the longest allowed, but 240 bytes in UTF-8, so the listing must
// count characters and print a line far longer than usual. The format line is matched with both
// its newlines to show that it still stands on a line of its own.
TEST(jexpack_reader, list_cuts_no_line) {
  TempDir dir;
  dir.write("a.txt", "a");
  std::string title;
  for (int i = 0; i < 80; ++i) title += "\xe2\x95\x90";  // U+2550, 0xCD in code page 437
  ASSERT_EQ(0, shell(dir, "$JEXPACK create L.JEX -t '" + title + "' a.txt").status);
  const ShellRun list = shell(dir, "$JEXPACK list L.JEX");
  EXPECT_NE(std::string::npos, list.out.find("Title           \"" + title + "\" (80 characters)\n"))
      << list.out;
  EXPECT_NE(std::string::npos, list.out.find("\nFormat version  1\n")) << list.out;
}

TEST(jexpack_reader, an_archive_from_a_pipe_is_read_whole) {
  TempDir dir;
  dir.write("S.JEX", sound().bytes_with_block());
  const size_t size = sound().bytes_with_block().size();
  // A pipe cannot be rewound or asked for its size, so the reader has to take the bytes as they
  // come. The shell gives a pipeline the status of its last command, here jexpack's.
  const ShellRun test = shell(dir, "cat S.JEX | $JEXPACK test -q /dev/stdin");
  EXPECT_EQ(0, test.status) << test.out << test.err;
  EXPECT_NE(std::string::npos, test.out.find("/dev/stdin: OK: 2 entries")) << test.out;
  const ShellRun list = shell(dir, "cat S.JEX | $JEXPACK list /dev/stdin");
  EXPECT_NE(std::string::npos, list.out.find("(" + std::to_string(size) + " bytes)")) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("Integrity       version 1:")) << list.out;
  // A short archive from a pipe claims nothing it does not hold.
  const ShellRun tiny = shell(dir, "head -c 40 S.JEX | $JEXPACK test -q /dev/stdin");
  EXPECT_EQ(1, tiny.status);
  EXPECT_NE(std::string::npos, tiny.out.find("the file ends inside entry header 1 of 2"))
      << tiny.out;
}

// One byte after the block is enough for the whole tail not to count as a block: 703 - 586 = 117
// bytes. That alone is a note and the test still passes, but with --trust an unchecked block is a
// failure.
TEST(jexpack_reader, bytes_after_the_data_area_are_said_and_fail_with_trust) {
  TempDir dir;
  std::vector<uint8_t> bytes = sound().bytes_with_block();
  bytes.push_back('\n');
  dir.write("X.JEX", bytes);
  ASSERT_EQ(0, shell(dir, "$JEXPACK keygen k -W").status);
  const std::string said = "integrity block not checked: the " +
                           std::to_string(bytes.size() - 586) +
                           " bytes after the data area are no integrity block";
  const ShellRun test = shell(dir, "$JEXPACK test -q X.JEX");
  EXPECT_EQ(0, test.status);
  EXPECT_NE(std::string::npos, test.out.find("X.JEX: " + said + "\n")) << test.out;
  const ShellRun list = shell(dir, "$JEXPACK list X.JEX");
  EXPECT_NE(std::string::npos, list.out.find("Integrity       not checked: the ")) << list.out;
  const ShellRun trusted = shell(dir, "$JEXPACK test -q --trust k.pub X.JEX");
  EXPECT_EQ(1, trusted.status);
  EXPECT_NE(std::string::npos, trusted.out.find("its integrity block is not checked"))
      << trusted.out;
}

// The archive is signed with the second key, so the first order fails if only the first --trust
// counts, and the other two fail if options end at the archive's name.
TEST(jexpack_reader, trust_may_follow_the_archive) {
  TempDir dir;
  dir.write("a.txt", "a");
  ASSERT_EQ(0, shell(dir, "$JEXPACK keygen one -W && $JEXPACK keygen two -W").status);
  ASSERT_EQ(0, shell(dir, "$JEXPACK create S.JEX --sign two.key a.txt").status);
  for (const char* args : {"--trust one.pub --trust two.pub S.JEX",
                           "--trust one.pub S.JEX --trust two.pub",
                           "S.JEX --trust one.pub --trust two.pub"}) {
    SCOPED_TRACE(args);
    const ShellRun test = shell(dir, std::string("$JEXPACK test -q ") + args);
    EXPECT_EQ(0, test.status) << test.out << test.err;
  }
}

}  // namespace
}  // namespace jex
