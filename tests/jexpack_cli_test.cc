// The jexpack program as a user runs it: archives from real files, read back by the test
// reader; listings of a hand-made archive; the refusals, each with its message and no file left
// behind; manifests that rebuild the same archive; help for every subcommand.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "archive/digest.h"
#include "tests/support/archive_builder.h"
#include "tests/support/archive_reader.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

// Runs jexpack in dir with the arguments (shell words) and environment assignments; standard
// output and error go to files outside dir, so dir shows only what jexpack left there.
ShellRun jexpack(const TempDir& dir, const std::string& args, const std::string& env = "") {
  // The arguments are pasted in unquoted, so a test can use quotes, $(...) and other shell syntax
  // in them. TZ=UTC0 fixes the time zone, since DOS stamps hold a local time and the expected
  // values below are worked out in UTC. An empty env adds just a space.
  return run_shell(dir.path(), "env TZ=UTC0 " + env + " " + JEXPACK_BINARY + " " + args);
}

// 1992-06-15 10:30:00 UTC, the stamp of the worked example in docs/format.md.
constexpr long WORKED_EPOCH = 708604200;

// The seconds count from the Unix epoch, while the file clock of the standard library may count
// from another one, so the value goes through from_sys instead of being used as it is.
void set_mtime(const std::string& path, long seconds) {
  std::filesystem::last_write_time(
      path,
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Everything is stored, not compressed, so that each offset and size can be worked out by hand and
// compared exactly.
TEST(jexpack_cli, creates_an_archive_from_files) {
  TempDir dir;
  const std::string readme(100, 'r');
  std::string program;
  // The cast keeps the low eight bits of the sum, so the program is binary data, with a zero byte
  // at the very start (i = 0).
  for (int i = 0; i < 600; ++i) program += static_cast<char>(i * 7 + i / 5);
  // The time is set after the write, because writing the file would give it the present time
  // again.
  set_mtime(dir.write("readme.txt", readme), WORKED_EPOCH);
  set_mtime(dir.write("demo.bin", program), WORKED_EPOCH + 3 * 3600 + 61);  // 13:31:00 + 1 s

  // Between them the arguments cover both ways to name an entry: readme.txt becomes README.TXT by
  // itself, while demo.bin=DEMO.EXE gives the name outright. DEMO as the directory gains its
  // backslashes on the way in.
  const ShellRun run = jexpack(dir,
                             "create DEMO.JEX --title DEMO --dir DEMO --display-check "
                             "--required-level ega --store --mode prompt --display ega,vga,xga "
                             "readme.txt demo.bin=DEMO.EXE");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.out);
  const std::vector<uint8_t> bytes = read_file_bytes(dir / "DEMO.JEX");
  const ReadArchive archive = read_archive_bytes(bytes);
  ASSERT_TRUE(archive.complete);
  EXPECT_EQ("DEMO", archive.title);
  EXPECT_EQ(1, archive.format_version);
  // Bit 0 asks for the display check and the level sits above it: EGA is level 2, so 2 * 2 + 1 =
  // 5.
  EXPECT_EQ(0x05, archive.display_flags);
  EXPECT_EQ("\\DEMO\\", archive.default_dir);
  ASSERT_EQ(2, archive.entry_count);
  ASSERT_EQ(2u, archive.entries.size());
  EXPECT_EQ("README.TXT", archive.entries[0].name);
  EXPECT_EQ("DEMO.EXE", archive.entries[1].name);
  // The title takes 2 + 5 bytes, the version, count and display flags 5, and the directory 2 + 7,
  // which makes 21. Two entry headers of 27 bytes bring the data area to 75, and the 100 bytes of
  // README.TXT put the next entry at 175.
  EXPECT_EQ(75u, archive.entries[0].data_offset);
  EXPECT_EQ(175u, archive.entries[1].data_offset);
  // The worked example's 775 bytes (docs/format.md), and the integrity block: 44 bytes, a
  // hash per entry and the trailer.
  EXPECT_EQ(775u + 44 + 2 * 32 + 8, bytes.size());
  EXPECT_TRUE(archive.block.present);
  EXPECT_EQ(bytes_of(readme), archive.entries[0].data);
  EXPECT_EQ(bytes_of(program), archive.entries[1].data);
  for (const ReadEntry& entry : archive.entries) {
    EXPECT_EQ(entry.stored_size, entry.original_size);
    EXPECT_EQ(0x04, entry.flags);  // stored, prompt
    // Of the five display bits in 0x1F, these are the upper three: ega, vga and xga, as the option
    // named them.
    EXPECT_EQ(0x1C, entry.display_mask);
    // A DOS date is (year - 1980) * 512 + month * 32 + day: 12 * 512 + 6 * 32 + 15 = 6351, which
    // is 0x18CF. Both files were stamped on the same day, so one value serves for both.
    EXPECT_EQ(0x18CF, entry.file_date);
  }
  // A DOS time is hours * 2048 + minutes * 32 + seconds / 2: 10 * 2048 + 30 * 32 = 21440, which is
  // 0x53C0.
  EXPECT_EQ(0x53C0, archive.entries[0].file_time);               // 10:30:00
  EXPECT_EQ(13 * 2048 + 31 * 32, archive.entries[1].file_time);  // 13:31:00, the odd second dropped
  // The exact list also shows that no temporary file stayed beside the archive.
  EXPECT_EQ((std::vector<std::string>{"DEMO.JEX", "demo.bin", "readme.txt"}), dir.names());
}

// SOURCE_DATE_EPOCH takes the place of the files' own times, so the same content packed at
// different times must give the same bytes.
TEST(jexpack_cli, fixed_stamps_make_identical_archives) {
  TempDir dir;
  const std::string file = dir.write("a.txt", "same content");
  set_mtime(file, WORKED_EPOCH - 86400);
  const std::string epoch = "SOURCE_DATE_EPOCH=" + std::to_string(WORKED_EPOCH);
  ASSERT_EQ(0, jexpack(dir, "create ONE.JEX -t T a.txt", epoch).status);
  // The file's time moves by more than a year between the two builds. If any of it reached the
  // archive, the comparison below would fail.
  set_mtime(file, WORKED_EPOCH + 86400 * 400);
  ASSERT_EQ(0, jexpack(dir, "create TWO.JEX -t T a.txt", epoch).status);
  const std::vector<uint8_t> one = read_file_bytes(dir / "ONE.JEX");
  EXPECT_EQ(one, read_file_bytes(dir / "TWO.JEX"));
  const ReadArchive archive = read_archive_bytes(one);
  ASSERT_EQ(1u, archive.entries.size());
  // This is 10:30:00 on the worked date, the time in the environment. The file's own dates are a
  // day before it and 400 days after it, so the date checked next could not have come from either.
  EXPECT_EQ(0x53C0, archive.entries[0].file_time);
  EXPECT_EQ(0x18CF, archive.entries[0].file_date);

  // --stamp wins over the environment; "mtime" goes back to the file's own time.
  ASSERT_EQ(0, jexpack(dir, "create S.JEX a.txt --stamp '2000-01-02 03:04:06'", epoch).status);
  // 03:04:06 is 3 * 2048 + 4 * 32 + 6 / 2; the seconds are even because the format counts them in
  // twos.
  EXPECT_EQ(3 * 2048 + 4 * 32 + 3,
            read_archive_bytes(read_file_bytes(dir / "S.JEX")).entries[0].file_time);
  ASSERT_EQ(0, jexpack(dir, "create M.JEX a.txt --stamp mtime", epoch).status);
  // The file still has the time set before TWO.JEX was built. From 1992-06-15, 365 days lead to
  // 1993-06-15 and 35 more to July 20; the year is held as 1993 - 1980 = 13.
  EXPECT_EQ(13 * 512 + 7 * 32 + 20,  // 1993-07-20, 400 days after the worked date
            read_archive_bytes(read_file_bytes(dir / "M.JEX")).entries[0].file_date);
}

// The two-entry archive of the worked example in docs/format.md, byte by byte.
std::vector<uint8_t> worked_example() {
  // Numbers are little-endian: 0x2C, 0x01 is 300 and 0x58, 0x02 is 600. An entry header is a name
  // padded with zeros to 13 bytes, the stored size, the original size, the time, the date, the
  // display mask and the flags. Tests below patch these bytes by position, so a change of layout
  // here must be carried over to them.
  std::vector<uint8_t> bytes = {
      0x04, 0x00, 'D',  'E',  'M',  'O',  0x00,              // title
      0x01, 0x00, 0x02, 0x00, 0x05,                          // version, count, display
      0x06, 0x00, 0x5C, 'D',  'E',  'M',  'O',  0x5C, 0x00,  // default directory
      'R',  'E',  'A',  'D',  'M',  'E',  '.',  'T',  'X',  'T',  0,    0,    0,  // entry 0
      0x64, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0xC0, 0x53, 0xCF, 0x18, 0x1F, 0x04,
      'D',  'E',  'M',  'O',  '.',  'E',  'X',  'E',  0,    0,    0,    0,    0,  // entry 1
      0x2C, 0x01, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0xC0, 0x53, 0xCF, 0x18, 0x1C, 0x29,
  };
  // 7 + 5 + 9 bytes of header and 2 * 27 of entries; a byte lost or added in the table above shows
  // here first.
  EXPECT_EQ(75u, bytes.size());
  // The data area is filler, spaces for the 100 + 300 stored bytes. DEMO.EXE is marked as
  // compressed, but its data were not made by a compressor.
  bytes.resize(475, 0x20);
  return bytes;
}

TEST(jexpack_cli, lists_the_worked_example) {
  TempDir dir;
  dir.write("DEMO.JEX", worked_example());
  const ShellRun text = jexpack(dir, "list DEMO.JEX");
  ASSERT_EQ(0, text.status) << text.err;
  // The whole text is compared, so a change to a column's width or to a label has to be made here
  // too.
  EXPECT_EQ(
      "Archive         DEMO.JEX (475 bytes)\n"
      "Title           \"DEMO\" (4 characters)\n"
      "Format version  1\n"
      "Display flags   0x05: check, required level 2 (EGA)\n"
      "Default dir     \\DEMO\\\n"
      "Entries         2, data area at offset 75\n"
      "Integrity       none\n"
      "Signed by       none\n"
      "\n"
      "   #  Name             Offset     Stored   Original  Date and time        Display       "
      "        Flags\n"
      "   1  README.TXT           75        100        100  1992-06-15 10:30:00  "
      "none,cga,ega,vga,xga  stored, prompt\n"
      "   2  DEMO.EXE            175        300        600  1992-06-15 10:30:00  ega,vga,xga    "
      "       compressed, update, run\n",
      text.out);

  // The same archive as JSON, where a program gets the raw fields next to their meaning: the DOS
  // date and time stay as the 16-bit words of the header, while the mode and displays come as
  // names.
  const ShellRun json = jexpack(dir, "list --json DEMO.JEX");
  ASSERT_EQ(0, json.status) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ("DEMO", doc["title"]);
  EXPECT_EQ(1, doc["format_version"]);
  EXPECT_EQ(2, doc["entry_count"]);
  EXPECT_EQ(5, doc["display_flags"]);
  EXPECT_EQ(true, doc["display_check"]);
  EXPECT_EQ(2, doc["required_level"]);
  EXPECT_EQ("\\DEMO\\", doc["default_dir"]);
  EXPECT_EQ(75, doc["data_start"]);
  EXPECT_EQ(475, doc["size"]);
  ASSERT_EQ(2u, doc["entries"].size());
  const nlohmann::json& e0 = doc["entries"][0];
  EXPECT_EQ("README.TXT", e0["name"]);
  EXPECT_EQ(75, e0["data_offset"]);
  EXPECT_EQ(100, e0["stored_size"]);
  EXPECT_EQ(0x53C0, e0["file_time"]);
  EXPECT_EQ(0x18CF, e0["file_date"]);
  EXPECT_EQ("prompt", e0["mode"]);
  EXPECT_EQ(false, e0["compressed"]);
  const nlohmann::json& e1 = doc["entries"][1];
  EXPECT_EQ("DEMO.EXE", e1["name"]);
  EXPECT_EQ(175, e1["data_offset"]);
  EXPECT_EQ(300, e1["stored_size"]);
  EXPECT_EQ(600, e1["original_size"]);
  // 0x29 holds three things at once, compressed, update and run, which the next lines check one by
  // one under their own keys.
  EXPECT_EQ(0x29, e1["flags"]);
  EXPECT_EQ(true, e1["compressed"]);
  EXPECT_EQ("update", e1["mode"]);
  EXPECT_EQ(true, e1["run"]);
  EXPECT_EQ(false, e1["look_back"]);
  // The braces make a JSON array of three strings. The parentheses around them keep the macro from
  // taking the commas as separators of its own arguments.
  EXPECT_EQ((nlohmann::json{"ega", "vga", "xga"}), e1["display"]);
  EXPECT_TRUE(doc["problems"].empty());
}

// The two commands treat the same damage differently: list still shows what it can read and ends
// with 0, while test ends with 1, so that a script can act on it.
TEST(jexpack_cli, list_and_test_report_a_damaged_archive) {
  TempDir dir;
  std::vector<uint8_t> bytes = worked_example();
  // Entry 0's header starts at 21 and its stored size follows the 13 bytes of name, at 34. With
  // 255 there instead of 100, entry 1's data move to 75 + 255 = 330 and end at 630, beyond the 475
  // bytes of the file.
  bytes[13 + 21] = 0xFF;  // entry 0's stored_size: 255, so entry 1's data run past the end
  dir.write("BAD.JEX", bytes);
  const ShellRun list = jexpack(dir, "list BAD.JEX");
  EXPECT_EQ(0, list.status);
  EXPECT_NE(std::string::npos,
            list.out.find("README.TXT: stored entry of 100 bytes with 255 bytes of data"));
  EXPECT_NE(std::string::npos,
            list.out.find("DEMO.EXE: its data run past the end of the archive (to byte 630 of "
                          "475)"));
  const ShellRun test = jexpack(dir, "test BAD.JEX");
  EXPECT_EQ(1, test.status);
  EXPECT_NE(std::string::npos, test.out.find("DEMO.EXE: its data run past the end"));
  EXPECT_NE(std::string::npos, test.out.find("FAILED"));

  // The first entry header ends at byte 48 and the second would end at 75, so a file of 60 bytes
  // stops inside the second.
  dir.write("SHORT.JEX", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60));
  const ShellRun cut = jexpack(dir, "list SHORT.JEX");
  EXPECT_NE(std::string::npos, cut.out.find("the file ends inside entry header 2 of 2"));
  // Eight bytes hold the title and one byte of the version. There is not yet a whole header to
  // list, so here list fails as well and writes its message to standard error.
  dir.write("TINY.JEX", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
  const ShellRun tiny = jexpack(dir, "list TINY.JEX");
  EXPECT_EQ(1, tiny.status);
  EXPECT_EQ("jexpack: TINY.JEX: not a JEX archive: the file ends inside its header\n", tiny.err);
}

TEST(jexpack_cli, test_passes_a_sound_stored_archive) {
  TempDir dir;
  dir.write("a.txt", "alpha");
  ASSERT_EQ(0, jexpack(dir, "create OK.JEX --store a.txt").status);
  const ShellRun test = jexpack(dir, "test OK.JEX");
  EXPECT_EQ(0, test.status) << test.out;
  // A stored entry has no stream to decode, so it counts only towards the hashes checked.
  EXPECT_EQ(
      "OK.JEX: OK: 1 entry, 0 compressed entries decoded, 1 entry checked against its hash, 0 "
      "problems\n",
      test.out);
}

// One refused command. The test below also compares what with "bad SOURCE_DATE_EPOCH" to decide
// whether that variable is set, so renaming that row would make its command succeed.
struct BadInput {
  const char* what;
  // Shell words, expanded by the shell: long titles and lists of entries are built with seq and
  // printf instead of being written out.
  const char* args;
  const char* message;  // part of standard error
};

// The sizes lie just past their limits where the message names one. Seven times /ABCDEFGH and /AB
// make 66 characters, and the closing backslash makes 67 against a limit of 66; 1821 entries stand
// against 1820; 2^31 bytes are one more than the largest entry. In the title's row, printf 'T%.0s'
// prints one T for each number from seq and nothing of the number, which gives 81.
const BadInput BAD_INPUTS[] = {
    {"title of 81", "create OUT.JEX -t $(printf 'T%.0s' $(seq 81)) a.txt", "jexpack: title \"TTTT"},
    {"default directory of 67",
     "create OUT.JEX -d /ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/AB a.txt",
     "has 67 characters; an archive's default directory holds at most 66"},
    {"1821 entries", "create OUT.JEX $(for i in $(seq 1821); do printf 'a.txt '; done)",
     "jexpack: 1821 entries; an archive holds at most 1820"},
    {"invalid 8.3 name", "create OUT.JEX 'a.txt=READ ME.TXT'",
     "jexpack: a.txt: \"READ ME.TXT\" is not a valid DOS 8.3 name: the character ' '"},
    {"2 GiB file", "create OUT.JEX big.bin",
     "jexpack: big.bin: 2147483648 bytes; an entry must be smaller than 2 GiB"},
    {"missing file", "create OUT.JEX a.txt gone.txt", "jexpack: gone.txt: No such file"},
    {"bad stamp", "create OUT.JEX a.txt --stamp '1992-06-15 10:30:01'",
     "jexpack: --stamp: \"1992-06-15 10:30:01\" has odd seconds"},
    {"bad SOURCE_DATE_EPOCH", "create OUT.JEX a.txt",
     "jexpack: SOURCE_DATE_EPOCH: \"@yesterday\" is not a POSIX time"},
    {"manifest error", "create OUT.JEX -m bad.toml", "jexpack: bad.toml:2:8: mode: \"often\""},
    {"required level", "create OUT.JEX a.txt --required-level xga",
     "jexpack: required level \"xga\": give none, cga, ega or vga"},
};

// The archive of an earlier build, which a run that fails must leave as it was.
std::string earlier_build() {
  // A real archive built in memory, returned as a string so that it can be written to a file and
  // compared with what read_file gives back.
  ArchiveBuilder archive;
  archive.title = "EARLIER BUILD";
  archive.add_stored("README.TXT", "an earlier build\n");
  const std::vector<uint8_t> bytes = archive.bytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(jexpack_cli, bad_inputs_get_their_message_and_leave_nothing_behind) {
  for (const BadInput& c : BAD_INPUTS) {
    SCOPED_TRACE(c.what);
    // Each row gets a directory of its own, so that what one command leaves behind cannot hide or
    // cause a failure in the next.
    TempDir dir;
    dir.write("a.txt", "a");
    // The manifest row expects 2:8 in its message: on the second line, the opening quote of
    // "often" is the eighth character.
    dir.write("bad.toml", "[[entry]]\nmode = \"often\"\n");
    // The file must exist before it can be resized; write returns its path. Nearly all of its 2^31
    // bytes are a hole, which takes hardly any disk space.
    std::filesystem::resize_file(dir.write("big.bin", ""), 1ull << 31);  // sparse
    const std::string before = earlier_build();
    dir.write("OUT.JEX", before);
    // Taken once all the inputs and the earlier archive are in place, so any difference after the
    // run was made by jexpack.
    const std::vector<std::string> names = dir.names();
    const ShellRun run = jexpack(
        dir, c.args,
        std::string(c.what) == "bad SOURCE_DATE_EPOCH" ? "SOURCE_DATE_EPOCH=yesterday" : "");
    // Refused input ends with 1; a command line that cannot be understood ends with 2, as the next
    // test checks.
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_EQ(names, dir.names());
    // The name list alone would not notice an OUT.JEX that was cut short or rewritten, hence the
    // comparison of its bytes.
    EXPECT_EQ(before, read_file(dir / "OUT.JEX"));
  }
}

TEST(jexpack_cli, usage_errors_and_help) {
  TempDir dir;
  const ShellRun none = jexpack(dir, "");
  EXPECT_EQ(2, none.status);
  const ShellRun unknown = jexpack(dir, "create OUT.JEX --no-such-option");
  EXPECT_EQ(2, unknown.status);
  EXPECT_NE(std::string::npos, unknown.err.find("--no-such-option"));
  EXPECT_EQ((std::vector<std::string>{}), dir.names());

  // Pairs of a help command and one word its text must hold. Finding create in the main help shows
  // that the subcommands are listed there.
  const struct {
    const char* args;
    const char* option;
  } HELP[] = {{"--help", "create"},
              {"create --help", "--manifest"},
              {"create --help", "--stamp"},
              {"list --help", "--json"},
              {"test --help", "--quiet"}};
  for (const auto& c : HELP) {
    SCOPED_TRACE(c.args);
    const ShellRun help = jexpack(dir, c.args);
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find(c.option)) << help.out;
  }
}

TEST(jexpack_cli, version_and_help_name_the_program) {
  TempDir dir;
  const ShellRun version = jexpack(dir, "--version");
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("jexpack (JEX) 1.2\n", version.out);
  // Run by its full path, the help still names "jexpack" alone.
  for (const char* args : {"--help", "create --help"}) {
    const ShellRun help = jexpack(dir, args);
    // find must return 0, so the text has to begin with these words, not merely contain them.
    EXPECT_EQ(0u, help.out.find(std::string(args) == "--help" ? "jexpack: builds" : "Build"));
    EXPECT_NE(std::string::npos, help.out.find("Usage: jexpack ")) << help.out;
    EXPECT_EQ(std::string::npos, help.out.find(JEXPACK_BINARY)) << help.out;
  }
}

// Names are put into capitals for DOS, so two files that are distinct on a case-sensitive disk can
// end up as the same entry. The user has to settle that, as one would overwrite the other when
// installed.
TEST(jexpack_cli, names_that_differ_only_by_case_are_refused) {
  TempDir dir;
  // The files lie in separate directories, so they collide in the archive but not on the disk of
  // the machine that runs the test, even where that disk ignores case.
  dir.write("a/README.TXT", "first");
  dir.write("b/readme.txt", "second");
  const ShellRun clash = jexpack(dir, "create X.JEX a/README.TXT b/readme.txt");
  EXPECT_EQ(1, clash.status);
  // Both source paths are in the message, since the entry name alone would not tell the user which
  // files to rename.
  EXPECT_NE(std::string::npos,
            clash.err.find("jexpack: a/README.TXT and b/readme.txt both become README.TXT"))
      << clash.err;
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), dir.names());
  const ShellRun renamed = jexpack(dir, "create X.JEX a/README.TXT b/readme.txt=README2.TXT");
  EXPECT_EQ(0, renamed.status) << renamed.err;
  // The format's own uses of a name that comes again: a later look-back entry, and entries for
  // displays that exclude each other.
  dir.write("x.toml",
            "[[entry]]\nsource = 'a/README.TXT'\ndisplay = ['ega']\n"
            "[[entry]]\nsource = 'b/readme.txt'\nname = 'README.TXT'\ndisplay = ['vga']\n"
            "[[entry]]\nsource = 'b/readme.txt'\nname = 'README.TXT'\nlook_back = true\n");
  const ShellRun meant = jexpack(dir, "create Y.JEX -m x.toml");
  EXPECT_EQ(0, meant.status) << meant.err;
}

// An archive has one flat list of names, so a directory within the one given is an error until
// --flatten says that its path may be dropped.
TEST(jexpack_cli, directories_add_their_files_and_empty_archives_are_refused) {
  TempDir dir;
  dir.write("dist/setup.exe", "program");
  dir.write("dist/README.TXT", "read me");
  dir.write("dist/docs/guide.txt", "guide");
  const ShellRun nested = jexpack(dir, "create X.JEX dist");
  EXPECT_EQ(1, nested.status);
  EXPECT_NE(std::string::npos, nested.err.find("archives hold no directories")) << nested.err;
  EXPECT_NE(std::string::npos, nested.err.find("--flatten")) << nested.err;
  // The refusal comes without a partial archive: not even setup.exe and README.TXT, which could
  // have been packed, are written.
  EXPECT_FALSE(std::filesystem::exists(dir / "X.JEX"));

  ASSERT_EQ(0, jexpack(dir, "create X.JEX dist --flatten").status);
  const ReadArchive flat = read_archive_bytes(read_file_bytes(dir / "X.JEX"));
  // Sorting goes by byte value, capitals first: R before d before s. The path decides the order,
  // even though docs/ is then dropped from the name.
  ASSERT_EQ(3u, flat.entries.size());  // path order: README.TXT, docs/guide.txt, setup.exe
  EXPECT_EQ("README.TXT", flat.entries[0].name);
  EXPECT_EQ("GUIDE.TXT", flat.entries[1].name);
  EXPECT_EQ("SETUP.EXE", flat.entries[2].name);

  // With the nested directory gone, the same command works without --flatten, and a slash at the
  // end of the name makes no difference.
  std::filesystem::remove_all(dir / "dist/docs");
  ASSERT_EQ(0, jexpack(dir, "create Y.JEX dist/").status);
  const ReadArchive plain = read_archive_bytes(read_file_bytes(dir / "Y.JEX"));
  ASSERT_EQ(2u, plain.entries.size());
  EXPECT_EQ("README.TXT", plain.entries[0].name);
  EXPECT_EQ("SETUP.EXE", plain.entries[1].name);

  // A directory without files adds no entries. That is taken for a mistake unless --allow-empty
  // says it is meant.
  std::filesystem::create_directories(dir / "none");
  const ShellRun empty = jexpack(dir, "create E.JEX none -t Nothing");
  EXPECT_EQ(1, empty.status);
  EXPECT_NE(std::string::npos, empty.err.find("no entries")) << empty.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "E.JEX"));
  ASSERT_EQ(0, jexpack(dir, "create E.JEX --allow-empty -t Nothing").status);
  EXPECT_EQ(0u, read_archive_bytes(read_file_bytes(dir / "E.JEX")).entries.size());
}

TEST(jexpack_cli, saved_manifest_keeps_the_stamps_taken_from_the_files) {
  TempDir dir;
  set_mtime(dir.write("readme.txt", "read me"), WORKED_EPOCH);
  set_mtime(dir.write("prog.exe", std::string(2000, 'p')), WORKED_EPOCH + 3600);
  // No stamp is given, so each entry takes its own file's time. The two files are an hour apart,
  // which means one stamp for the whole archive could not reproduce them.
  ASSERT_EQ(0, jexpack(dir, "create FIRST.JEX readme.txt prog.exe --save-manifest m.toml").status);
  // With both files a day newer, the second build can match the first only if it takes the times
  // from the manifest.
  set_mtime(dir / "readme.txt", WORKED_EPOCH + 86400);  // touched after the build
  set_mtime(dir / "prog.exe", WORKED_EPOCH + 86400);
  const ShellRun again = jexpack(dir, "create SECOND.JEX -m m.toml");
  ASSERT_EQ(0, again.status) << again.err;
  EXPECT_EQ(read_file_bytes(dir / "FIRST.JEX"), read_file_bytes(dir / "SECOND.JEX"));
}

// Almost every option is given a value that stands out, so that one the manifest dropped would
// change the rebuilt archive.
TEST(jexpack_cli, saved_manifest_rebuilds_the_same_archive) {
  TempDir dir;
  dir.write("src/readme.txt", "read me first\r\n");
  dir.write("src/setup.exe", std::string(3000, 'x'));
  std::filesystem::create_directories(dir / "meta");
  const ShellRun first =
      jexpack(dir,
              "create src/FIRST.JEX -t 'Demo ✓' -d GAMES/DEMO --display-check --required-level vga "
              "--format-version 0 --mode replace --look-back --run --display 0x1e "
              "--stamp '1999-12-31 23:59:58' --save-manifest meta/demo.toml "
              "src/readme.txt src/setup.exe=INSTALL.EXE");
  ASSERT_EQ(1, first.status);  // ✓ is not in code page 437
  EXPECT_NE(std::string::npos, first.err.find("\"✓\" is not a character of code page 437"));
  // The title is refused before anything is written: there is no archive in src, checked by the
  // next successful build's inputs staying usable, and no manifest in meta.
  EXPECT_EQ((std::vector<std::string>{"meta", "src"}), dir.names());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "meta"));

  ASSERT_EQ(0, jexpack(dir,
                       "create src/FIRST.JEX -t 'Démo' -d GAMES/DEMO --display-check "
                       "--required-level vga --format-version 0 --mode replace --look-back --run "
                       "--display 0x1e --stamp '1999-12-31 23:59:58' --save-manifest "
                       "meta/demo.toml src/readme.txt src/setup.exe=INSTALL.EXE")
                   .status);
  const std::string manifest = read_file(dir / "meta/demo.toml");
  // The path is relative to the manifest's directory, meta, and not to the one jexpack ran in.
  // That is what lets the build below work from elsewhere.
  EXPECT_NE(std::string::npos, manifest.find("source = '../src/readme.txt'")) << manifest;
  // From another directory, sources are still found beside the manifest.
  TempDir other;
  const ShellRun again = jexpack(other, "create SECOND.JEX -m '" + (dir / "meta/demo.toml") + "'");
  ASSERT_EQ(0, again.status) << again.err;
  const std::vector<uint8_t> bytes = read_file_bytes(dir / "src/FIRST.JEX");
  EXPECT_EQ(bytes, read_file_bytes(other / "SECOND.JEX"));
  const ReadArchive archive = read_archive_bytes(bytes);
  // é is the byte 0x82 in code page 437. The escape ends at m, which is not a hexadecimal digit.
  EXPECT_EQ("D\x82mo", archive.title);
  EXPECT_EQ("\\GAMES\\DEMO\\", archive.default_dir);
  EXPECT_EQ(0, archive.format_version);
  // Level 3 for VGA and the check bit: 3 * 2 + 1 = 7.
  EXPECT_EQ(0x07, archive.display_flags);
  ASSERT_EQ(2u, archive.entries.size());
  EXPECT_EQ("INSTALL.EXE", archive.entries[1].name);
  // Bit 0 is masked out because it tells whether the entry was compressed, which depends on the
  // compressor's result and not on the options under test.
  EXPECT_EQ(0x2E, archive.entries[1].flags & ~0x01);  // look-back, replace, run
  EXPECT_EQ(0x1E, archive.entries[1].display_mask);

  // Options on the command line win over the manifest, even when they give the usual value.
  const ShellRun third = jexpack(other, "create THIRD.JEX -m '" + (dir / "meta/demo.toml") +
                                          "' --format-version 1 --title '' --no-display-check");
  ASSERT_EQ(0, third.status) << third.err;
  // A required level without the check is worth a warning but no failure: the status above is
  // still 0.
  EXPECT_NE(std::string::npos, third.err.find("no effect without the display check"));
  const ReadArchive overridden = read_archive_bytes(read_file_bytes(other / "THIRD.JEX"));
  // An empty title given on the command line differs from no title given: it replaces the
  // manifest's Démo.
  EXPECT_EQ("", overridden.title);
  EXPECT_EQ(1, overridden.format_version);
  EXPECT_EQ(0x06, overridden.display_flags);  // level field 3 kept, no check
}

}  // namespace
}  // namespace jex

namespace jex {
namespace {

// Runs jexpack on a pseudo-terminal (standard output and error both) and returns what it wrote.
std::string jexpack_on_terminal(const TempDir& dir, const std::vector<std::string>& args) {
  // forkpty starts the child with the new terminal as its standard input, output and error, which
  // is what makes jexpack see a terminal. The arguments go straight to execv with no shell
  // between, so each string arrives as one argument, exactly as written.
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // _exit ends the child at once. A plain exit or return would run the test program's own
    // cleanup a second time, in the copy.
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(JEXPACK_BINARY));
    // execv wants pointers to non-const char but does not write through them. They point into
    // args, which outlives the call.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(JEXPACK_BINARY, argv.data());
    _exit(127);
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    // The output is read to its end before the wait below. In the other order, a child with more
    // to say than the terminal's buffer holds would block, and both would wait for ever.
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has closed the terminal
    output.append(buffer, static_cast<size_t>(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed chdir or execv ends the child with 127 and is caught here, too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

TEST(jexpack_cli, progress_shows_on_a_terminal_only) {
  TempDir dir;
  std::string large;
  while (large.size() < (3u << 20)) large += "line " + std::to_string(large.size()) + "\n";
  dir.write("large.txt", large);
  dir.write("small.txt", "small");

  // Through files, not a terminal, the same kind of run must be silent on both streams, so that
  // logs and scripts stay free of progress lines.
  const ShellRun redirected = jexpack(dir, "create R.JEX large.txt small.txt");
  ASSERT_EQ(0, redirected.status);
  EXPECT_EQ("", redirected.err);
  EXPECT_EQ("", redirected.out);

  // Entries are compressed side by side, so the line may start anywhere between 0% and 100%
  // (whatever the entry has reached when its turn comes), and it ends at 100%, once. An entry
  // whose stream was no smaller ends as "storing".
  std::mt19937 generator(3);
  // Random bytes do not get smaller when compressed, so this entry ends up stored. The generator
  // has a fixed seed and gives the same bytes in every run.
  std::string noise(2u << 20, '\0');
  for (char& c : noise) c = static_cast<char>(generator());
  dir.write("noise.bin", noise);
  const std::string shown =
      jexpack_on_terminal(dir, {"create", "T.JEX", "large.txt", "small.txt", "noise.bin"});
  const std::string large_end = "\rjexpack: compressing LARGE.TXT    100%\r\n";  // the pty's CR
  const size_t end = shown.find(large_end);
  EXPECT_NE(std::string::npos, end) << shown;
  // The search goes on one character after the first match, so a second final line would be found.
  EXPECT_EQ(std::string::npos, shown.find(large_end, end + 1)) << shown;
  const size_t first = shown.find("\rjexpack: compressing LARGE.TXT ");
  ASSERT_NE(std::string::npos, first) << shown;
  // Equality would mean that the line at 100% was the first one shown; there has to be at least
  // one earlier state of it.
  EXPECT_LT(first, end) << shown;
  EXPECT_NE(std::string::npos, shown.find("\rjexpack: storing     NOISE.BIN    100%")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("SMALL.TXT")) << shown;
  // Two line ends in all, one each for LARGE.TXT and NOISE.BIN. The updates between them go back
  // with a carriage return and start no new line.
  EXPECT_EQ(1, std::count(shown.begin(), shown.end(), '\n') - 1) << shown;
  const ShellRun redirected_all = jexpack(dir, "create R.JEX large.txt small.txt noise.bin");
  ASSERT_EQ(0, redirected_all.status);
  // Showing progress must not change what is packed. R.JEX was built again just above from the
  // same three files.
  EXPECT_EQ(read_file_bytes(dir / "R.JEX"), read_file_bytes(dir / "T.JEX"));

  EXPECT_EQ("", jexpack_on_terminal(dir, {"create", "Q.JEX", "--quiet", "large.txt"}));
}

}  // namespace
}  // namespace jex

namespace jex {
namespace {

// Writes four bytes, lowest first, over those already there: 300 becomes 2C 01 00 00. The vector
// does not grow, so at + 4 must not exceed its size.
void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(jexpack_cli, test_decodes_compressed_entries_and_finds_bad_streams) {
  TempDir dir;
  std::string numbers;
  // The numbers repeat after 1000 lines, so the text holds long matches and is sure to become
  // smaller.
  for (int i = 0; i < 5000; ++i) numbers += std::to_string(i * 37 % 1000) + "\n";
  dir.write("numbers.txt", numbers);
  dir.write("a61.txt", std::string(61, 'A'));
  // Without the integrity block, so that only the streams tell what is wrong with them.
  ASSERT_EQ(0, jexpack(dir, "create GOOD.JEX --no-integrity numbers.txt a61.txt").status);
  const ShellRun good = jexpack(dir, "test GOOD.JEX");
  EXPECT_EQ(0, good.status) << good.out;
  EXPECT_EQ(
      "GOOD.JEX: OK: 2 entries, 2 compressed entries decoded, no integrity block, 0 problems\n",
      good.out);

  const std::vector<uint8_t> bytes = read_file_bytes(dir / "GOOD.JEX");
  const ReadArchive archive = read_archive_bytes(bytes);
  ASSERT_EQ(2u, archive.entries.size());
  // The changes below are made to compressed streams. Had either entry been stored, they would
  // test something else, so the test stops here.
  ASSERT_EQ(0x01, archive.entries[0].flags & 0x01);
  ASSERT_EQ(0x01, archive.entries[1].flags & 0x01);
  const size_t header0 = archive.first_entry_pos;
  // An entry header is 27 bytes long, with the stored size at 13 and the original size at 17,
  // after the name.
  const size_t header1 = header0 + 27;

  // The first stream cut to half its bytes, the archive kept consistent around it.
  const ReadEntry& first = archive.entries[0];
  const uint32_t half = first.stored_size / 2;
  std::vector<uint8_t> cut(bytes.begin(),
                           bytes.begin() + static_cast<long>(first.data_offset + half));
  // What followed the first stream is joined on directly after the cut. Entry offsets are sums of
  // the stored sizes before them, so with the halved size written into the header below, the
  // second entry is found where it now lies.
  cut.insert(cut.end(), bytes.begin() + static_cast<long>(first.data_offset + first.stored_size),
             bytes.end());
  put_u32(cut, header0 + 13, half);
  dir.write("CUT.JEX", cut);
  const ShellRun short_stream = jexpack(dir, "test CUT.JEX");
  EXPECT_EQ(1, short_stream.status);
  EXPECT_NE(
      std::string::npos,
      short_stream.out.find("CUT.JEX: NUMBERS.TXT: the stream is cut short: the decoder read"))
      << short_stream.out;
  // A61.TXT must not be mentioned: its stream is whole, and a complaint would mean that it was
  // looked for in the wrong place.
  EXPECT_EQ(std::string::npos, short_stream.out.find("A61.TXT")) << short_stream.out;

  // 61 A's are a literal and a match; told that the file is 2 bytes, the match runs past it.
  // The format allows that: an installation writes the match up to the size, jex --test passes
  // the entry, and so does jexpack.
  std::vector<uint8_t> over = bytes;
  // Only the original size is changed, from 61 to 2; the stream and its stored size stay as they
  // were.
  put_u32(over, header1 + 17, 2);
  dir.write("OVER.JEX", over);
  const ShellRun overshoot = jexpack(dir, "test OVER.JEX");
  EXPECT_EQ(0, overshoot.status) << overshoot.out;
  EXPECT_NE(std::string::npos, overshoot.out.find("OVER.JEX: OK: 2 entries, 2 compressed"))
      << overshoot.out;
}

}  // namespace
}  // namespace jex

namespace jex {
namespace {

// Lowercase with two digits a byte, so 0x0A gives 0a. pair has room for the two digits and the
// terminating zero.
std::string hex(const Digest& digest) {
  std::string text;
  char pair[3];
  for (uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

TEST(jexpack_cli, list_and_test_show_the_hashes_and_the_signer) {
  TempDir dir;
  const std::string readme = "the readme\r\n";
  dir.write("readme.txt", readme);
  ASSERT_EQ(0, jexpack(dir, "keygen own -W").status);
  ASSERT_EQ(0, jexpack(dir, "keygen other -W").status);
  // The entry is stored so that its bytes in the archive are those of the file, which the hash and
  // the damage below rely on.
  const ShellRun made = jexpack(dir, "create S.JEX --store --sign own.key readme.txt");
  ASSERT_EQ(0, made.status) << made.err;
  std::ifstream pub(dir / "own.pub");
  std::string comment;
  std::getline(pub, comment);
  // The first line of the public key file is a comment that ends in the key's id, 16 characters
  // long. Taking it from there lets the test work with a new key each time.
  const std::string id = comment.substr(comment.size() - 16);

  const ShellRun text = jexpack(dir, "list S.JEX");
  // A file of one piece: the SHA-256 of its SHA-256.
  const Digest piece = digest_of(reinterpret_cast<const uint8_t*>(readme.data()), readme.size());
  // The outer hash is taken over the 32 raw bytes of the inner one, not over its hexadecimal text.
  const std::string hash = hex(digest_of(piece.data(), piece.size()));
  EXPECT_NE(std::string::npos, text.out.find("Signed by       key " + id)) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("Name          SHA-256 of the SHA-256 of each 64 KiB "
                                              "piece\n   1  README.TXT    " + hash + "\n"))
      << text.out;
  const nlohmann::json doc = nlohmann::json::parse(jexpack(dir, "list --json S.JEX").out);
  EXPECT_EQ(hash, doc["entries"][0]["hash"]);
  EXPECT_EQ("sha256-pieces", doc["integrity"]["hash"]);
  EXPECT_EQ(id, doc["integrity"]["signer"]);

  EXPECT_EQ(0, jexpack(dir, "test S.JEX --trust own.pub").status);
  // The archive is intact and its signature is the same as before; with another key as the trusted
  // one, it must still be refused.
  const ShellRun other = jexpack(dir, "test S.JEX --trust other.pub");
  EXPECT_EQ(1, other.status);
  EXPECT_NE(std::string::npos,
            other.out.find("S.JEX: it is signed by key " + id + ", which is not trusted"))
      << other.out;
  std::vector<uint8_t> bytes = read_file_bytes(dir / "S.JEX");
  // The fourth byte of "the readme" is a space, 0x20, and becomes zero. The size stays the same,
  // so for a stored entry just the hash can tell.
  bytes[read_archive_bytes(bytes).data_start + 3] ^= 0x20;
  dir.write("BAD.JEX", bytes);
  const ShellRun bad = jexpack(dir, "test BAD.JEX");
  EXPECT_EQ(1, bad.status);
  EXPECT_NE(std::string::npos,
            bad.out.find("BAD.JEX: README.TXT: its bytes do not match the integrity block's hash"))
      << bad.out;
  // A compressed entry's stream has a hash of its own, which test checks as jex does.
  ASSERT_EQ(0, jexpack(dir, "create C.JEX --compress readme.txt").status);
  bytes = read_file_bytes(dir / "C.JEX");
  // Here the second byte of the stream is changed. The message speaks of stored bytes, because the
  // hash compared is that of the stream and not that of the decoded file.
  bytes[read_archive_bytes(bytes).data_start + 1] ^= 0x20;
  dir.write("BADC.JEX", bytes);
  const ShellRun bad_stream = jexpack(dir, "test BADC.JEX");
  EXPECT_EQ(1, bad_stream.status);
  EXPECT_NE(std::string::npos,
            bad_stream.out.find("README.TXT: its stored bytes do not match the integrity block's "
                                "hash"))
      << bad_stream.out;
}

TEST(jexpack_cli, test_bounds_the_decoding_by_the_stored_size) {
  // Two bytes of stream that claim 2 GiB: decoding stops where the stream's bytes and their
  // slack end, as in the installer, instead of decoding zeros for hours.
  std::vector<uint8_t> bytes = worked_example();
  // The 300 bytes of DEMO.EXE shrink to 2, leaving 75 + 100 + 2 = 177 bytes in the file.
  bytes.resize(475 - 300 + 2);
  // The header of entry 1 starts at 21 + 27 = 48, so its stored size is at 61. The byte after it
  // held the 1 of 300 = 0x012C and has to be cleared as well.
  bytes[61] = 2;  // stored_size of entry 1: 2
  bytes[62] = 0;
  // Lowest byte first, FF FF FF 7F is 2147483647, the largest size an entry may claim.
  for (int i = 65; i < 69; ++i) bytes[i] = i == 68 ? 0x7F : 0xFF;  // original_size 2^31 - 1
  TempDir dir;
  dir.write("HUGE.JEX", bytes);
  const ShellRun test = jexpack(dir, "test HUGE.JEX");
  EXPECT_EQ(1, test.status);
  EXPECT_NE(std::string::npos,
            test.out.find("DEMO.EXE: the stream is cut short: the decoder read 3 bytes past its 2"))
      << test.out;
  // Stopped long before the size it claims (without the bound it would produce every byte).
  EXPECT_NE(std::string::npos, test.out.find(" of its 2147483647 bytes")) << test.out;
}

TEST(jexpack_cli, an_interrupt_leaves_no_file_behind) {
  TempDir dir;
  std::mt19937 generator(1);
  // The fixed seed and 48 MiB of noise make the amount of work much the same each time, though how
  // long it takes depends on the machine.
  std::string noise(48u << 20, '\0');  // slow to compress: the interrupt comes first
  for (char& c : noise) c = static_cast<char>(generator());
  dir.write("noise.bin", noise);
  const std::string before = earlier_build();
  dir.write("OUT.JEX", before);

  // The child becomes jexpack itself, with no shell between, so pid is the process that the signal
  // must reach and whose end is examined.
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(JEXPACK_BINARY, JEXPACK_BINARY, "create", "-q", "OUT.JEX", "noise.bin", nullptr);
    _exit(127);
  }
  // The temporary file appears before the first byte is compressed.
  bool seen = false;
  while (!seen) {
    // The temporary file lies in the same directory as OUT.JEX, under a name made from it, so the
    // directory listing shows when the build is under way.
    for (const std::string& name : dir.names()) seen = seen || name.rfind(".OUT.JEX.", 0) == 0;
    int status = 0;
    // WNOHANG returns at once while the child runs. Without this look, a jexpack that ended early
    // would leave the loop waiting for a file that can no longer appear.
    if (!seen && waitpid(pid, &status, WNOHANG) == pid) FAIL() << "jexpack ended first";
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) GTEST_SKIP() << "jexpack finished before the interrupt arrived";
  ASSERT_TRUE(WIFSIGNALED(status));
  // jexpack has to end by the signal and not with an exit status of its own, so that a shell or
  // make that started it sees the interrupt.
  EXPECT_EQ(SIGINT, WTERMSIG(status));
  // The temporary file seen above must be gone, and OUT.JEX must still be there with the bytes it
  // had before.
  EXPECT_EQ((std::vector<std::string>{"OUT.JEX", "noise.bin"}), dir.names());
  EXPECT_EQ(before, read_file(dir / "OUT.JEX"));
}

}  // namespace
}  // namespace jex
