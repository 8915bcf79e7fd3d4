// Archives made by jexpack, installed by the real jex: every file arrives byte for byte with the
// stamp the archive gave it, whether stored or compressed, stamped from a manifest or from the
// source's own modification time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/archive_reader.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

// Gives the command's exit code, or -1 when it did not exit normally, for instance when a signal
// ended it. For a pipeline this is the code of its last command.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed stat is recorded as a test failure but does not stop the test; the zeroed struct then
// makes the result 0.
time_t mtime_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
  return info.st_mtime;
}

// The POSIX time of a DOS stamp read in UTC (the tests run both programs with TZ=UTC0).
time_t utc_of(int year, int month, int day, int hour, int minute, int second) {
  // struct tm counts years from 1900 and months from 0, so 1999-12 goes in as 99 and 11. timegm
  // reads the fields as UTC whatever time zone the test process has.
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

TEST(jexpack_install, jex_installs_what_jexpack_packed) {
  TempDir work;
  std::string text;
  // Repetitive lines with varying numbers (0, 7919, 5831, ...) give the encoder plenty to shrink.
  // The largest product, 19999 * 7919, still fits in an int.
  for (int i = 0; i < 20000; ++i) text += "record " + std::to_string(i * 7919 % 10007) + "\n";
  // The fixed seed yields the same noise on every run, so whether it compresses does not change
  // between runs.
  std::mt19937 generator(7);
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(generator());
  work.write("src/records.txt", text);
  work.write("src/noise.bin", noise);
  work.write("src/empty.dat", "");
  work.write("src/readme.txt", "Read me.\r\n");
  const std::string own_time = work.write("src/own.txt", "stamped by its file");
  // DOS times count in steps of two seconds, so the odd 41 set here must come back as 40 in the
  // table below.
  std::filesystem::last_write_time(
      own_time, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                    std::chrono::seconds(utc_of(2001, 9, 8, 1, 46, 41)))));  // odd second
  // Gives the delete entry something to remove.
  work.write("drive/E2E/OLD.TXT", "an earlier version's file");
  // The top-level stamp serves the entries without one of their own: NOISE.EXE, EMPTY.DAT and
  // README.TXT. The records carry a fixed stamp instead, and own.txt takes its modification time.
  work.write("setup.toml",
             "title = \"End to end\"\n"
             "default_dir = \"E2E\"\n"
             "stamp = 1992-06-15T10:30:00\n"
             "[[entry]]\nsource = \"src/records.txt\"\nstamp = 1999-12-31T23:59:58\n"
             "[[entry]]\nsource = \"src/noise.bin\"\nname = \"NOISE.EXE\"\n"
             "[[entry]]\nsource = \"src/empty.dat\"\n"
             "[[entry]]\nsource = \"src/readme.txt\"\ncompression = \"compressed\"\n"
             "[[entry]]\nsource = \"src/own.txt\"\nstamp = \"mtime\"\n"
             "[[entry]]\nname = \"OLD.TXT\"\nmode = \"delete\"\n");
  const std::string cd = "cd '" + work.path().string() + "' && TZ=UTC0 ";
  ASSERT_EQ(0, run(cd + JEXPACK_BINARY + " create drive/SETUP.JEX -m setup.toml"));
  ASSERT_EQ(0, run(cd + JEXPACK_BINARY + " test -q drive/SETUP.JEX >/dev/null"));
  const ReadArchive archive = read_archive_bytes(read_file_bytes(work / "drive/SETUP.JEX"));
  // Fatal on mismatch, because the entries are indexed next. The delete entry counts too, hence
  // six for five files.
  ASSERT_EQ(6u, archive.entries.size());
  EXPECT_EQ(0x01, archive.entries[0].flags & 0x01);  // records compress
  EXPECT_EQ(0x01, archive.entries[3].flags & 0x01);  // compressed on request
  EXPECT_EQ(0x00, archive.entries[1].flags & 0x01);  // noise does not

  // The piped Y answers jex's prompt. The shell expands $PWD after entering drive, so that
  // directory stands in for drive C and the files land in drive/E2E. The transcript goes one level
  // up, out of the installed tree.
  const int status =
      run(cd + "cd drive && printf Y | JEX_DRIVE_C=\"$PWD\" " JEX_BINARY " SETUP >../jex.out 2>&1");
  std::ifstream transcript(work / "jex.out");
  std::stringstream shown;
  shown << transcript.rdbuf();
  ASSERT_EQ(0, status) << shown.str();

  const struct {
    const char* installed;
    const char* source;
    time_t stamp;
  } FILES[] = {
      {"RECORDS.TXT", "src/records.txt", utc_of(1999, 12, 31, 23, 59, 58)},
      {"NOISE.EXE", "src/noise.bin", utc_of(1992, 6, 15, 10, 30, 0)},
      {"EMPTY.DAT", "src/empty.dat", utc_of(1992, 6, 15, 10, 30, 0)},
      {"README.TXT", "src/readme.txt", utc_of(1992, 6, 15, 10, 30, 0)},
      {"OWN.TXT", "src/own.txt", utc_of(2001, 9, 8, 1, 46, 40)},
  };
  for (const auto& f : FILES) {
    SCOPED_TRACE(f.installed);
    const std::string installed = work / (std::string("drive/E2E/") + f.installed);
    EXPECT_EQ(read_file_bytes(work / f.source), read_file_bytes(installed));
    EXPECT_EQ(f.stamp, mtime_of(installed));
  }
  EXPECT_FALSE(std::filesystem::exists(work / "drive/E2E/OLD.TXT")) << shown.str();
  // Six entries less the deletion leave five files; a leftover temporary would raise the count.
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(work / "drive/E2E")) {
    names.push_back(item.path().filename().string());
  }
  EXPECT_EQ(5u, names.size()) << shown.str();
}

// The real jex reads a large stored file's pieces ahead on helper threads: one byte flipped in
// a piece well inside it keeps the old file, leaves no temporary, and the entries after it still
// arrive whole.
TEST(jexpack_install, a_flipped_byte_deep_in_a_stored_file_installs_nothing) {
  TempDir work;
  std::mt19937 generator(11);
  std::string noise(300000, '\0');  // five 64 KiB pieces and a bit
  for (char& c : noise) c = static_cast<char>(generator());
  work.write("src/big.bin", noise);
  work.write("src/after.bin", noise.substr(0, 70000));
  const std::string old_big = "the old big file";
  work.write("drive/E2E/BIG.BIN", old_big);
  const std::string cd = "cd '" + work.path().string() + "' && TZ=UTC0 ";
  ASSERT_EQ(0, run(cd + JEXPACK_BINARY +
                   " create drive/SETUP.JEX -q -d E2E --store --mode replace "
                   "src/big.bin src/after.bin"));
  const std::string path = work / "drive/SETUP.JEX";
  std::vector<uint8_t> bytes = read_file_bytes(path);
  const ReadArchive archive = read_archive_bytes(bytes);
  ASSERT_EQ(2u, archive.entries.size());
  ASSERT_EQ(2, archive.block.hash_id);
  bytes[archive.entries[0].data_offset + 3 * 65536 + 123] ^= 0x20;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  const int status =
      run(cd + "cd drive && printf Y | JEX_DRIVE_C=\"$PWD\" " JEX_BINARY " SETUP >../jex.out 2>&1");
  std::ifstream transcript(work / "jex.out");
  std::stringstream shown;
  shown << transcript.rdbuf();
  // Found before anything was written: the file after it is not installed either, and the
  // directory holds what it held, no probe and no temporary.
  EXPECT_EQ(3, status) << shown.str();
  EXPECT_NE(std::string::npos, shown.str().find("is damaged: the data of entry BIG.BIN do not match"))
      << shown.str();
  EXPECT_EQ(std::vector<uint8_t>(old_big.begin(), old_big.end()),
            read_file_bytes(work / "drive/E2E/BIG.BIN"));
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(work / "drive/E2E")) {
    names.push_back(item.path().filename().string());
  }
  EXPECT_EQ((std::vector<std::string>{"BIG.BIN"}), names);
}

}  // namespace
}  // namespace jex
