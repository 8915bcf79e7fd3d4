// Console output on the POSIX host: blocks when redirected, code page 437 as UTF-8 on a UTF-8
// locale, and no byte that an 8-bit terminal would take for a control code.

#include "host/posix_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/posix_host.h"
#include "tests/support/posix_fixture.h"

namespace jex {
namespace {

using posix_console = PosixFixture;

TEST_F(posix_console, redirected_output_goes_in_blocks_and_is_flushed_before_a_key) {
  const int out = ::open(at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  {
    StreamSwap swap_out(STDOUT_FILENO, out);
    StreamSwap swap_in(STDIN_FILENO, in);
    std::unique_ptr<Host> host = make_posix_host();
    host->clear_screen();  // nothing at all when output is not a terminal
    host->move_cursor(1, 5);
    host->print_text("question? ");
    EXPECT_EQ("", read("out.txt"));
    const std::string more(posix::Console::BLOCK + 88, 'x');
    host->print_text("%s", more.c_str());
    EXPECT_EQ(posix::Console::BLOCK, read("out.txt").size());
    EXPECT_EQ(KEY_END, host->read_key());
    EXPECT_EQ("question? " + more, read("out.txt"));
    EXPECT_EQ(KEY_END, host->read_key());  // and stays ended
    host->print_text("end");
  }
  // The rest goes out when the host ends.
  EXPECT_EQ("question? " + std::string(posix::Console::BLOCK + 88, 'x') + "end", read("out.txt"));
  ::close(out);
  ::close(in);
}

TEST_F(posix_console, console_text_is_translated_from_code_page_437_on_a_utf8_locale) {
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case CASES[] = {{"C.UTF-8", "\xC3\xA9t\xE2\x95\x94\n"}, {"C", "\x82t\xC9\n"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.locale);
    ::setenv("LC_ALL", c.locale, 1);
    const int out = ::open(at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    {
      StreamSwap swap(STDOUT_FILENO, out);
      std::unique_ptr<Host> host = make_posix_host();
      host->print_text("%s", "\x82t\xC9");
      EXPECT_EQ(4, host->cursor_column());  // one column per DOS character
      host->print_text("\n");
    }
    ::close(out);
    EXPECT_EQ(c.expected, read("out.txt"));
  }
}

TEST_F(posix_console, a_terminal_is_never_sent_c1_control_bytes) {
  // 0x9B is a control sequence introducer on an 8-bit terminal; on a UTF-8 one it is the
  // code page's cent sign like any other character. Outside UTF-8 the terminal gets the
  // nearest ASCII of each: e for é, c for the cent sign, + for a box corner.
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case CASES[] = {{"C", "etc2J+\r\n"},
                        {"C.UTF-8", "\xC3\xA9t\xC2\xA2" "2J\xE2\x95\x94\r\n"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.locale);
    ::setenv("LC_ALL", c.locale, 1);
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(open_pty(master, slave));
    {
      StreamSwap swap(STDOUT_FILENO, slave);
      std::unique_ptr<Host> host = make_posix_host();
      host->print_text("%s\n", "\x82t\x9B" "2J\xC9");
    }
    EXPECT_EQ(c.expected, read_terminal(master, std::strlen(c.expected)));
    ::close(slave);
    ::close(master);
  }
}

// On a terminal that can place the cursor, moves go out as relative control sequences from the
// row the cursor model is on, and a cleared screen homes the cursor.
TEST_F(posix_console, cursor_moves_on_a_terminal_are_relative_sequences) {
  const char* term = std::getenv("TERM");
  const bool had_term = term != nullptr;
  const std::string saved_term = had_term ? term : "";
  ::setenv("TERM", "xterm", 1);
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(open_pty(master, slave));
  {
    StreamSwap swap(STDOUT_FILENO, slave);
    std::unique_ptr<Host> host = make_posix_host();
    host->print_text("ab\ncd");
    host->move_cursor(1, 2);  // left on the same row: backspaces
    host->move_cursor(5, 1);
    host->clear_screen();
  }
  if (had_term) {
    ::setenv("TERM", saved_term.c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
  const std::string expected = "ab\r\ncd\b\b\x1b[1A\x1b[5G\x1b[H\x1b[2J";
  EXPECT_EQ(expected, read_terminal(master, expected.size()));
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace jex
