// Target location dialogue: asks for a drive letter and a directory, composes the new
// target_drive and target_path, rewinds the archive to its first entry header and hands back to
// the plan under a fresh banner. Typed directories are taken as the user typed them, in
// capitals; only their length is checked, so that nothing is ever cut to fit.

#include <string>

#include "control/run.h"

namespace jex {

namespace {

constexpr size_t MAX_TYPED_LINE = 65;  // characters of a typed directory
constexpr int NO_DRIVE = -1;           // Esc
constexpr int INPUT_ENDED = -2;        // nobody there to answer

void make_upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// The drive letter question, asked again until a drive the system has is typed. NO_DRIVE on
// Esc, INPUT_ENDED at the end of input.
int ask_drive(Host& host) {
  for (;;) {
    host.print_text("The files will be extracted to the drive and directory you specify.\n");
    host.print_text("Enter drive letter: ");
    // Cursor and function keys are no answer at all: the prompt just waits on.
    int key = read_answer_key(host);
    if (key == KEY_ESC || key == KEY_END) {
      host.print_text("\n");
      return key == KEY_ESC ? NO_DRIVE : INPUT_ENDED;
    }
    if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
    if (key < 'A' || key > 'Z') {
      host.print_text("\nDrive letter must be alphabetic\n");
      continue;
    }
    host.print_text("%c:\n", key);
    const int drive = key - 'A';
    // Selecting the drive that is current already only asks for the count.
    if (drive < host.select_drive(host.current_drive())) return drive;
    const int count = host.select_drive(drive);
    host.print_text("%c: is not a valid drive letter\n", key);
    host.print_text("Valid drive letters are %c through %c\n", 'A', 'A' + count - 1);
  }
}

// The directory question for the chosen drive; false at the end of input.
bool ask_directory(Run& run, int drive, std::string& target_path) {
  Host& host = run.host;
  const char letter = static_cast<char>('A' + drive);
  const std::string bare_drive = std::string(1, letter) + ":";
  std::string current;
  if (host.current_directory(drive, current) != 0) current.clear();
  const std::string offered = offered_directory(run, drive);

  for (;;) {
    host.print_text("Enter directory name (Return for %s): %c:", offered.c_str(), letter);
    std::string line;
    if (!host.read_line(line)) {
      host.print_text("\n");
      return false;
    }
    // A zero byte ends the line, as it ends a C string: nothing after it is part of the name.
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
    if (line.empty()) {
      target_path = offered;
      return true;
    }
    if (line.size() > MAX_TYPED_LINE) {
      host.print_text("Directory name must not be longer than 65 characters\n");
      continue;
    }
    std::string path = bare_drive;
    if (line[0] != '\\') {
      path += '\\';  // relative to the drive's current directory
      if (!current.empty()) path += current + "\\";
    }
    make_upper(line);
    path += line;
    if (path.back() != '\\') path += '\\';
    if (path.size() > MAX_TARGET_PATH) {
      host.print_text(
          "Drive and directory must not be longer than 68 characters, so that file names fit\n");
      continue;
    }
    target_path = path;
    return true;
  }
}

}  // namespace

std::string offered_directory(Run& run, int drive) {
  const std::string bare_drive = std::string(1, static_cast<char>('A' + drive)) + ":";
  // A current directory that can't be read counts as the root, never as another drive's.
  std::string current;
  if (run.host.current_directory(drive, current) != 0) current.clear();
  return current.empty() ? bare_drive + run.header.default_dir : bare_drive + "\\" + current + "\\";
}

Step run_dialogue(Run& run) {
  Host& host = run.host;
  const int drive = ask_drive(host);
  if (drive == NO_DRIVE) return Step::END;
  if (drive == INPUT_ENDED) {
    run.note_failure(EXIT_NO_ANSWER);
    return Step::END;
  }
  std::string target_path;
  // Input that ends before a directory is given ends the run as Esc would, but a script can
  // tell from the exit status that nothing was installed.
  if (!ask_directory(run, drive, target_path)) {
    run.note_failure(EXIT_NO_ANSWER);
    return Step::END;
  }
  run.target_drive = drive;
  run.target_path = target_path;

  if (run.archive->seek(run.first_entry_pos) != 0) {
    host.report_error("the archive cannot be repositioned");
    host.exit_program(EXIT_FATAL);
  }
  show_banner(host);
  return Step::PLAN;
}

}  // namespace jex
