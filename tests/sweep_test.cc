// Sweeps over damaged copies of real archives: every truncation of each fixture, and a dozen
// values at every byte of its headers (0, 1, 0x7F, 0x80, 0xFF and the eight bit flips). Each copy
// is installed to its end with Y typed at every question. Whatever the damage, the run ends with
// a documented status, a clear message or a correct installation of what is well-formed, never a
// file outside the confirmed target, a damaged existing file or a temporary left behind
// (tests/support/run_check.h). A truncation leaves the headers it keeps as they were, so every
// file it installs must be the fixture's own file, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "control/run.h"
#include "pack/encoder.h"
#include "tests/support/archive_builder.h"
#include "tests/support/archive_reader.h"
#include "tests/support/run_check.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

const FileStamp STAMP{dos_time(10, 30, 0), dos_date(1992, 6, 15)};
const FileStamp OLD_STAMP{dos_time(8, 0, 0), dos_date(1990, 1, 2)};
const std::string KEYS(12, 'Y');  // Y to every question, and more than any run asks

// Text that compresses like a real file: words drawn by a fixed generator, lines of varied length.
std::string sample_text(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {"install", "the ",  "archive", " file", "DOS",  "\r\n",
                                      "setup",   " of ",  "drive",   " 1992", "JEX ", "data"};
  std::string text;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    text += WORDS[(seed >> 16) % std::size(WORDS)];
  }
  text.resize(size);
  return text;
}

std::vector<uint8_t> compressed(const std::string& text) {
  return compress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

struct Fixture {
  const char* name;
  ArchiveBuilder archive;
  std::map<std::string, std::string> installed;  // name -> content, for every file it writes
  // Files in the target before the run.
  std::map<std::string, std::string> existing;
};

// A product: replaced, updated and new files, stored and compressed, a file to delete and one to
// run; the last entry is compressed, so a cut at the very end meets the decoder.
Fixture product_fixture() {
  Fixture f{"product", {}, {}, {}};
  f.archive.title = "SWEEP PRODUCT";
  f.archive.default_dir = "\\PRODUCT\\";
  const std::string readme = sample_text(300, 1);
  const std::string program = sample_text(1500, 2);
  const std::string help = sample_text(600, 3);
  f.archive.add_stored("README.TXT", readme, MODE_REPLACE);
  f.archive.add_compressed("PROGRAM.EXE", compressed(program), 1500, MODE_UPDATE);
  f.archive.add_stored("OLD.DLL", "", MODE_DELETE);
  f.archive.add_stored("GO.BAT", "@echo go\r\n", MODE_REPLACE, FLAG_RUN);
  f.archive.add_compressed("HELP.DAT", compressed(help), 600, MODE_PROMPT);
  for (TestEntry& entry : f.archive.entries) {
    entry.file_time = STAMP.time;
    entry.file_date = STAMP.date;
  }
  f.installed = {{"README.TXT", readme}, {"PROGRAM.EXE", program}, {"GO.BAT", "@echo go\r\n"},
                 {"HELP.DAT", help}};
  f.existing = {{"README.TXT", "the old read-me"},
                {"PROGRAM.EXE", "an older program"},
                {"OLD.DLL", "left by version 1"},
                {"HELP.DAT", "help the user edited"}};
  return f;
}

// The display gate and the look-back: two copies of one file for different displays, the second
// looking back at the first, and a compressed entry between stored ones.
Fixture display_fixture() {
  Fixture f{"display", {}, {}, {}};
  f.archive.title = "DISPLAYS";
  f.archive.display_flags = DISPLAY_CHECK | (1 << 1);  // needs CGA; the host has VGA
  f.archive.default_dir = "\\GAME\\";
  const std::string vga = sample_text(500, 4);
  const std::string cga = sample_text(300, 5);
  const std::string level = sample_text(800, 6);
  f.archive.add_stored("SCREEN.DRV", cga, MODE_REPLACE).display_mask = 0x02;
  f.archive.add_compressed("SCREEN.DRV", compressed(vga), 500, MODE_REPLACE, FLAG_LOOK_BACK)
      .display_mask = 0x08;
  f.archive.add_stored("SCORES.DAT", "0000000000", MODE_BYPASS);  // there: never read
  f.archive.add_compressed("LEVEL1.DAT", compressed(level), 800, MODE_BYPASS);
  for (TestEntry& entry : f.archive.entries) {
    entry.file_time = STAMP.time;
    entry.file_date = STAMP.date;
  }
  f.installed = {{"SCREEN.DRV", vga}, {"LEVEL1.DAT", level}};
  f.existing = {{"SCREEN.DRV", "the old driver"}, {"SCORES.DAT", "high scores"}};
  return f;
}

std::string target_of(const Fixture& f) { return "C:" + f.archive.default_dir; }

struct SweepRun {
  int status = 0;
  std::string broken;  // the first rule the run broke, empty when it kept them all
  TestHost host;
};

void run_copy(const Fixture& f, const std::vector<uint8_t>& bytes, SweepRun& run) {
  TestHost& host = run.host;
  host.add_file("C:\\SETUP.JEX", bytes);
  host.add_file("C:\\KEEP\\USER.DOC", "the user's own file", OLD_STAMP);
  host.add_file("D:\\README.TXT", "on another drive", OLD_STAMP);
  for (const auto& [name, content] : f.existing) host.add_file(target_of(f) + name, content, OLD_STAMP);
  // 100 KB free: a damaged size asks for more and is refused by the plan, which keeps every
  // run small.
  host.drives[2].space = DiskSpace{200, 1000, 512, 1};
  host.type(KEYS);
  const HostSnapshot before = take_snapshot(host);
  run.status = run_program(host, {"jex", "SETUP"});
  if (run.status != EXIT_OK && run.status != EXIT_FATAL && run.status != EXIT_ARCHIVE &&
      run.status != EXIT_ENTRY_FAILED && run.status != EXIT_NO_ANSWER) {
    run.broken = "exit status " + std::to_string(run.status);
    return;
  }
  run.broken = find_unexpected_change(before, host, bytes, KEYS);
}

// Every file the run wrote in the target is the fixture's own, whole, with the entry's stamp.
std::string wrong_installed_file(const Fixture& f, const TestHost& host) {
  for (const auto& [name, content] : f.installed) {
    const std::string path = target_of(f) + name;
    if (!host.has_file(path)) continue;
    const TestFile& file = host.file(path);
    const auto existing = f.existing.find(name);
    if (existing != f.existing.end() && host.file_text(path) == existing->second &&
        file.stamp.date == OLD_STAMP.date) {
      continue;  // left as it was
    }
    if (host.file_text(path) != content || file.stamp.date != STAMP.date ||
        file.stamp.time != STAMP.time) {
      return name + " is not the fixture's file";
    }
  }
  return "";
}

Fixture fixture_named(const std::string& name) {
  return name == "product" ? product_fixture() : display_fixture();
}

// One fixture per test, so that CTest runs the sweeps side by side.
class sweep : public ::testing::TestWithParam<const char*> {};

TEST_P(sweep, whole_fixture_installs_every_file) {
  const Fixture f = fixture_named(GetParam());
  SweepRun run;
  run_copy(f, f.archive.bytes(), run);
  EXPECT_EQ(EXIT_OK, run.status) << run.host.output;
  EXPECT_EQ("", run.broken);
  for (const auto& [name, content] : f.installed) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(run.host.has_file(target_of(f) + name));
    EXPECT_EQ(content, run.host.file_text(target_of(f) + name));
  }
  EXPECT_EQ("", wrong_installed_file(f, run.host));
}

TEST_P(sweep, every_truncation) {
  const Fixture f = fixture_named(GetParam());
  const std::vector<uint8_t> whole = f.archive.bytes();
  for (size_t kept = 0; kept < whole.size(); ++kept) {
    SweepRun run;
    run_copy(f, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(kept)), run);
    const std::string wrong = run.broken.empty() ? wrong_installed_file(f, run.host) : run.broken;
    if (!wrong.empty()) {
      ADD_FAILURE() << "cut to " << kept << " of " << whole.size() << " bytes: " << wrong << "\n"
                    << run.host.output;
      break;
    }
    // Every fixture's last entry is installed, so a cut always shows.
    if (run.status == EXIT_OK) {
      ADD_FAILURE() << "cut to " << kept << " bytes ended with status 0\n" << run.host.output;
      break;
    }
  }
}

TEST_P(sweep, every_header_byte_changed) {
  const Fixture f = fixture_named(GetParam());
  const std::vector<uint8_t> whole = f.archive.bytes();
  const ReadArchive read = read_archive_bytes(whole);
  ASSERT_TRUE(read.complete);
  int failures = 0;
  for (size_t at = 0; at < read.data_start && failures < 5; ++at) {
    std::vector<uint8_t> values = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    for (int bit = 0; bit < 8; ++bit) values.push_back(static_cast<uint8_t>(whole[at] ^ (1 << bit)));
    for (uint8_t value : values) {
      if (value == whole[at]) continue;
      std::vector<uint8_t> changed = whole;
      changed[at] = value;
      SweepRun run;
      run_copy(f, changed, run);
      if (!run.broken.empty()) {
        ADD_FAILURE() << "byte " << at << " set to " << int{value} << ": " << run.broken << "\n"
                      << run.host.output;
        ++failures;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(fixtures, sweep, ::testing::Values("product", "display"));

}  // namespace
}  // namespace jex
