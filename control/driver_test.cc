// The main driver against the test host: the start of every run, its gates and its messages.

#include <gtest/gtest.h>

#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// The form feed stands for the clear_screen call in show_banner. Every run in these tests gets
// past the help and version exits, so each output begins with this.
const char BANNER[] = "\fJEX(tm) 1.2 (\"jexy\") Zippy Software Installation\n\n";
// Repeats CLOSING_NOTICE of the driver and must change with it. Where a test expects it directly
// behind a message, nothing else may have been printed in between.
const char NOTICE[] =
    "JEX has finished. For help with this product, contact its publisher.\n";

// An archive on C:\ whose plan ends the run at once (Esc when the plan asks).
void put_archive(TestHost& host, const std::string& path, const ArchiveBuilder& archive) {
  host.add_file(path, archive.bytes());
}

// Only the program's name is passed, so there is no archive name and no option error. That is why
// the usage line stands alone, without the hint to run --help that follows a bad option.
TEST(driver, no_argument_prints_usage_and_notice) {
  TestHost host;
  EXPECT_EQ(EXIT_USAGE, run_program(host, {"jex"}));
  EXPECT_EQ(std::string(BANNER) + "Usage: JEX [d:][path]filename[.JEX]\n" + NOTICE, host.output);
}

// The dot in new.ver belongs to a directory, so .JEX is still added to the last component.
TEST(driver, missing_archive_names_it_in_capitals) {
  TestHost host;
  EXPECT_EQ(EXIT_ARCHIVE, run_program(host, {"jex", "c:\\new.ver\\setup"}));
  EXPECT_EQ(std::string(BANNER) + "Error opening input file C:\\NEW.VER\\SETUP.JEX\n" + NOTICE,
            host.output);
  // After SETUP.JEX fails, the driver also tries the plain name SETUP. It puts the first error
  // back afterwards, so the reason given here belongs to the file that the message names.
  EXPECT_EQ("jex: C:\\NEW.VER\\SETUP.JEX: cannot open: No such file or directory\n", host.errors);
}

struct NameCase {
  const char* argument;
  const char* opened;  // the file the driver opens, from C:\WORK
};
// Backslash, slash and colon all end the directory part. A closing dot counts as a dot, so
// "setup." gets no extension. Names without a leading backslash start from WORK, also behind "c:".
const NameCase NAME_CASES[] = {
    {"setup", "C:\\WORK\\SETUP.JEX"},
    {"setup.new", "C:\\WORK\\SETUP.NEW"},
    // Only the last component's dot counts, as a Linux user expects of ./SETUP.
    {"..\\setup", "C:\\SETUP.JEX"},
    {"c:\\new.ver\\setup", "C:\\NEW.VER\\SETUP.JEX"},
    {"./setup", "C:\\WORK\\SETUP.JEX"},
    {"../dist.d/setup", "C:\\DIST.D\\SETUP.JEX"},
    {"c:setup", "C:\\WORK\\SETUP.JEX"},
    {"..\\setup.", "C:\\SETUP."},
    {"MiXeD", "C:\\WORK\\MIXED.JEX"},
};

TEST(driver, archive_name_rule) {
  for (const NameCase& c : NAME_CASES) {
    SCOPED_TRACE(c.argument);
    TestHost host;
    host.drives[2].current_directory = "WORK";
    put_archive(host, c.opened, ArchiveBuilder());
    run_program(host, {"jex", c.argument});
    // Exactly one open: the headers and everything later come from the same stream, and the
    // fallback to a name without extension isn't tried when the first open succeeds.
    EXPECT_EQ(1, host.open_count[host.key(c.opened)]);
    EXPECT_EQ(std::string::npos, host.output.find("Error opening input file"));
  }
}

// The version is a signed 16-bit number and only values above 1 are refused. Taken as unsigned, -3
// would be 65533 and wrongly turned away.
TEST(driver, newer_format_version_is_refused) {
  for (int version : {-3, 0, 1, 2}) {
    SCOPED_TRACE(version);
    TestHost host;
    ArchiveBuilder archive;
    archive.format_version = static_cast<int16_t>(version);
    put_archive(host, "C:\\SETUP.JEX", archive);
    const int status = run_program(host, {"jex", "setup"});
    const bool refused =
        host.output.find("Installation of SETUP.JEX requires version 2 or higher of this JEX "
                         "program.\nPlease upgrade your copy of JEX.EXE to the most current "
                         "level.\n") != std::string::npos;
    EXPECT_EQ(version > 1, refused);
    // The status is checked for refusals alone, because an accepted archive goes on to the plan,
    // which then decides how the run ends.
    if (version > 1) {
      EXPECT_EQ(EXIT_ARCHIVE, status);
    }
  }
}

struct DisplayCase {
  uint8_t display_flags;
  int adapter;
  const char* shown;  // what follows the banner, up to the listing
  bool refused;
};
// Flag 1 turns the check on; with 0 no adapter line is printed at all. The rows expect 3 to demand
// CGA, 5 EGA and 7 VGA, while 1 and 9 demand nothing. So 7 on an EGA adapter is level 2 against a
// needed 3 and is refused, and a better adapter than needed passes.
const DisplayCase DISPLAY_CASES[] = {
    {0, ADAPTER_CGA, "", false},
    {1, ADAPTER_HERCULES, "No graphics detected - monochrome text display assumed\n\n", false},
    {1, ADAPTER_3270, "No graphics detected - monochrome text display assumed\n\n", false},
    {1, ADAPTER_NONE, "No graphics detected - monochrome text display assumed\n\n", false},
    {1, ADAPTER_ATT_400, "CGA graphics detected\n\n", false},
    {1, ADAPTER_EGA_MONO, "EGA graphics detected\n\n", false},
    {1, ADAPTER_8514, "XGA graphics detected\n\n", false},
    {7, ADAPTER_EGA,
     "EGA graphics detected\nThis SETUP.JEX file requires VGA graphics support\n", true},
    {7, ADAPTER_VGA, "VGA graphics detected\n\n", false},
    {5, ADAPTER_MCGA,
     "CGA graphics detected\nThis SETUP.JEX file requires EGA graphics support\n", true},
    {3, ADAPTER_HERCULES,
     "No graphics detected - monochrome text display assumed\nThis SETUP.JEX file requires CGA "
     "graphics support\n",
     true},
    {9, ADAPTER_NONE, "No graphics detected - monochrome text display assumed\n\n", false},
};

TEST(driver, display_gate) {
  for (const DisplayCase& c : DISPLAY_CASES) {
    SCOPED_TRACE(testing::Message() << int(c.display_flags) << " on adapter " << c.adapter);
    TestHost host;
    host.adapter = c.adapter;
    ArchiveBuilder archive;
    archive.display_flags = c.display_flags;
    put_archive(host, "C:\\SETUP.JEX", archive);
    const int status = run_program(host, {"jex", "setup"});
    // For an accepted display this is only the beginning, as the listing follows. The blank line
    // that closes the detection message is part of it.
    const std::string start = std::string(BANNER) + c.shown;
    EXPECT_EQ(start, host.output.substr(0, start.size()));
    if (c.refused) {
      // The whole output this time: after a refusal the notice comes at once and nothing is
      // listed.
      EXPECT_EQ(start + NOTICE, host.output);
      EXPECT_EQ(EXIT_ARCHIVE, status);
    }
  }
}

TEST(driver, input_buffer_halves_until_granted) {
  struct BufferCase {
    size_t heap_limit;
    const char* message;
  };
  // The size is halved until it fits the heap limit: 4096 takes three steps, through 16K and 8K.
  // The message counts whole kilobytes, so the smallest buffer gives (512 + 1) / 1024 = 0 and
  // shows as 0K. A first request that is granted prints nothing.
  const BufferCase cases[] = {
      {40000, ""},
      {16384, "Unable to allocate 32K input buffer - using 16K buffer\n"},
      {4096, "Unable to allocate 32K input buffer - using 4K buffer\n"},
      {512, "Unable to allocate 32K input buffer - using 0K buffer\n"},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.heap_limit);
    TestHost host;
    put_archive(host, "C:\\SETUP.JEX", ArchiveBuilder());
    host.heap_limit = c.heap_limit;
    run_program(host, {"jex", "setup"});
    const std::string start = std::string(BANNER) + c.message;
    EXPECT_EQ(start, host.output.substr(0, start.size()));
  }
}

TEST(driver, damaged_headers_are_refused_with_a_message) {
  struct DamageCase {
    const char* what;
    ArchiveBuilder archive;
    size_t cut;  // bytes kept; 0 keeps all
    const char* message;
  };
  // One character over the limit of 80.
  ArchiveBuilder long_title;
  long_title.title = std::string(81, 'T');
  // 1 + 66 + 1 = 68 characters. The limit is 66 because the drive letter and colon come in front,
  // which makes the 68 that a target path may have.
  ArchiveBuilder long_dir;
  long_dir.default_dir = "\\" + std::string(66, 'D') + "\\";
  // Only the count in the header is raised; no entries are added. The count must therefore be
  // judged before the missing entries are, or the message would be another one.
  ArchiveBuilder many;
  many.entry_count = 1821;
  // Holds an escape sequence that clears a terminal. The expected message describes the fault
  // without repeating the directory, so the sequence never reaches the screen.
  ArchiveBuilder control_dir;
  control_dir.default_dir = "\\A\x1b[2J\\";
  // Names join behind the directory: without its closing backslash they would land beside it.
  ArchiveBuilder open_dir;
  open_dir.default_dir = "\\KEEP\\USER";
  ArchiveBuilder relative_dir;
  relative_dir.default_dir = "PRODUCT\\";
  ArchiveBuilder cut_dir;  // a zero byte inside the directory ends it there
  // The length of 7 carries the zero byte and the text behind it into the archive. What counts is
  // then \TES, which lacks the closing backslash.
  cut_dir.default_dir = std::string("\\TES\0X\\", 7);
  // The last three rows keep 4, 9 and 14 bytes, so the header breaks off in the title, in the
  // numeric fields and in the directory; all three must give the same message.
  const DamageCase cases[] = {
      {"long title", long_title, 0,
       "Archive SETUP.JEX is damaged: its title is longer than 80 characters\n"},
      {"long dir", long_dir, 0,
       "Archive SETUP.JEX is damaged: its default directory is longer than 66 characters\n"},
      {"too many", many, 0, "Archive SETUP.JEX has 1821 entries; this installer handles at most 1820\n"},
      {"control in dir", control_dir, 0,
       "Archive SETUP.JEX is damaged: its default directory is not a directory name\n"},
      {"dir without its closing backslash", open_dir, 0,
       "Archive SETUP.JEX is damaged: its default directory is not a directory name\n"},
      {"dir without its leading backslash", relative_dir, 0,
       "Archive SETUP.JEX is damaged: its default directory is not a directory name\n"},
      {"zero byte inside the dir", cut_dir, 0,
       "Archive SETUP.JEX is damaged: its default directory is not a directory name\n"},
      {"cut in title", ArchiveBuilder(), 4, "Archive SETUP.JEX is damaged: its header is incomplete\n"},
      {"cut in fields", ArchiveBuilder(), 9, "Archive SETUP.JEX is damaged: its header is incomplete\n"},
      {"cut in dir", ArchiveBuilder(), 14, "Archive SETUP.JEX is damaged: its header is incomplete\n"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    std::vector<uint8_t> bytes = c.archive.bytes();
    if (c.cut != 0) bytes.resize(c.cut);
    host.add_file("C:\\SETUP.JEX", bytes);
    EXPECT_EQ(EXIT_ARCHIVE, run_program(host, {"jex", "setup"}));
    // Compared whole, so a damaged header may lead to neither a listing nor a question.
    EXPECT_EQ(std::string(BANNER) + c.message + NOTICE, host.output);
  }
}

}  // namespace
}  // namespace jex
