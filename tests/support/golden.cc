// Golden transcripts for whole-program tests; the files live in the source tree so that an
// update is a reviewed change.

#include "tests/support/golden.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/test_host.h"

namespace jex {

namespace {

// Flipping bit 0x40 turns a control byte into its printable partner: tab (0x09) becomes "^I" and
// 0x7F becomes "^?". Bytes from 0x80 up pass through unchanged.
std::string caret_notation(const std::string& text) {
  std::string shown;
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the test for below
    // 0x20.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '^') {
      shown += "^^";
    } else if (c != '\n' && (byte < 0x20 || byte == 0x7F)) {
      shown += '^';
      shown += static_cast<char>(byte ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

// 1-based number and text of the first line where the two differ.
std::string first_difference(const std::string& expected, const std::string& actual) {
  // Called for texts already known to differ; for equal ones the loop would end in the
  // final-newline message.
  std::istringstream want(expected);
  std::istringstream got(actual);
  std::string want_line;
  std::string got_line;
  for (int number = 1;; ++number) {
    // Both streams advance in every pass, so the line number holds for both.
    const bool more_wanted = static_cast<bool>(std::getline(want, want_line));
    const bool more_got = static_cast<bool>(std::getline(got, got_line));
    // getline drops the newline, so "a" and "a\n" give the same lines and end together.
    if (!more_wanted && !more_got) return "the texts differ only in their final newline";
    if (!more_wanted || !more_got || want_line != got_line) {
      return "line " + std::to_string(number) +
             "\n  golden: " + (more_wanted ? "\"" + want_line + "\"" : "(ended)") +
             "\n  actual: " + (more_got ? "\"" + got_line + "\"" : "(ended)");
    }
  }
}

}  // namespace

std::string transcript(const TestHost& host, int exit_status) {
  std::string text = caret_notation(host.output);
  if (!text.empty() && text.back() != '\n') text += '\n';  // the marker lines start a line
  // The marker appears only when something was written to standard error, so a quiet run has just
  // the exit status line.
  if (!host.errors.empty()) text += "--- standard error ---\n" + caret_notation(host.errors);
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text + "--- exit status " + std::to_string(exit_status) + " ---\n";
}

std::string golden_path(const std::string& name) {
  return std::string(JEX_SOURCE_DIR) + "/tests/golden/" + name + ".txt";
}

std::string compare_with_golden(const std::string& name, const std::string& text) {
  const std::string path = golden_path(name);
  const char* update = std::getenv("JEX_UPDATE_GOLDEN");
  // Any value other than exactly "1" leaves the comparison on.
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the stream is tested, so that a failure to flush the last bytes is reported
    // too.
    out.close();
    return out ? "" : "cannot write " + path;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "no golden file " + path + "; run with JEX_UPDATE_GOLDEN=1 to create it";
  std::ostringstream stored;
  stored << in.rdbuf();
  // The comparison is byte for byte; lines are split only to describe a mismatch.
  if (stored.str() == text) return "";
  return "transcript differs from " + path + " at " + first_difference(stored.str(), text);
}

}  // namespace jex
