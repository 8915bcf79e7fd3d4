// Keys that people already have: key pairs made by minisign sign archives with jexpack and are
// trusted by jex, and key pairs made by jexpack keygen sign and verify files with minisign. The
// real programs, in a temporary directory; minisign is Debian's.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

// Runs a shell command in dir with stdin from the given text; out holds standard output and
// error together.
ShellRun run_in(const TempDir& dir, const std::string& command, const std::string& input = "") {
  return run_shell(dir.path(), "(" + command + ") 2>&1", input);
}

const std::string JEXPACK = JEXPACK_BINARY;
const std::string JEX = JEX_BINARY;

bool have_minisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

#define NEED_MINISIGN()                                                                        \
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (Debian: apt-get install " \
                                        "minisign); the interoperability tests need it"

// Installs A.JEX into the fresh drive C of dir, trusting the key file.
ShellRun install_trusting(const TempDir& dir, const std::string& key) {
  return run_in(dir, "rm -rf C && mkdir C && JEX_DRIVE_C=C " + JEX + " --trust " + key + " A.JEX",
                "Y");
}

TEST(minisign, keys_made_by_minisign_sign_archives_that_jex_trusts) {
  NEED_MINISIGN();
  TempDir dir;
  dir.write("readme.txt", "Signed with a minisign key.\r\n");
  ASSERT_EQ(0, run_in(dir, "minisign -G -W -p pub.pub -s pub.key && "
                           "minisign -G -W -p other.pub -s other.key").status);
  const ShellRun packed = run_in(dir, JEXPACK + " create A.JEX -d APP --sign pub.key readme.txt");
  ASSERT_EQ(0, packed.status) << packed.out;

  const ShellRun trusted = install_trusting(dir, "pub.pub");
  EXPECT_EQ(0, trusted.status) << trusted.out;
  EXPECT_NE(std::string::npos, trusted.out.find("Signed by trusted key ")) << trusted.out;
  EXPECT_EQ("Signed with a minisign key.\r\n", read_file(dir / "C/APP/README.TXT"));

  const ShellRun refused = install_trusting(dir, "other.pub");
  EXPECT_EQ(3, refused.status) << refused.out;
  EXPECT_NE(std::string::npos, refused.out.find("which is not trusted")) << refused.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "C/APP"));
  EXPECT_EQ(0, run_in(dir, JEXPACK + " test A.JEX --trust pub.pub").status);
  EXPECT_EQ(1, run_in(dir, JEXPACK + " test A.JEX --trust other.pub").status);
}

TEST(minisign, keys_made_by_jexpack_sign_and_verify_with_minisign) {
  NEED_MINISIGN();
  TempDir dir;
  dir.write("file.txt", "a file that minisign signs\n");
  const ShellRun made = run_in(dir, JEXPACK + " keygen mine -W");
  ASSERT_EQ(0, made.status) << made.out;
  struct stat info {};
  ASSERT_EQ(0, stat((dir / "mine.key").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_NE(0, run_in(dir, JEXPACK + " keygen mine -W").status) << "no key is replaced";

  const ShellRun signed_file = run_in(dir, "minisign -S -s mine.key -m file.txt");
  ASSERT_EQ(0, signed_file.status) << signed_file.out;
  const ShellRun verified = run_in(dir, "minisign -V -p mine.pub -m file.txt");
  EXPECT_EQ(0, verified.status) << verified.out;
  dir.write("file.txt", "a file that someone changed\n");
  EXPECT_NE(0, run_in(dir, "minisign -V -p mine.pub -m file.txt").status);
}

// minisign's password protection costs a second or more and 1 GiB of memory per use, as
// minisign sets it; both directions are tried once.
TEST(minisign, password_protected_keys_work_both_ways) {
  NEED_MINISIGN();
  TempDir dir;
  dir.write("readme.txt", "Signed with a protected key.\r\n");
  ASSERT_EQ(0, run_in(dir, "minisign -G -p theirs.pub -s theirs.key", "secret\nsecret\n").status);
  const ShellRun wrong =
      run_in(dir, JEXPACK + " create A.JEX -d APP --sign theirs.key readme.txt", "guess\n");
  EXPECT_EQ(1, wrong.status);
  EXPECT_NE(std::string::npos, wrong.out.find("wrong password")) << wrong.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "A.JEX"));
  const ShellRun packed =
      run_in(dir, JEXPACK + " create A.JEX -d APP --sign theirs.key readme.txt", "secret\n");
  ASSERT_EQ(0, packed.status) << packed.out;
  EXPECT_EQ(0, install_trusting(dir, "theirs.pub").status);

  ASSERT_EQ(0, run_in(dir, JEXPACK + " keygen mine", "word\nword\n").status);
  const ShellRun signed_file = run_in(dir, "minisign -S -s mine.key -m readme.txt", "word\n");
  ASSERT_EQ(0, signed_file.status) << signed_file.out;
  EXPECT_EQ(0, run_in(dir, "minisign -V -p mine.pub -m readme.txt").status);
}

}  // namespace
}  // namespace jex
