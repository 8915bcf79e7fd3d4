// Interrupts of the real jex binary while it replaces a large file: SIGINT, SIGTERM, SIGHUP and
// the other signals whose default action ends a process, sent while the new copy is being written
// under its temporary name leave every existing file as it was and no temporary file behind, and
// end jex by that signal. Run on a pseudo-terminal, jex also gives the terminal back with echo and
// line mode on.
//
// To send the signal while the file is being written, and not by luck of timing, the test stops
// jex (SIGSTOP) as soon as the temporary file holds data, checks that it is still there, sends
// the signal and lets jex continue, which takes the signal at once. jex runs at the lowest
// priority so that the test sees the copy being written; where a busy machine still lets jex
// finish first, that try proves nothing and is made again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_format.h"
#include "extract/decoder.h"
#include "tests/support/archive_builder.h"
#include "tests/support/literal_stream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t BIG_SIZE = 40u << 20;  // bytes of the file being installed
const std::string PATTERN = "JEX interrupt test data, line by line.\r\n";
const std::string OLD_BIG = "the old contents of BIG.DAT, which must survive\n";
const std::string OTHER = "another file in the target\n";
constexpr int MAX_ATTEMPTS = 5;  // tries at catching jex mid-file before the test gives up

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary copy in the target, once it holds data; empty while there is none.
std::string temporary_with_data(const fs::path& dir) {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(dir, error)) {
    const std::string name = item.path().filename();
    if (name.rfind("JEX", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".TMP" &&
        fs::file_size(item.path(), error) > 0 && !error) {
      return name;
    }
  }
  return "";
}

class Interrupt : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const bool compressed = GetParam();
    ArchiveBuilder archive;
    archive.title = "BIG FILE";
    archive.default_dir = "\\BIG\\";
    archive.add_repeated("BIG.DAT", PATTERN, BIG_SIZE, compressed, MODE_REPLACE);
    top_.write("SETUP.JEX", archive.bytes());
    top_.write("c/BIG/BIG.DAT", OLD_BIG);
    top_.write("c/BIG/OTHER.TXT", OTHER);
    top_.write("outside.txt", "outside the drive");
  }

  fs::path target() const { return top_.path() / "c" / "BIG"; }

  // The file whose writing the signal is to interrupt, once it holds data; empty till then.
  virtual std::string being_written() const { return temporary_with_data(target()); }

  // The child's side: the environment jex runs with, then jex itself.
  [[noreturn]] void exec_jex(bool terminal) {
    // A test run in the background (a shell's `&`) has SIGINT and SIGQUIT ignored, which jex
    // would keep; the signals the test sends must find their defaults.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      ::signal(signal_number, SIG_DFL);
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      ::unsetenv((std::string("JEX_DRIVE_") + letter).c_str());
    }
    ::unsetenv("COMSPEC");
    ::unsetenv("JEX_DISPLAY");
    ::setenv("JEX_DRIVE_C", (top_.path() / "c").c_str(), 1);
    if (terminal) {
      ::setenv("TERM", "xterm", 1);
    } else {
      ::unsetenv("TERM");
    }
    if (::chdir(top_.path().c_str()) != 0) ::_exit(126);
    // At the lowest priority, so that the test, looking for the temporary, runs first on a busy
    // machine.
    if (::nice(19) == -1) {
    }
    ::execl(JEX_BINARY, "jex", "SETUP", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // Waits until the temporary copy holds data, stops jex there, sends the signal, lets jex go
  // on and reaps it. drain, when given, is called while waiting (a terminal must be read).
  // missed is set when jex was done before the test could see the copy being written (a machine
  // so busy that the test did not run for the whole copy): the try proves nothing, and the
  // caller puts the old file back and tries again.
  void interrupt_while_writing(pid_t child, int signal_number, bool& missed,
                               const std::function<void()>& drain = {}) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string temporary;
    int status = 0;
    missed = false;
    while ((temporary = being_written()).empty()) {
      if (drain) drain();
      if (::waitpid(child, &status, WNOHANG) == child) {
        missed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (missed) return;
        FAIL() << "jex ended before its temporary file appeared, status " << status;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "no temporary file appeared";
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(0, ::kill(child, SIGSTOP));
    ASSERT_EQ(child, ::waitpid(child, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status));
    const uintmax_t written = fs::file_size(target() / temporary);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, BIG_SIZE) << "the copy was complete before the signal";
    ASSERT_EQ(0, ::kill(child, signal_number));
    ASSERT_EQ(0, ::kill(child, SIGCONT));
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(signal_number, WTERMSIG(status));
  }

  // Starts jex with Y waiting on its keys' pipe and both its output streams going to output,
  // then interrupts it as interrupt_while_writing does.
  void answer_and_interrupt(const fs::path& output, int signal_number, bool& missed) {
    int keys[2];
    ASSERT_EQ(0, ::pipe(keys));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(keys[0], STDIN_FILENO);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::close(keys[1]);
      exec_jex(false);
    }
    ::close(keys[0]);
    ASSERT_EQ(1, ::write(keys[1], "Y", 1));
    interrupt_while_writing(child, signal_number, missed);
    ::close(keys[1]);
  }

  // The target as SetUp made it, after a try that jex finished.
  void put_old_files_back() {
    top_.write("c/BIG/BIG.DAT", OLD_BIG);
    top_.write("c/BIG/OTHER.TXT", OTHER);
  }

  void expect_nothing_changed() {
    EXPECT_EQ(OLD_BIG, read_file(target() / "BIG.DAT"));
    EXPECT_EQ(OTHER, read_file(target() / "OTHER.TXT"));
    EXPECT_EQ((std::vector<std::string>{"BIG.DAT", "OTHER.TXT"}), names_in(target()));
    EXPECT_EQ("outside the drive", read_file(top_.path() / "outside.txt"));
  }

  TempDir top_;
};

// Keys from a pipe, output to a file outside the drive. Besides the usual three, signals that
// nobody expects an installer to catch end the run just as cleanly.
TEST_P(Interrupt, signal_while_writing_leaves_the_old_file_and_no_temporary) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGVTALRM}) {
    SCOPED_TRACE(strsignal(signal_number));
    bool missed = true;
    for (int attempt = 0; missed && attempt < MAX_ATTEMPTS; ++attempt) {
      put_old_files_back();
      answer_and_interrupt(top_.path() / "output.txt", signal_number, missed);
      if (HasFatalFailure()) return;
      if (!missed) {
        // The last line says why the run stopped short.
        const std::string output = read_file(top_.path() / "output.txt");
        const char* said = signal_number == SIGINT    ? "jex: interrupted\n"
                           : signal_number == SIGTERM ? "jex: terminated\n"
                           : signal_number == SIGHUP  ? "jex: hung up\n"
                                                      : "jex: ended by a signal\n";
        ASSERT_GE(output.size(), std::strlen(said)) << output;
        EXPECT_EQ(said, output.substr(output.size() - std::strlen(said))) << output;
      }
    }
    ASSERT_FALSE(missed) << "jex finished before the test saw it writing, every time";
    expect_nothing_changed();
  }
}

// On a terminal: the keys are typed once the question shows, and afterwards the terminal has
// echo and line mode back, as it had before jex set it raw.
TEST_P(Interrupt, signal_on_a_terminal_gives_the_terminal_back) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    bool missed = true;
    for (int attempt = 0; missed && attempt < MAX_ATTEMPTS; ++attempt) {
      put_old_files_back();
      int master = -1;
      int slave = -1;
      ASSERT_EQ(0, ::openpty(&master, &slave, nullptr, nullptr, nullptr));
      struct termios before;
      ASSERT_EQ(0, ::tcgetattr(slave, &before));
      ASSERT_EQ(static_cast<tcflag_t>(ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(master);
        exec_jex(true);
      }
      ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
      std::string screen;
      bool answered = false;
      auto drain = [&]() {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(master, buffer, sizeof buffer)) > 0) screen.append(buffer, got);
        // The key goes in once jex waits for it raw, or the terminal would echo it.
        struct termios now;
        if (!answered && screen.find("(Y/N)? ") != std::string::npos &&
            ::tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) == 0) {
          answered = ::write(master, "Y", 1) == 1;
        }
      };
      interrupt_while_writing(child, signal_number, missed, drain);
      struct termios after;
      ASSERT_EQ(0, ::tcgetattr(slave, &after));
      EXPECT_EQ(before.c_lflag & (ICANON | ECHO | ISIG), after.c_lflag & (ICANON | ECHO | ISIG));
      EXPECT_EQ(before.c_iflag, after.c_iflag);
      ::close(slave);
      ::close(master);
    }
    ASSERT_FALSE(missed) << "jex finished before the test saw it writing, every time";
    expect_nothing_changed();
  }
}

// With an integrity block, new files are written under their own names while they are checked,
// and stay temporary until every entry has been: a signal while the second of two is written
// deletes both, the first one whole.
class StagingInterrupt : public Interrupt {
 protected:
  void SetUp() override {
    ArchiveBuilder archive;
    archive.title = "NEW FILES";
    archive.default_dir = "\\BIG\\";
    archive.add_repeated("NEW1.DAT", PATTERN, BIG_SIZE, false);
    archive.add_repeated("NEW2.DAT", PATTERN, BIG_SIZE, false);
    top_.write("SETUP.JEX", archive.bytes_with_block());
    put_old_files_back();
    top_.write("outside.txt", "outside the drive");
  }

  std::string being_written() const override {
    std::error_code error;
    const uintmax_t size = fs::file_size(target() / "NEW2.DAT", error);
    return !error && size > 0 ? "NEW2.DAT" : "";
  }
};

TEST_F(StagingInterrupt, signal_while_new_files_are_staged_leaves_none) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    bool missed = true;
    for (int attempt = 0; missed && attempt < MAX_ATTEMPTS; ++attempt) {
      put_old_files_back();
      std::error_code ignored;
      fs::remove(target() / "NEW1.DAT", ignored);
      fs::remove(target() / "NEW2.DAT", ignored);
      answer_and_interrupt("/dev/null", signal_number, missed);
      if (HasFatalFailure()) return;
    }
    ASSERT_FALSE(missed) << "jex finished before the test saw it writing, every time";
    expect_nothing_changed();
  }
}

std::string file_kind(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "compressed" : "stored";
}

INSTANTIATE_TEST_SUITE_P(files, Interrupt, ::testing::Values(false, true), file_kind);

// The big compressed stream is what it claims: a small size decodes to the pattern repeated.
TEST(interrupt, repeat_stream_decodes_to_the_pattern) {
  TestHost host;
  const uint32_t size = 5000;
  host.add_file("C:\\DATA", repeat_stream(PATTERN, size));
  std::unique_ptr<Stream> in = host.open_file("C:\\DATA", "rb");
  std::unique_ptr<Stream> out = host.open_file("C:\\OUT", "wb");
  Decoder decoder;
  EXPECT_LE(decoder.decode_entry(host, *in, *out, size), 2u);
  out->close();
  std::string expected;
  while (expected.size() < size) expected += PATTERN;
  expected.resize(size);
  EXPECT_EQ(expected, host.file_text("C:\\OUT"));
}

}  // namespace
}  // namespace jex
