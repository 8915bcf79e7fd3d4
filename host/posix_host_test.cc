// The POSIX host as a whole: the display class, free space by drive, and the program itself
// running on it.

#include "host/posix_host.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/archive_builder.h"
#include "tests/support/jex_process.h"
#include "tests/support/posix_fixture.h"

namespace jex {
namespace {

using posix_host = PosixFixture;

TEST_F(posix_host, display_comes_from_jex_display) {
  struct Case {
    const char* value;
    int code;
  };
  // Names match in any letter case. A number counts only from 1 to 10 with nothing after it, so
  // "0", "11", "-2" and "7x" fall back to VGA, just as an unset, empty or unknown value does.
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
  // EGA differs from the VGA fallback, so a host that ignored the variable would fail here.
  EXPECT_EQ(ADAPTER_EGA, make_posix_host()->detect_adapter());
}

TEST_F(posix_host, free_space_reports_geometry_and_not_ready_drives) {
  make_dirs("d");
  map('D', "d");
  map('E', "missing");
  std::unique_ptr<Host> host = make_posix_host();
  DiskSpace space{};
  // Drives are numbered from 0 for A, so D is 3.
  host->free_space(3, space);  // D
  EXPECT_EQ(512u, space.bytes_per_sector);
  // The not-ready mark is carried in sectors_per_cluster itself, so it is ruled out before the
  // figures are judged as a real geometry.
  ASSERT_NE(DRIVE_NOT_READY, space.sectors_per_cluster);
  EXPECT_GE(space.sectors_per_cluster, 1u);
  EXPECT_GT(space.total_clusters, 0u);
  EXPECT_LE(space.available_clusters, space.total_clusters);
  DiskSpace current{};
  host->free_space(2, current);  // C, on the same file system
  // Only the fixed figures are compared: the free count may move between the two calls as other
  // processes write.
  EXPECT_EQ(space.sectors_per_cluster, current.sectors_per_cluster);
  EXPECT_EQ(space.total_clusters, current.total_clusters);

  // 25 is Z, the last letter; 26 and -1 fall just outside the range on either side.
  for (int drive : {4, 5, 25, 26, -1}) {  // E's directory is missing; F and Z are not mapped
    SCOPED_TRACE(drive);
    DiskSpace none{};
    host->free_space(drive, none);
    EXPECT_EQ(DRIVE_NOT_READY, none.sectors_per_cluster);
    // The marker text shows that a failed call leaves the caller's string alone.
    std::string directory = "untouched";
    EXPECT_EQ(-1, host->current_directory(drive, directory));
    EXPECT_EQ("untouched", directory);
  }
}

TEST_F(posix_host, the_program_runs_on_the_posix_host) {
  const std::string banner = "JEX(tm) 1.2 (\"jexy\") Zippy Software Installation\n\n";
  auto run = [&](std::vector<std::string> args) { return run_jex(JEX_BINARY, top_, args, {}, ""); };
  const JexResult usage = run({});
  // Finding the text at 0 means that the output begins with the banner, with nothing printed
  // before it.
  EXPECT_EQ(0u, usage.output.find(banner + "Usage: JEX [d:][path]filename[.JEX]\n"));
  EXPECT_NE(std::string::npos, usage.output.find("JEX has finished."));
  EXPECT_EQ(2, usage.exit_status);

  const JexResult missing = run({"missing"});
  EXPECT_EQ(0u, missing.output.find(banner + "Error opening input file MISSING.JEX"));
  EXPECT_EQ(3, missing.exit_status);

  // "setup" is taken as SETUP.JEX and finds setup.jex.
  ArchiveBuilder archive;
  archive.format_version = 99;
  const std::vector<uint8_t> bytes = archive.bytes();
  // Built from a range, the string keeps any zero bytes in the archive.
  write("setup.jex", std::string(bytes.begin(), bytes.end()));
  const JexResult newer = run({"setup"});
  EXPECT_NE(std::string::npos,
            newer.output.find("Installation of SETUP.JEX requires version 99 or higher"));
}

}  // namespace
}  // namespace jex
