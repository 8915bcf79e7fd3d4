// The installer on a real terminal, as a person sees it. Each test starts a private tmux server
// whose one pane runs an interactive shell; jex is typed at that shell, keys are sent as a
// keyboard sends them (send-keys), and the checks read the screen that tmux shows
// (capture-pane) or the bytes that reached the terminal (pipe-pane). Every wait polls the screen
// for what a person would wait for, up to a generous bound; nothing is timed.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

const char BANNER[] = "JEX(tm) 1.2 (\"jexy\") Zippy Software Installation";
const char FINISHED[] =
    "JEX has finished. For help with this product, contact its publisher.";
const std::string DEMO_DIR = std::string(JEX_SOURCE_DIR) + "/demo";

// Cursor and function keys, with and without modifiers, and Alt with the letters that answer
// questions: none of them may answer anything or show on the screen.
const std::initializer_list<const char*> NO_ANSWER_KEYS = {
    "Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown", "IC", "DC",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "C-Up", "S-F6", "M-F7", "M-y", "M-n",
};

struct CommandResult {
  std::string output;  // standard output and standard error together
  int status;          // exit status, or 128 + the signal
};

// Runs a program (found on PATH) with its output captured; input is empty.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "",
                          const std::vector<std::string>& environment = {},
                          const std::string& directory = "") {
  int out[2];
  int in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) return {"pipe failed", -1};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!input.empty()) {
    // A program that ends without reading its input must not take the test down with it.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    ssize_t wrote = ::write(in[1], input.data(), input.size());
    (void)wrote;
    ::sigaction(SIGPIPE, &previous, nullptr);
  }
  ::close(in[1]);
  CommandResult result{"", -1};
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool tmux_available() { return run_command({"tmux", "-V"}).status == 0; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The characters of UTF-8 text, one string each: a screen column per character here, since the
// code page's characters all take one column.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

size_t columns(const std::string& text) { return characters(text).size(); }

// Text from the given column (0-based, counted in characters) to the end.
std::string from_column(const std::string& text, size_t column) {
  std::string out;
  const std::vector<std::string> chars = characters(text);
  for (size_t i = column; i < chars.size(); ++i) out += chars[i];
  return out;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct TerminalOptions {
  int width = 100;
  int height = 50;
  std::string term = "xterm-256color";
  std::string lang = "C.UTF-8";
};

// One tmux server with one pane running an interactive POSIX shell in the given directory. The
// shell is dash, which leaves the terminal's modes alone, so what a program leaves behind stays
// visible to the next command. jex is on its PATH.
class Terminal {
 public:
  Terminal(const std::string& directory, const std::vector<std::string>& environment,
           const TerminalOptions& options = TerminalOptions())
      : socket_("jex-terminal-" + std::to_string(::getpid()) + "-" + std::to_string(next_id_++)) {
    std::vector<std::string> args = {"new-session", "-d", "-s", "jex", "-x",
                                     std::to_string(options.width), "-y",
                                     std::to_string(options.height), "-c", directory,
                                     "env", "-i", "HOME=" + directory,
                                     "PATH=" + fs::path(JEX_BINARY).parent_path().string() +
                                         ":/usr/bin:/bin",
                                     "TERM=" + options.term, "LANG=" + options.lang, "PS1=$ "};
    args.insert(args.end(), environment.begin(), environment.end());
    args.push_back("/bin/sh");
    const CommandResult started = tmux(args);
    started_ = started.status == 0;
    EXPECT_TRUE(started_) << started.output;
    if (started_) {
      EXPECT_TRUE(wait_for("$")) << "no shell prompt";
    }
  }

  ~Terminal() { tmux({"kill-server"}); }

  // Keys by tmux's names ("Up", "F1", "Enter", "C-c"), each sent as the terminal sends it.
  void keys(std::initializer_list<const char*> names) {
    std::vector<std::string> args = {"send-keys", "-t", "jex"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
  }
  // Text typed as it stands.
  void type(const std::string& text) { tmux({"send-keys", "-t", "jex", "-l", text}); }
  // A command line typed at the shell and entered.
  void enter(const std::string& command) {
    type(command);
    keys({"Enter"});
  }
  // Clears the pane and waits until only the shell's prompt is left, so that a later wait can
  // only be answered by what comes next, never by a screen that was there before.
  void clear() {
    enter("clear");
    wait_until([](const std::string& shown) {
      int lines_with_text = 0;
      for (const std::string& line : split_lines(shown)) lines_with_text += !line.empty();
      return lines_with_text <= 1;
    });
  }

  // What the pane shows, one line per screen row, trailing blanks dropped; joined, a line that
  // the terminal wrapped comes back whole.
  std::string screen(bool joined = false) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "jex"};
    if (joined) args.push_back("-J");
    return tmux(args).output;
  }
  std::vector<std::string> lines(bool joined = false) { return split_lines(screen(joined)); }

  // Polls the screen until the condition holds; false (and the screen in the failure) when it
  // does not hold within the bound.
  bool wait_until(const std::function<bool(const std::string&)>& condition, bool joined = false) {
    if (!started_) return false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string shown;
    while (std::chrono::steady_clock::now() < limit) {
      shown = screen(joined);
      if (condition(shown)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the screen never showed what was waited for:\n" << shown;
    return false;
  }
  bool wait_for(const std::string& text, bool joined = false) {
    return wait_until([&](const std::string& shown) { return contains(shown, text); }, joined);
  }
  // Waits until the shell's prompt stands alone on the screen's last line with text: the program
  // before it has ended and the shell reads again. Keys typed before that may be lost, as on any
  // terminal (an interrupt flushes what was typed ahead).
  bool wait_for_prompt() {
    return wait_until([](const std::string& shown) {
      std::string last;
      for (const std::string& line : split_lines(shown)) {
        const size_t end = line.find_last_not_of(' ');
        if (end != std::string::npos) last = line.substr(0, end + 1);
      }
      return last == "$";
    });
  }

  // The exit status of the last command, asked of the shell (a unique mark each time).
  int last_status() {
    const std::string mark = "status-" + std::to_string(marks_++) + "=";
    enter("echo " + mark + "$?");
    int status = -1;
    wait_until([&](const std::string& shown) {
      // The typed line shows "$?"; the answer shows digits. A command typed while the one
      // before still runs is echoed ahead of the prompt, and the answer then follows the prompt
      // on its line ("$ status-1=0"), so the mark is looked for anywhere in a line.
      for (const std::string& line : split_lines(shown)) {
        for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + 1)) {
          const size_t value = at + mark.size();
          if (value < line.size() && std::isdigit(static_cast<unsigned char>(line[value]))) {
            status = std::atoi(line.c_str() + value);
            return true;
          }
        }
      }
      return false;
    });
    return status;
  }

  // From now on every byte written to the terminal is appended to the file.
  void record_output(const std::string& path) {
    tmux({"pipe-pane", "-o", "-t", "jex", "cat >> '" + path + "'"});
  }

 private:
  CommandResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return run_command(args, "", {"TMUX="});
  }

  static inline int next_id_ = 0;
  std::string socket_;
  bool started_ = false;
  int marks_ = 0;
};

// The line that shows the question, whatever follows it on that line.
std::string line_with(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (contains(line, part)) return line;
  }
  return "";
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                        const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (starts_with(line, prefix)) found.push_back(line);
  }
  return found;
}

// Every progress line shows the counter once, at its end, and it reached 100%.
void expect_progress_lines(const std::vector<std::string>& lines,
                           const std::vector<std::string>& names) {
  const std::vector<std::string> progress = lines_starting(lines, "Creating ");
  ASSERT_EQ(names.size(), progress.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(progress[i]);
    EXPECT_TRUE(starts_with(progress[i], "Creating " + names[i] + " "));
    EXPECT_EQ(45u, columns(progress[i]));  // "Creating ", 30 columns of name, 6: the counter's
    EXPECT_EQ("100%", from_column(progress[i], 41));
    EXPECT_EQ(1u, std::count(progress[i].begin(), progress[i].end(), '%'));
  }
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed (.ci/run installs it)";
    fs::create_directories(drive_c());
    fs::create_directories(drive_d());
    fs::copy_file(DEMO_DIR + "/DEMO.JEX", drive_c() + "/DEMO.JEX");
  }

  std::string drive_c() const { return dir_ / "c"; }
  std::string drive_d() const { return dir_ / "d"; }
  std::vector<std::string> drives() const {
    return {"JEX_DRIVE_C=" + drive_c(), "JEX_DRIVE_D=" + drive_d()};
  }

  void expect_demo_files(const std::string& directory) {
    for (const char* name : {"README.TXT", "GUIDE.TXT", "ORDER.TXT"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(read_text(DEMO_DIR + "/files/" + name), read_text(directory + "/" + name));
    }
  }

  TempDir dir_;
};

// The session of a person installing the demo: N at the plan, another drive and a typed
// directory corrected with Backspace, cursor and function keys pressed at every question and in
// the typed line, the installation, and a second run over the installed files.
TEST_F(TerminalTest, a_demo_session_as_a_person_sees_it) {
  Terminal terminal(drive_c(), drives());
  terminal.enter("jex DEMO");
  // Questions as the screen shows them, without their trailing blank.
  const std::string first_question = "Create files in C:\\JEXDEMO\\ directory (Y/N)?";
  ASSERT_TRUE(terminal.wait_for(first_question));
  std::vector<std::string> shown = terminal.lines();
  // The screen was cleared: the banner is the first line and the typed command is gone.
  EXPECT_EQ(BANNER, shown[0]);
  EXPECT_EQ("", shown[1]);
  EXPECT_EQ("VGA graphics detected", shown[2]);
  EXPECT_EQ("Installing JEX Demonstration", shown[4]);
  EXPECT_FALSE(contains(terminal.screen(), "$ jex DEMO"));

  terminal.keys(NO_ANSWER_KEYS);
  terminal.keys({"N"});
  ASSERT_TRUE(terminal.wait_for("Enter drive letter:"));
  EXPECT_EQ("Create files in C:\\JEXDEMO\\ directory (Y/N)? N",
            line_with(terminal.lines(), first_question));

  terminal.keys(NO_ANSWER_KEYS);
  terminal.keys({"d"});
  ASSERT_TRUE(terminal.wait_for("Enter directory name"));
  shown = terminal.lines();
  EXPECT_EQ("Enter drive letter: D:", line_with(shown, "Enter drive letter"));
  EXPECT_EQ("", line_with(shown, "Drive letter must be alphabetic"));
  EXPECT_EQ("", line_with(shown, "is not a valid drive letter"));

  // The typed line: Backspace takes back a character; cursor, function and Tab keys put
  // nothing into it.
  terminal.type("gamex");
  terminal.keys({"BSpace"});
  terminal.keys(NO_ANSWER_KEYS);
  terminal.keys({"Tab"});
  terminal.type("s");
  const std::string typed = "Enter directory name (Return for D:\\JEXDEMO\\): D:games";
  ASSERT_TRUE(terminal.wait_until([&](const std::string& screen) {
    return line_with(split_lines(screen), "Enter directory name") == typed;
  }));
  terminal.keys({"Enter"});

  const std::string second_question = "Create files in D:\\GAMES\\ directory (Y/N)?";
  ASSERT_TRUE(terminal.wait_for(second_question));
  shown = terminal.lines();
  // Cleared again before the new listing.
  EXPECT_EQ(BANNER, shown[0]);
  EXPECT_EQ("Installing JEX Demonstration", shown[2]);
  EXPECT_EQ("", line_with(shown, "C:\\JEXDEMO\\"));
  EXPECT_EQ("", line_with(shown, "Enter drive letter"));
  EXPECT_EQ(3u, lines_starting(shown, "Create  ").size());

  terminal.keys(NO_ANSWER_KEYS);
  terminal.keys({"Y"});
  const std::string create_question = "Directory D:\\GAMES\\ does not exist - create it (Y/N)?";
  ASSERT_TRUE(terminal.wait_for(create_question));
  terminal.keys(NO_ANSWER_KEYS);
  terminal.keys({"y"});
  ASSERT_TRUE(terminal.wait_for(FINISHED));
  shown = terminal.lines();
  EXPECT_EQ("Create files in D:\\GAMES\\ directory (Y/N)? Y", line_with(shown, second_question));
  EXPECT_EQ("Directory D:\\GAMES\\ does not exist - create it (Y/N)? Y",
            line_with(shown, create_question));
  expect_progress_lines(shown, {"README.TXT", "GUIDE.TXT", "ORDER.TXT"});
  EXPECT_EQ(0, terminal.last_status());
  expect_demo_files(drive_d() + "/GAMES");

  // Again, over the installed files; the README is the user's own by now.
  std::ofstream(drive_d() + "/GAMES/README.TXT") << "mine\n";
  terminal.clear();
  terminal.enter("jex DEMO");
  ASSERT_TRUE(terminal.wait_for(first_question));
  terminal.keys({"n"});
  ASSERT_TRUE(terminal.wait_for("Enter drive letter:"));
  terminal.keys({"D"});
  ASSERT_TRUE(terminal.wait_for("Enter directory name"));
  terminal.enter("\\games");
  ASSERT_TRUE(terminal.wait_for(second_question));
  shown = terminal.lines();
  EXPECT_TRUE(starts_with(line_with(shown, "README.TXT"), "Prompt  README.TXT "));
  EXPECT_TRUE(starts_with(line_with(shown, "GUIDE.TXT"), "Same    GUIDE.TXT "));
  EXPECT_TRUE(starts_with(line_with(shown, "ORDER.TXT"), "Replace ORDER.TXT "));
  terminal.keys({"y"});
  const std::string replace_question = "File README.TXT exists - replace (Y/N)?";
  ASSERT_TRUE(terminal.wait_for(replace_question));
  terminal.keys(NO_ANSWER_KEYS);
  terminal.keys({"n"});
  ASSERT_TRUE(terminal.wait_for(FINISHED));
  shown = terminal.lines();
  EXPECT_EQ("File README.TXT exists - replace (Y/N)? n", line_with(shown, replace_question));
  expect_progress_lines(shown, {"ORDER.TXT"});
  EXPECT_EQ(0, terminal.last_status());
  EXPECT_EQ("mine\n", read_text(drive_d() + "/GAMES/README.TXT"));
}

// Esc answers the questions that take it as soon as it is pressed: a lone Esc is not held back
// as the start of a key's sequence for longer than the next key would take to arrive.
TEST_F(TerminalTest, a_lone_esc_answers_at_once) {
  struct EscCase {
    const char* where;
    std::vector<std::string> before;  // typed before the question, each once its prompt shows
    const char* question;
  };
  const EscCase cases[] = {
      {"the plan's question", {}, "Create files in C:\\JEXDEMO\\ directory (Y/N)?"},
      {"the drive letter", {"N"}, "Enter drive letter:"},
      {"the create-directory question", {"N", "C", "new\n", "Y"},
       "Directory C:\\NEW\\ does not exist - create it (Y/N)?"},
  };
  const char* prompts[] = {"(Y/N)?", "Enter drive letter:", "Enter directory name",
                           "C:\\NEW\\ directory (Y/N)?"};
  for (const EscCase& c : cases) {
    SCOPED_TRACE(c.where);
    Terminal terminal(drive_c(), drives());
    terminal.enter("jex DEMO");
    for (size_t i = 0; i < c.before.size(); ++i) {
      ASSERT_TRUE(terminal.wait_for(prompts[i]));
      terminal.type(c.before[i]);
    }
    ASSERT_TRUE(terminal.wait_for(c.question));
    terminal.keys({"Escape"});
    ASSERT_TRUE(terminal.wait_for(FINISHED));
    const std::vector<std::string> shown = terminal.lines();
    // The question is answered with an empty line and the run ends there.
    size_t at = 0;
    while (at < shown.size() && shown[at] != c.question) ++at;
    ASSERT_LT(at + 1, shown.size()) << terminal.screen();
    EXPECT_EQ(FINISHED, shown[at + 1]);
    EXPECT_EQ(0, terminal.last_status());
  }
}

// Ctrl-C ends jex at once wherever it waits, and the shell gets its terminal back exactly as it
// was: echo and line editing on, and nothing of the raw mode left.
TEST_F(TerminalTest, ctrl_c_gives_the_shell_a_sane_terminal) {
  struct InterruptCase {
    const char* where;
    std::vector<std::string> before;
    const char* waiting_at;
  };
  const InterruptCase cases[] = {
      {"the replace question, during the installation", {"Y"},
       "File README.TXT exists - replace (Y/N)?"},
      {"the typed directory", {"N", "C", "half"}, "Return for C:\\JEXDEMO\\): C:half"},
  };
  const char* prompts[] = {"(Y/N)?", "Enter drive letter:", "Enter directory name"};
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.where);
    fs::create_directories(drive_c() + "/JEXDEMO");
    std::ofstream(drive_c() + "/JEXDEMO/README.TXT") << "mine\n";
    Terminal terminal(drive_c(), drives());
    terminal.enter("stty -g > before.txt");
    terminal.enter("jex DEMO");
    for (size_t i = 0; i < c.before.size(); ++i) {
      ASSERT_TRUE(terminal.wait_for(prompts[i]));
      terminal.type(c.before[i]);
    }
    ASSERT_TRUE(terminal.wait_for(c.waiting_at));
    terminal.keys({"C-c"});
    ASSERT_TRUE(terminal.wait_for_prompt());
    EXPECT_EQ(128 + SIGINT, terminal.last_status());
    terminal.enter("stty -g > after.txt; stty -a > modes.txt");
    EXPECT_EQ(0, terminal.last_status());
    terminal.enter("echo typed-and-seen");
    ASSERT_TRUE(terminal.wait_for("\ntyped-and-seen"));
    EXPECT_TRUE(contains(terminal.screen(), "$ echo typed-and-seen")) << terminal.screen();
    EXPECT_EQ(read_text(drive_c() + "/before.txt"), read_text(drive_c() + "/after.txt"));
    const std::string modes = " " + read_text(drive_c() + "/modes.txt");
    EXPECT_TRUE(contains(modes, " icanon ")) << modes;
    EXPECT_TRUE(contains(modes, " echo ")) << modes;
    // The installation stopped where it stood: the file asked about is untouched and nothing
    // else was written.
    EXPECT_EQ("mine\n", read_text(drive_c() + "/JEXDEMO/README.TXT"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(drive_c() + "/JEXDEMO"), {}));
    fs::remove_all(drive_c() + "/JEXDEMO");
  }
}

// Ctrl-Z at a question gives the shell its terminal; after fg the question is shown again below
// what the shell printed, and it still takes a single key.
TEST_F(TerminalTest, a_stop_at_a_question_shows_it_again) {
  Terminal terminal(drive_c(), drives());
  terminal.enter("jex DEMO");
  const std::string question = "Create files in C:\\JEXDEMO\\ directory (Y/N)?";
  ASSERT_TRUE(terminal.wait_for(question));
  terminal.keys({"C-z"});
  ASSERT_TRUE(terminal.wait_for_prompt()) << terminal.screen();
  terminal.enter("fg");
  ASSERT_TRUE(terminal.wait_until([&](const std::string& shown) {
    const std::vector<std::string> lines = split_lines(shown);
    size_t fg = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == "$ fg") fg = i;
    }
    for (size_t i = fg; i < lines.size(); ++i) {
      if (starts_with(lines[i], question)) return true;
    }
    return false;
  })) << terminal.screen();
  terminal.type("Y");
  ASSERT_TRUE(terminal.wait_for("JEX has finished.")) << terminal.screen();
  expect_demo_files(drive_c() + "/JEXDEMO");
}

// A terminal of 40 columns, and one without cursor addressing (TERM=dumb): the listing wraps and
// nothing is lost, the counter still overwrites itself, and a dumb terminal gets no escape
// sequence at all (its screen is not cleared either).
TEST_F(TerminalTest, narrow_and_dumb_terminals) {
  struct TerminalCase {
    int width;
    const char* term;
  };
  const TerminalCase cases[] = {{40, "xterm-256color"}, {100, "dumb"}, {40, "dumb"}};
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " columns, TERM=" << c.term);
    fs::remove_all(drive_c() + "/JEXDEMO");
    const std::string raw = dir_ / ("raw-" + std::to_string(c.width) + c.term);
    TerminalOptions options;
    options.width = c.width;
    options.term = c.term;
    Terminal terminal(drive_c(), drives(), options);
    terminal.record_output(raw);
    terminal.enter("jex DEMO");
    ASSERT_TRUE(terminal.wait_for("Create files in C:\\JEXDEMO\\ directory (Y/N)?", true));
    terminal.keys(NO_ANSWER_KEYS);
    terminal.keys({"y"});
    ASSERT_TRUE(terminal.wait_for(FINISHED, true));
    const bool dumb = std::string(c.term) == "dumb";

    const std::vector<std::string> joined = terminal.lines(true);
    const char* const ROWS[] = {
        "Create  README.TXT         377       377 100%  6-15-92 10:30a ",
        "Create  GUIDE.TXT          448       290  65%  6-01-92  9:00a ",
        "Create  ORDER.TXT          264       170  64%  5-20-92  2:45p ",
    };
    for (const char* row : ROWS) {
      SCOPED_TRACE(row);
      const std::vector<std::string> found = lines_starting(joined, row);
      ASSERT_EQ(1u, found.size()) << terminal.screen(true);
      EXPECT_EQ(71u, found[0].size());
    }
    EXPECT_EQ(1u, lines_starting(joined, "Action  Filename.ext    Size      Size   Orig   Date    "
                                         "Time  Required")
                      .size());
    expect_progress_lines(joined, {"README.TXT", "GUIDE.TXT", "ORDER.TXT"});
    EXPECT_EQ(0, terminal.last_status());
    expect_demo_files(drive_c() + "/JEXDEMO");

    EXPECT_EQ(dumb, contains(terminal.screen(), "$ jex DEMO"));  // cleared unless dumb
    if (!dumb) {
      EXPECT_EQ(BANNER, joined[0]);
    }
    const std::string written = read_text(raw);
    EXPECT_TRUE(contains(written, "Installing JEX Demonstration"));
    EXPECT_EQ(dumb, !contains(written, "\x1b")) << written;
  }
}

// Archive text is code page 437. On a UTF-8 terminal it shows as the DOS characters, a column
// each, so the listing keeps its columns; installed names are UTF-8 on the host and are found
// again on the next run.
TEST_F(TerminalTest, code_page_437_on_a_utf8_terminal) {
  ArchiveBuilder archive;
  archive.title = "\xC9\xCD\xCD\xBB Caf\x82 \x94 \xB0\xB1\xB2";
  archive.default_dir = "\\CAF\x82\\";
  // The same size and stamp each, so the rows differ in their names alone.
  archive.add_stored("PLAIN.TXT", "twelve bytes", MODE_PROMPT);
  archive.add_stored("CAF\x82.TXT", "twelve bytes", MODE_UPDATE);
  archive.add_stored("BOX\xCD\xBA.TXT", "twelve bytes", MODE_PROMPT);
  const std::vector<uint8_t> bytes = archive.bytes();
  std::ofstream(drive_c() + "/CP437.JEX", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  Terminal terminal(drive_c(), drives());
  terminal.enter("jex cp437");
  const std::string question = "Create files in C:\\CAFé\\ directory (Y/N)?";
  ASSERT_TRUE(terminal.wait_for(question));
  std::vector<std::string> shown = terminal.lines();
  EXPECT_EQ("Installing ╔══╗ Café ö ░▒▓", line_with(shown, "Installing"));
  const std::string plain = line_with(shown, "PLAIN.TXT");
  const std::string cafe = line_with(shown, "CAFé.TXT");
  const std::string box = line_with(shown, "BOX═║.TXT");
  EXPECT_EQ(71u, columns(plain));
  // Names fill their 12 columns alike, so everything right of them lines up.
  EXPECT_TRUE(starts_with(cafe, "Create  CAFé.TXT    ")) << cafe;
  EXPECT_EQ(from_column(plain, 20), from_column(cafe, 20));
  EXPECT_EQ(from_column(plain, 20), from_column(box, 20));
  EXPECT_EQ(columns(plain), columns(cafe));
  EXPECT_EQ(columns(plain), columns(box));

  terminal.keys({"y"});
  ASSERT_TRUE(terminal.wait_for(FINISHED));
  expect_progress_lines(terminal.lines(), {"PLAIN.TXT", "CAFé.TXT", "BOX═║.TXT"});
  EXPECT_EQ(0, terminal.last_status());
  // The host names are the UTF-8 forms of the DOS names.
  EXPECT_EQ("twelve bytes", read_text(drive_c() + "/CAF\xC3\xA9/CAF\xC3\xA9.TXT"));
  EXPECT_EQ("twelve bytes", read_text(drive_c() + "/CAF\xC3\xA9/BOX\xE2\x95\x90\xE2\x95\x91.TXT"));

  // The next run finds them: the same file is left alone, the others are asked about by name.
  terminal.clear();
  terminal.enter("jex cp437");
  ASSERT_TRUE(terminal.wait_for(question));
  shown = terminal.lines();
  EXPECT_TRUE(starts_with(line_with(shown, "CAFé.TXT"), "Same    CAFé.TXT ")) << terminal.screen();
  EXPECT_TRUE(starts_with(line_with(shown, "BOX═║.TXT"), "Prompt  BOX═║.TXT "));
  terminal.keys({"y"});
  ASSERT_TRUE(terminal.wait_for("File PLAIN.TXT exists - replace (Y/N)?"));
  terminal.keys({"n"});
  ASSERT_TRUE(terminal.wait_for("File BOX═║.TXT exists - replace (Y/N)?"));
  terminal.keys({"y"});
  ASSERT_TRUE(terminal.wait_for(FINISHED));
  expect_progress_lines(terminal.lines(), {"BOX═║.TXT"});
}

// A terminal outside UTF-8 has no code page 437: archive text shows as its nearest ASCII,
// letters without accents and box drawing as + - |, never as '?' or as raw bytes.
TEST_F(TerminalTest, code_page_437_as_ascii_outside_utf8) {
  ArchiveBuilder archive;
  archive.title = "Caf\x82 \xC9\xCD\xBB \x9B[2J";  // 0x9B would begin a control sequence
  archive.default_dir = "\\APP\\";
  archive.add_stored("CAF\x82.TXT", "coffee", MODE_REPLACE);
  const std::vector<uint8_t> bytes = archive.bytes();
  std::ofstream(drive_c() + "/CP437.JEX", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  TerminalOptions options;
  options.lang = "C";
  Terminal terminal(drive_c(), drives(), options);
  terminal.enter("jex cp437");
  ASSERT_TRUE(terminal.wait_for("(Y/N)?")) << terminal.screen();
  const std::vector<std::string> shown = terminal.lines();
  EXPECT_EQ("Installing Cafe +-+ c[2J", line_with(shown, "Installing")) << terminal.screen();
  EXPECT_TRUE(starts_with(line_with(shown, "CAFe.TXT"), "Create  CAFe.TXT ")) << terminal.screen();
  terminal.keys({"Escape"});
  ASSERT_TRUE(terminal.wait_for(FINISHED));
}

// Redirected, the console text is the archive's own bytes, unless the locale is UTF-8, and the
// installed names are UTF-8 whatever the locale.
TEST_F(TerminalTest, redirected_output_keeps_the_archive_bytes_unless_the_locale_is_utf8) {
  ArchiveBuilder archive;
  archive.title = "Caf\x82 \xC9\xCD\xBB";
  archive.default_dir = "\\APP\\";
  archive.add_stored("CAF\x82.TXT", "coffee", MODE_REPLACE);
  const std::vector<uint8_t> bytes = archive.bytes();
  std::ofstream(drive_c() + "/CP437.JEX", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  struct LocaleCase {
    const char* lang;
    const char* title;
    const char* row;
  };
  const LocaleCase cases[] = {
      {"C", "Installing Caf\x82 \xC9\xCD\xBB\n", "Replace CAF\x82.TXT    "},
      {"C.UTF-8", "Installing Café ╔═╗\n", "Replace CAFé.TXT    "},
  };
  fs::create_directories(drive_c() + "/APP");
  std::ofstream(drive_c() + "/APP/CAF\xC3\xA9.TXT") << "old";
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.lang);
    const CommandResult run = run_command(
        {JEX_BINARY, "CP437"}, "Y",
        {"LANG=" + std::string(c.lang), "LC_ALL=", "LC_CTYPE=", "JEX_DRIVE_C=" + drive_c()},
        drive_c());
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, c.title)) << run.output;
    EXPECT_TRUE(contains(run.output, c.row)) << run.output;
    EXPECT_FALSE(contains(run.output, "\x1b"));
    EXPECT_EQ("coffee", read_text(drive_c() + "/APP/CAF\xC3\xA9.TXT"));
    std::ofstream(drive_c() + "/APP/CAF\xC3\xA9.TXT") << "old";
  }
  EXPECT_EQ(1, std::distance(fs::directory_iterator(drive_c() + "/APP"), {}));
}

}  // namespace
}  // namespace jex
