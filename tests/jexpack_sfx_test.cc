// Self-extracting installers made by the real jexpack and run as a user runs them: the Linux
// program installs on its own, even in an empty root, every jex option works on it, jex and
// jexpack read it, a changed byte is refused, and --minisig signs the whole file for minisign.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/sfx_locator.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

// The command's standard output and error together, in out.
ShellRun run_in(const TempDir& dir, const std::string& command) {
  return run_shell(dir.path(), "(" + command + ") 2>&1");
}

const std::string JEXPACK = JEXPACK_BINARY;
const std::string JEX = JEX_BINARY;
const std::string STUB = JEX_STUB_LINUX;
const std::string DEMO = std::string(JEX_SOURCE_DIR) + "/demo/demo.toml";

void flip_byte(const std::string& path, uint64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  const char byte = static_cast<char>(file.get() ^ 0x01);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(byte);
}

// The installer is the stub, the very archive that jexpack makes as a .JEX, and the locator;
// built twice, it is the same bytes.
TEST(jexpack_sfx, installer_is_stub_archive_and_locator) {
  TempDir dir;
  ASSERT_EQ(0, run_in(dir, JEXPACK + " create -q -m " + DEMO + " DEMO.JEX").status);
  const ShellRun made = run_in(dir, JEXPACK + " create -q --sfx linux -m " + DEMO);
  ASSERT_EQ(0, made.status) << made.out;
  const std::string stub = read_file(STUB);
  const std::string archive = read_file(dir / "DEMO.JEX");
  const std::string installer = read_file(dir / "SETUP");
  ASSERT_FALSE(stub.empty());
  const std::vector<uint8_t> locator = make_sfx_locator(stub.size(), archive.size());
  EXPECT_EQ(stub + archive + std::string(locator.begin(), locator.end()), installer);
  EXPECT_NE(std::filesystem::perms::none, std::filesystem::status(dir / "SETUP").permissions() &
                                               std::filesystem::perms::owner_exec);

  ASSERT_EQ(0, run_in(dir, JEXPACK + " create -q --sfx linux --stub " + STUB + " -m " + DEMO +
                               " AGAIN").status);
  EXPECT_EQ(installer, read_file(dir / "AGAIN"));

  const ShellRun listed = run_in(dir, JEXPACK + " list SETUP");
  EXPECT_EQ(0, listed.status) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("Entries         4, data area at offset 145"))
      << listed.out;
  const ShellRun tested = run_in(dir, JEXPACK + " test -q SETUP");
  EXPECT_EQ(0, tested.status) << tested.out;
  EXPECT_NE(std::string::npos, tested.out.find("4 entries checked against their hashes"))
      << tested.out;
}

// An archive cut short reads the same inside an installer as alone: the locator after it is
// never taken for the archive's bytes.
TEST(jexpack_sfx, cut_archive_reads_the_same_inside_an_installer) {
  TempDir dir;
  ASSERT_EQ(0, run_in(dir, JEXPACK + " create -q -m " + DEMO + " DEMO.JEX").status);
  const std::string cut = read_file(dir / "DEMO.JEX").substr(0, 200);  // inside the entry table
  const std::string stub = read_file(STUB);
  const std::vector<uint8_t> locator = make_sfx_locator(stub.size(), cut.size());
  dir.write("CUT.JEX", cut);
  dir.write("CUT", stub + cut + std::string(locator.begin(), locator.end()));
  for (const char* command : {" list ", " test -q "}) {
    SCOPED_TRACE(command);
    const ShellRun alone = run_in(dir, JEXPACK + command + "CUT.JEX | grep -v '^Archive'");
    const ShellRun inside =
        run_in(dir, JEXPACK + command + "CUT | grep -v '^Archive\\|^Installer'");
    EXPECT_EQ(run_in(dir, JEXPACK + command + "CUT.JEX").status,
              run_in(dir, JEXPACK + command + "CUT").status);
    EXPECT_FALSE(alone.out.empty());
    std::string expected = alone.out;
    for (size_t at; (at = expected.find("CUT.JEX")) != std::string::npos;) {
      expected.replace(at, 7, "CUT");
    }
    EXPECT_EQ(expected, inside.out);
  }
}

TEST(jexpack_sfx, linux_program_is_static) {
  TempDir dir;
  const ShellRun dynamic = run_in(dir, "readelf -l '" + STUB + "'");
  ASSERT_EQ(0, dynamic.status) << dynamic.out;
  EXPECT_EQ(std::string::npos, dynamic.out.find("INTERP")) << dynamic.out;
  EXPECT_EQ(std::string::npos, dynamic.out.find("DYNAMIC")) << dynamic.out;
}

TEST(jexpack_sfx, installer_runs_as_jex_runs_on_its_archive) {
  TempDir dir;
  ASSERT_EQ(0, run_in(dir, JEXPACK + " create -q --sfx linux -m " + DEMO).status);
  const ShellRun listed = run_in(dir, "./SETUP --list");
  EXPECT_EQ(0, listed.status) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("Installing JEX Demonstration")) << listed.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "JEXDEMO"));

  const ShellRun help = run_in(dir, "./SETUP --help");
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.find("Usage: ./SETUP [OPTION]...\n")) << help.out;

  // Drive C is the directory the installer was started in.
  const ShellRun installed = run_in(dir, "mkdir run && cd run && ../SETUP --yes");
  EXPECT_EQ(0, installed.status) << installed.out;
  EXPECT_EQ(read_file(std::string(JEX_SOURCE_DIR) + "/demo/files/ORDER.TXT"),
            read_file(dir / "run/JEXDEMO/ORDER.TXT"));

  const ShellRun by_jex = run_in(dir, JEX + " --yes --target ./by-jex setup");
  EXPECT_EQ(0, by_jex.status) << by_jex.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "by-jex/README.TXT")) << by_jex.out;

  // An installer whose archive can't be found says so (status 3), not how to call jex: the
  // program alone, and an installer with a byte appended.
  std::filesystem::copy_file(STUB, dir / "ALONE");
  run_in(dir, "cp SETUP LONGER && printf x >>LONGER");
  for (const char* name : {"./ALONE", "./LONGER"}) {
    SCOPED_TRACE(name);
    const ShellRun lost = run_in(dir, std::string(name) + " --yes");
    EXPECT_EQ(3, lost.status) << lost.out;
    EXPECT_NE(std::string::npos, lost.out.find("is damaged: no archive follows the program"))
        << lost.out;
  }
}

// Compressed entries with the integrity block, more of them than one read of the archive
// holds: the check before writing reads the archive part from helpers, and the entries are then
// decoded from where the run's own reads stand (a helper's handle once moved them to the
// program's first bytes, and every entry decoded then failed its hash).
TEST(jexpack_sfx, compressed_installer_with_its_block_installs_every_byte) {
  TempDir dir;
  uint32_t seed = 1;
  std::string names;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
    std::string text;
    while (text.size() < 40000) {
      seed = seed * 1103515245 + 12345;
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    dir.write(name, text);
    names += std::string(" ") + name;
  }
  ASSERT_EQ(0, run_in(dir, JEXPACK + " create -q --sfx linux --compress -d TEST SETUP" + names).status);
  const ShellRun installed = run_in(dir, "mkdir run && cd run && ../SETUP --yes");
  EXPECT_EQ(0, installed.status) << installed.out;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
    EXPECT_TRUE(read_file(dir / name) == read_file(dir / (std::string("run/TEST/") + name))) << name;
  }
}

// A byte changed in the archive part is refused as in a .JEX, and the whole-file signature
// that minisign checks covers the program too.
TEST(jexpack_sfx, signed_installer_checked_by_jex_and_by_minisign) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "minisign is not installed (Debian: apt-get install minisign)";
  }
  TempDir dir;
  ASSERT_EQ(0, run_in(dir, JEXPACK + " keygen -W KEY").status);
  const ShellRun made =
      run_in(dir, JEXPACK + " create -q --sfx linux --sign KEY.key --minisig -m " + DEMO);
  ASSERT_EQ(0, made.status) << made.out;
  const ShellRun checked = run_in(dir, "minisign -Vm SETUP -p KEY.pub");
  EXPECT_EQ(0, checked.status) << checked.out;
  EXPECT_NE(std::string::npos, checked.out.find("file:SETUP")) << checked.out;
  const ShellRun trusted = run_in(dir, "./SETUP --list --trust KEY.pub");
  EXPECT_EQ(0, trusted.status) << trusted.out;
  EXPECT_NE(std::string::npos, trusted.out.find("Signed by trusted key")) << trusted.out;
  // The download checked with an installed jex, none of the installer's program run, and by
  // the installer itself.
  const ShellRun tested = run_in(dir, JEX + " --test --trust KEY.pub SETUP");
  EXPECT_EQ(0, tested.status) << tested.out;
  EXPECT_EQ(0, run_in(dir, "./SETUP --test --trust KEY.pub").status);
  EXPECT_FALSE(std::filesystem::exists(dir / "JEXDEMO"));

  const std::string installer = dir / "SETUP";
  const uint64_t size = std::filesystem::file_size(installer);
  std::filesystem::copy_file(installer, dir / "PROGRAM");
  flip_byte(dir / "PROGRAM", 1000);  // in the program
  EXPECT_NE(0, run_in(dir, "minisign -Vm PROGRAM -x SETUP.minisig -p KEY.pub").status);
  // A plain archive's signature file, too.
  ASSERT_EQ(0, run_in(dir, JEXPACK + " create -q --sign KEY.key --minisig -m " + DEMO +
                               " DEMO.JEX").status);
  EXPECT_EQ(0, run_in(dir, "minisign -Vm DEMO.JEX -p KEY.pub").status);

  // The same byte of the last stored data (ORDER.TXT's: the data area of 837 bytes begins at
  // 145) changed in both: the same refusal.
  const uint64_t archive_size = std::filesystem::file_size(dir / "DEMO.JEX");
  const uint64_t at = 145 + 837 - 10;
  flip_byte(installer, size - SFX_LOCATOR_SIZE - archive_size + at);
  flip_byte(dir / "DEMO.JEX", at);
  EXPECT_NE(0, run_in(dir, "minisign -Vm SETUP -p KEY.pub").status);
  EXPECT_EQ(3, run_in(dir, JEX + " --test --trust KEY.pub SETUP").status);
  const ShellRun refused = run_in(dir, "mkdir a && cd a && ../SETUP --yes --trust ../KEY.pub");
  const ShellRun refused_jex =
      run_in(dir, "mkdir b && cd b && " + JEX + " --yes --trust ../KEY.pub ../DEMO.JEX");
  EXPECT_NE(0, refused.status);
  EXPECT_EQ(refused_jex.status, refused.status) << refused.out;
  EXPECT_NE(std::string::npos, refused.out.find("ORDER.TXT")) << refused.out;
  const auto refusal = [](std::string text, const std::string& name) {
    for (size_t found; (found = text.find(name)) != std::string::npos;) {
      text.replace(found, name.size(), "ARCHIVE");
    }
    const size_t space = text.find("currently available");  // the disk's, which moves
    if (space != std::string::npos) text.erase(space, text.find('\n', space) - space);
    return text;
  };
  EXPECT_EQ(refusal(refused_jex.out, "../DEMO.JEX"), refusal(refused.out, "../SETUP"));
  EXPECT_EQ(std::filesystem::exists(dir / "b/JEXDEMO/ORDER.TXT"),
            std::filesystem::exists(dir / "a/JEXDEMO/ORDER.TXT"));
}

// In an empty root: no C library, no locale files, no /proc; only the installer and a target.
TEST(jexpack_sfx, installer_runs_in_an_empty_root) {
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root; CI runs the tests as root";
  TempDir dir;
  ASSERT_EQ(0, run_in(dir, "mkdir root root/target && cd root && " + JEXPACK +
                               " create -q --sfx linux -m " + DEMO).status);
  const ShellRun installed =
      run_in(dir, "LANG=C.UTF-8 chroot root /SETUP --yes --target /target");
  EXPECT_EQ(0, installed.status) << installed.out;
  EXPECT_EQ(read_file(std::string(JEX_SOURCE_DIR) + "/demo/files/GUIDE.TXT"),
            read_file(dir / "root/target/GUIDE.TXT"));

  // A title beyond ASCII is drawn in UTF-8 as the dynamic jex draws it here, with the
  // machine's locale files.
  dir.write("root/files/CAFE.TXT", "café\r\n");
  ASSERT_EQ(0, run_in(dir, "cd root && rm SETUP && " + JEXPACK + " create -q --sfx linux " +
                               "-t 'Café ½ ░▒ µ' -d /CAFE/ SETUP files/CAFE.TXT && cp SETUP ../S.JEX")
                   .status);
  const ShellRun drawn = run_in(dir, "LANG=C.UTF-8 chroot root /SETUP --list | head -n 5");
  const ShellRun dynamic = run_in(dir, "LANG=C.UTF-8 " + JEX + " --list S.JEX | head -n 5");
  EXPECT_NE(std::string::npos, drawn.out.find("Installing Café ½")) << drawn.out;
  EXPECT_EQ(dynamic.out, drawn.out);
}

}  // namespace
}  // namespace jex
