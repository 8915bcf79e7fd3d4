// An archive over 4 GiB, as a sparse file of a few KB on disk, installed by the real jex: an
// entry whose data begin beyond what a 32-bit position reaches is refused as damaged, instead
// of being made of bytes that belong elsewhere in the archive; `jexpack test` fails it alike.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "tests/support/jex_process.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

TEST(large_archive, data_beyond_4_gib_are_refused_as_damaged) {
  // Two entries of 2 GiB - 1 that no display wants (their data are never read), then the five
  // bytes of HELLO.TXT at 2^32 - 2 bytes into the data area, past the 32-bit range.
  std::vector<uint8_t> headers = {4, 0, 'B', 'I', 'G', '!', 0, 1, 0, 3, 0, 0, 7, 0};
  for (char c : std::string("\\LARGE\\")) headers.push_back(static_cast<uint8_t>(c));
  headers.push_back(0);
  const auto add_entry = [&](const char* name, uint32_t size, uint8_t display_mask) {
    EntryHeader entry;
    std::strncpy(entry.name, name, ENTRY_NAME_SIZE - 1);
    entry.stored_size = entry.original_size = size;
    entry.file_time = 0x53C0;
    entry.file_date = 0x18CF;
    entry.display_mask = display_mask;
    entry.flags = static_cast<uint8_t>(MODE_REPLACE << INSTALL_MODE_SHIFT);
    uint8_t bytes[ENTRY_HEADER_SIZE];
    write_entry_header(entry, bytes);
    headers.insert(headers.end(), bytes, bytes + ENTRY_HEADER_SIZE);
  };
  add_entry("SKIP1.DAT", 0x7FFFFFFF, 0);
  add_entry("SKIP2.DAT", 0x7FFFFFFF, 0);
  add_entry("HELLO.TXT", 5, 0x1F);
  const off_t hello_at = static_cast<off_t>(headers.size()) + 2 * off_t{0x7FFFFFFF};
  ASSERT_GT(hello_at, off_t{0xFFFFFFFF});

  TempDir dir;
  const std::string archive = dir / "BIG.JEX";
  const int fd = open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(headers.size()), write(fd, headers.data(), headers.size()));
  // Where a position clamped below 2^32 would land: bytes that are not HELLO.TXT's.
  const char other[] = "OTHER";
  ASSERT_EQ(5, pwrite(fd, other, 5, off_t{0xFFFFFFFF} - 65536 + off_t(headers.size())));
  if (pwrite(fd, "hello", 5, hello_at) != 5) {
    close(fd);
    GTEST_SKIP() << "this file system holds no file over 4 GiB";
  }
  close(fd);
  fs::create_directories(dir.path() / "c");

  const JexResult run =
      run_jex(JEX_BINARY, dir.path(), {"BIG"}, {{"JEX_DRIVE_C", (dir / "c")}}, "Y");
  EXPECT_EQ(4, run.exit_status) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("Entry HELLO.TXT is damaged: its data lie beyond the 4 GiB that an "
                            "archive can reach\n"))
      << run.output;
  EXPECT_FALSE(fs::exists(dir.path() / "c" / "LARGE" / "HELLO.TXT"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "c" / "LARGE"));
#ifdef JEXPACK_BINARY
  const std::string out = dir / "test.out";
  const int status = std::system((std::string(JEXPACK_BINARY) + " test -q '" + archive + "' >'" +
                                  out + "'").c_str());
  EXPECT_EQ(1, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_NE(std::string::npos,
            read_file(out).find("HELLO.TXT: its data lie beyond the 4 GiB that an archive can "
                                "reach\n"))
      << read_file(out);
#endif
}

}  // namespace
}  // namespace jex
