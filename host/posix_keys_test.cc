// Keys and the typed line on the POSIX host: escape sequences as scan codes, bytes from a pipe as
// they come, and a terminal in raw mode with the line edited by the host.

#include "host/posix_keys.h"

#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host/posix_host.h"
#include "tests/support/posix_fixture.h"

namespace jex {
namespace {

using posix::escape_sequence_complete;
using posix::translate_escape;
using posix_keys = PosixFixture;

TEST(posix_escape, escape_sequences_become_scan_codes) {
  struct Case {
    const char* sequence;  // the bytes after Esc
    int scan;
  };
  const Case CASES[] = {
      {"[A", 72},    {"[B", 80},    {"[D", 75},    {"[C", 77},     {"[H", 71},    {"[F", 79},
      {"OA", 72},    {"OH", 71},    {"OF", 79},    {"[1~", 71},    {"[7~", 71},   {"[4~", 79},
      {"[8~", 79},   {"[5~", 73},   {"[6~", 81},   {"[2~", 82},    {"[3~", 83},   {"OP", 59},
      {"OQ", 60},    {"OR", 61},    {"OS", 62},    {"[15~", 63},   {"[17~", 64},  {"[18~", 65},
      {"[19~", 66},  {"[20~", 67},  {"[21~", 68},  {"[23~", 133},  {"[24~", 134}, {"[11~", 59},
      {"[[A", 59},   {"[[E", 63},   {"[1;5A", 72}, {"[1;2P", 59},  {"[3;5~", 83},
      // Nothing a question could take for an answer:
      {"[Y", 0},     {"[99~", 0},   {"[<0;3;4M", 0}, {"[?1h", 0},  {"y", 0},      {"OM", 0},
      {"[P", 0},     {"[[Z", 0},    {"[999999999999~", 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.sequence);
    EXPECT_TRUE(escape_sequence_complete(c.sequence));
    EXPECT_EQ(c.scan, translate_escape(c.sequence));
  }
  for (const char* partial : {"", "[", "O", "[1", "[1;", "[[", "[15"}) {
    SCOPED_TRACE(partial);
    EXPECT_FALSE(escape_sequence_complete(partial));
  }
  EXPECT_TRUE(escape_sequence_complete(std::string(16, '1').insert(0, "[")));
}

TEST_F(posix_keys, keys_and_lines_from_a_pipe) {
  int pipe_ends[2];
  ASSERT_EQ(0, ::pipe(pipe_ends));
  const std::string input = "ab\x1b[A\x1a" "one\r\n\ntwo\nthree";
  ASSERT_EQ(static_cast<ssize_t>(input.size()), ::write(pipe_ends[1], input.data(), input.size()));
  ::close(pipe_ends[1]);
  {
    StreamSwap swap(STDIN_FILENO, pipe_ends[0]);
    std::unique_ptr<Host> host = make_posix_host();
    // One byte per key, no translation.
    for (int expected : {int{'a'}, int{'b'}, 27, int{'['}, int{'A'}, 0x1A}) {
      EXPECT_EQ(expected, host->read_key());
    }
    std::string line = "untouched";
    ASSERT_TRUE(host->read_line(line));
    EXPECT_EQ("one", line);
    ASSERT_TRUE(host->read_line(line));
    EXPECT_EQ("", line);
    ASSERT_TRUE(host->read_line(line));
    EXPECT_EQ("two", line);
    ASSERT_TRUE(host->read_line(line));  // ended by the end of input
    EXPECT_EQ("three", line);
    EXPECT_FALSE(host->read_line(line));
    EXPECT_EQ("three", line);
    EXPECT_EQ(KEY_END, host->read_key());
  }
  ::close(pipe_ends[0]);

  ASSERT_EQ(0, ::pipe(pipe_ends));
  ASSERT_EQ(4, ::write(pipe_ends[1], "x\x1ay\n", 4));
  ::close(pipe_ends[1]);
  {
    StreamSwap swap(STDIN_FILENO, pipe_ends[0]);
    std::unique_ptr<Host> host = make_posix_host();
    std::string line;
    ASSERT_TRUE(host->read_line(line));  // Ctrl-Z ends the input
    EXPECT_EQ("x", line);
    EXPECT_FALSE(host->read_line(line));
    EXPECT_EQ(KEY_END, host->read_key());
  }
  ::close(pipe_ends[0]);
}

TEST_F(posix_keys, terminal_keys_are_raw_and_translated_and_the_mode_is_restored) {
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(open_pty(master, slave));
  ::setenv("LC_ALL", "C.UTF-8", 1);
  {
    StreamSwap swap(STDIN_FILENO, slave);
    std::unique_ptr<Host> host = make_posix_host();
    // Esc twice is two Escs, the second alone as nothing follows it.
    const std::string typed = "\x1b[Ay\x1b[5~\x1b[99~q\xC3\xA9\xE6\x97\xA5\x1b\x1b";
    ASSERT_EQ(static_cast<ssize_t>(typed.size()), ::write(master, typed.data(), typed.size()));
    const int EXPECTED[] = {0, 72, 'y', 0, 73, 0, 0, 'q', 0x82, 0, 0, 27, 27};
    for (int expected : EXPECTED) EXPECT_EQ(expected, host->read_key());
    struct termios raw;
    ASSERT_EQ(0, ::tcgetattr(slave, &raw));
    EXPECT_EQ(0u, raw.c_lflag & (ICANON | ECHO));
    EXPECT_NE(0u, raw.c_lflag & ISIG);  // Ctrl-C still interrupts
    ASSERT_EQ(1, ::write(master, "\x1b", 1));
    EXPECT_EQ(27, host->read_key());

    // The line is edited by the host, with keys still raw: Backspace and Ctrl-U take back what
    // they should, cursor keys, Tab and characters without a DOS code are dropped, and what is
    // kept is echoed to the terminal the keys came from.
    const std::string line_keys =
        "gamex\x7fs\xC3\xA9\x1b[A\x1bOP\t\xE6\x97\xA5\rab\x15yes\n";
    ASSERT_EQ(static_cast<ssize_t>(line_keys.size()),
              ::write(master, line_keys.data(), line_keys.size()));
    std::string line;
    EXPECT_TRUE(host->read_line(line));
    EXPECT_EQ("games\x82", line);
    ASSERT_EQ(0, ::tcgetattr(slave, &raw));
    EXPECT_EQ(0u, raw.c_lflag & (ICANON | ECHO));  // raw all along
    ASSERT_TRUE(host->read_line(line));
    EXPECT_EQ("yes", line);
    const std::string expected_echo = "gamex\b \bs\xC3\xA9\r\nab\b \b\b \byes\r\n";
    EXPECT_EQ(expected_echo, read_terminal(master, expected_echo.size()));
    // Ctrl-D on an empty line is the end of the input.
    ASSERT_EQ(1, ::write(master, "\x04", 1));
    EXPECT_FALSE(host->read_line(line));
    EXPECT_EQ(KEY_END, host->read_key());
    EXPECT_EQ("yes", line);  // untouched
  }
  struct termios after;
  ASSERT_EQ(0, ::tcgetattr(slave, &after));
  EXPECT_EQ(static_cast<tcflag_t>(ICANON | ECHO), after.c_lflag & (ICANON | ECHO));
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace jex
