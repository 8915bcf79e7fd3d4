// Main driver: from the command line to the closing notice. It opens the archive, reads its
// header, applies the version and display gates, fixes the first target and then moves the run
// between the plan, the target dialogue and the installation until one of them ends it.

#include <cstring>

#include "control/run.h"
#include "control/self_extract.h"

namespace jex {

namespace {

const char* const LEVEL_NAMES[] = {"None", "CGA", "EGA", "VGA", "XGA"};

// The closing notice of every run that does not end fatally; it fits a 79-column console.
const char CLOSING_NOTICE[] =
    "JEX has finished. For help with this product, contact its publisher.\n";

const char USAGE_LINE[] = "Usage: JEX [d:][path]filename[.JEX]\n";

struct AdapterClass {
  int display_level;
  const char* message;
};

AdapterClass classify_adapter(int code) {
  switch (code) {
    case ADAPTER_CGA:
    case ADAPTER_MCGA:
    case ADAPTER_ATT_400:
      return {1, "CGA graphics detected\n"};
    case ADAPTER_EGA:
    case ADAPTER_EGA_64K:
    case ADAPTER_EGA_MONO:
      return {2, "EGA graphics detected\n"};
    case ADAPTER_VGA:
      return {3, "VGA graphics detected\n"};
    case ADAPTER_8514:
      return {4, "XGA graphics detected\n"};
    default:  // Hercules, 3270 PC, and nothing recognised
      return {0, "No graphics detected - monochrome text display assumed\n"};
  }
}

void make_upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Capitals for a to z only; ".JEX" when the file name, the last component, has no dot. A dot in
// a directory does not count, so ..\SETUP and ./SETUP name SETUP.JEX as a user means them.
std::string make_archive_path(const std::string& argument) {
  std::string path = argument;
  make_upper(path);
  const size_t name_start = path.find_last_of("\\/:");
  const size_t name_at = name_start == std::string::npos ? 0 : name_start + 1;
  if (path.find('.', name_at) == std::string::npos) path += ".JEX";
  return path;
}

// Halves the archive buffer from input_buffer_size down to 512 bytes until the heap grants one.
void give_archive_buffer(Run& run) {
  bool reduced = false;
  while (run.archive->set_buffer(run.input_buffer_size) != 0) {
    if (run.input_buffer_size <= STREAM_FIRST_BUFFER) break;
    run.input_buffer_size = (run.input_buffer_size + 1) / 2;
    reduced = true;
  }
  if (reduced) {
    run.host.print_text("Unable to allocate %dK input buffer - using %dK buffer\n", 32,
                        (run.input_buffer_size + 1) / 1024);
  }
}

void report_damaged(Run& run, const std::string& what) {
  run.host.print_text("Archive %s is damaged: %s\n", run.archive_path.c_str(), what.c_str());
  run.host.report_failure(run.archive_path + ": damaged: " + what);
  run.note_failure(EXIT_ARCHIVE);
}

// The archive as the reader sees it: the host's stream, read at offsets. Positions are 32-bit,
// so bytes beyond 4 GiB can't be read (the reader then says so).
class StreamSource : public ArchiveSource {
 public:
  explicit StreamSource(Stream& stream) : stream_(stream) {}
  int64_t size() override { return stream_.length(); }
  long read_at(uint64_t offset, uint8_t* data, size_t size) override {
    if (offset > UINT32_MAX || stream_.seek(static_cast<uint32_t>(offset)) != 0) return -1;
    return static_cast<long>(stream_.read_block(data, 1, size));
  }

 private:
  Stream& stream_;
};

// The archive's faults up to the display flags (before is true) or after them: false when one
// of them ends the run, its line printed.
bool pass_header_faults(Run& run, bool before) {
  Host& host = run.host;
  for (const ArchiveFault fault : run.contents.faults) {
    if ((fault < ArchiveFault::DEFAULT_DIR_TOO_LONG) != before) continue;
    switch (fault) {
      case ArchiveFault::UNREADABLE:
        host.print_text("Error reading input file %s\n", run.archive_path.c_str());
        host.report_error(run.archive_path + ": cannot be read");
        run.note_failure(EXIT_ARCHIVE);
        break;
      case ArchiveFault::NEWER_FORMAT:
        host.print_text("Installation of %s requires version %d or higher of this JEX program.\n",
                        run.archive_path.c_str(), run.header.format_version);
        host.print_text("Please upgrade your copy of JEX.EXE to the most current level.\n");
        host.report_failure(run.archive_path + ": needs version " +
                            std::to_string(run.header.format_version) + " or higher of jex");
        run.note_failure(EXIT_ARCHIVE);
        break;
      case ArchiveFault::TOO_MANY_ENTRIES:
        host.print_text("Archive %s has %d entries; this installer handles at most %d\n",
                        run.archive_path.c_str(), run.header.entry_count, MAX_ENTRIES);
        host.report_failure(run.archive_path + ": has " + std::to_string(run.header.entry_count) +
                            " entries; at most " + std::to_string(MAX_ENTRIES) + " are handled");
        run.note_failure(EXIT_ARCHIVE);
        break;
      default:
        report_damaged(run, fault_text(run.contents, fault));
        break;
    }
    return false;
  }
  return true;
}

// False when the archive needs a better display than the one found.
bool pass_display_gate(Run& run) {
  run.display_level = 0;
  run.display_mask = 255;
  if ((run.header.display_flags & DISPLAY_CHECK) == 0) return true;
  const AdapterClass found = classify_adapter(run.host.detect_adapter());
  run.display_level = found.display_level;
  run.display_mask = static_cast<uint8_t>(1 << found.display_level);
  run.host.print_text("%s", found.message);
  const int needed = required_level(run.header.display_flags);
  if (run.display_level < needed) {
    run.host.print_text("This %s file requires %s graphics support\n", run.archive_path.c_str(),
                        LEVEL_NAMES[needed]);
    run.host.report_failure(run.archive_path + ": needs " + LEVEL_NAMES[needed] +
                            " graphics support");
    run.note_failure(EXIT_ARCHIVE);
    return false;
  }
  run.host.print_text("\n");
  return true;
}

// The target of --target: "X:" and a directory, absolute or from the drive's current directory,
// in capitals with its closing backslash. False, with the reason printed and exit status 2, when
// it can't be used; a directory that does not exist yet is made after the plan, as ever.
bool take_target_option(Run& run) {
  Host& host = run.host;
  std::string text = run.options.target;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  make_upper(text);
  auto refuse = [&](const char* why) {
    host.print_text("Cannot install into %s: %s\n", run.options.target.c_str(), why);
    host.report_failure("cannot install into " + run.options.target + ": " + why);
    run.note_failure(EXIT_USAGE);
    return false;
  };
  if (text.size() < 2 || text[1] != ':' || text[0] < 'A' || text[0] > 'Z') {
    // A directory as the host names it (/srv/games, ./out): the host gives its DOS form, in the
    // case it has there.
    host.set_last_error(0);
    if (host.dos_directory(run.options.target, text) != 0) {
      if (host.last_error() == 0) {
        return refuse("give a drive letter and a directory, as in C:\\GAMES\\");
      }
      host.print_text("Cannot install into %s\n", run.options.target.c_str());
      host.report_error("cannot install into " + run.options.target);
      run.note_failure(EXIT_USAGE);
      return false;
    }
  }
  const int drive = text[0] - 'A';
  std::string path = text.substr(0, 2);
  std::string rest = text.substr(2);
  if (rest.empty() || rest[0] != '\\') {
    std::string current;
    if (host.current_directory(drive, current) != 0) current.clear();
    path += current.empty() ? "\\" : "\\" + current + "\\";
  }
  path += rest;
  if (path.back() != '\\') path += '\\';
  if (path.size() > MAX_TARGET_PATH) {
    return refuse("drive and directory must not be longer than 68 characters, so that file names fit");
  }
  DiskSpace space{};
  host.free_space(drive, space);
  if (space.sectors_per_cluster == DRIVE_NOT_READY) return refuse("the drive is not ready");
  // A file of that name: no directory can be made there, and none is there to install into.
  const std::string dir = path.size() > 3 ? path.substr(0, path.size() - 1) : path;
  if (std::unique_ptr<Stream> file = host.open_file(dir, "rb")) {
    file->close();
    return refuse("it is a file, not a directory");
  }
  run.target_drive = drive;
  run.target_path = path;
  return true;
}

// jex SETUP, for a self-extracting installer named without a dot: SETUP.JEX is not there, and
// the file of the very name is taken if it carries an archive. True when run.archive is it; the
// last error is then still SETUP.JEX's.
bool open_installer_named(Run& run, const std::string& argument) {
  std::string path = argument;
  make_upper(path);
  if (path == run.archive_path) return false;
  const int error = run.host.last_error();
  std::unique_ptr<Stream> file = run.host.open_file(path, "rb");
  run.host.set_last_error(error);
  if (!file) return false;
  if (!narrow_to_carried_archive(*file)) {
    file->close();
    return false;
  }
  run.archive_path = path;
  run.archive = std::move(file);
  return true;
}

// Opens the archive named, or takes the one the program carries (carried: the program's name
// as invoked then stands in argument), checks it and fixes the first target. Returns the first
// step, or END.
Step start_run(Run& run, const std::string& argument, std::unique_ptr<Stream> carried) {
  Host& host = run.host;
  if (carried) {
    run.archive_path = console_safe(argument);
    run.archive = std::move(carried);
  } else {
    run.archive_path = make_archive_path(argument);
    run.archive = host.open_file(run.archive_path, "rb");
    if (run.archive) {
      narrow_to_carried_archive(*run.archive);
    } else if (!open_installer_named(run, argument)) {
      host.print_text("Error opening input file %s\n", run.archive_path.c_str());
      host.report_error(run.archive_path + ": cannot open");
      run.note_failure(EXIT_ARCHIVE);
      return Step::END;
    }
  }
  give_archive_buffer(run);
  // The one read of the headers: everything the run uses is parsed from these bytes.
  StreamSource source(*run.archive);
  run.contents = read_archive(source);
  run.header = run.contents.header;
  if (!pass_header_faults(run, true)) return Step::END;
  run.table.assign(run.contents.entry_count(), PlanEntry{});
  // A test checks the archive, not whether this machine can show it.
  if (!run.options.test && !pass_display_gate(run)) return Step::END;

  run.target_drive = host.current_drive();
  if (run.target_drive < 2) run.target_drive = 2;  // never install to a floppy drive A or B
  if (!pass_header_faults(run, false)) return Step::END;
  run.first_entry_pos = static_cast<uint32_t>(run.contents.first_entry_pos);
  if (!verify_archive(run)) return Step::END;
  if (run.options.test) return Step::TEST;
  if (run.options.target_given) return take_target_option(run) ? Step::PLAN : Step::END;
  if (run.header.default_dir.empty()) {
    if (!run.options.unattended()) return Step::DIALOGUE;
    // Nobody is there to type a directory: take the one the dialogue offers for Return.
    run.target_path = offered_directory(run, run.target_drive);
    return Step::PLAN;
  }
  run.target_path =
      std::string(1, static_cast<char>('A' + run.target_drive)) + ":" + run.header.default_dir;
  return Step::PLAN;
}

Step run_plan_step(Run& run) {
  PlanPass pass{run.host,         run.contents.entries, run.header, run.display_mask,
                run.target_drive, run.target_path,    run.table};
  pass.signer_line = &run.signer_line;
  if (run.options.list) {
    pass.question = PlanQuestion::PLAN_LIST_ONLY;
  } else if (run.options.yes) {
    pass.question = PlanQuestion::ANSWER_YES;
  }
  bool refused_entries = false;
  const PlanOutcome outcome = run_plan(pass, refused_entries);
  if (refused_entries) run.note_failure(EXIT_ENTRY_FAILED);
  switch (outcome) {
    case PlanOutcome::END_OF_RUN:
    case PlanOutcome::LISTED:
      return Step::END;
    case PlanOutcome::INPUT_ENDED:
      run.note_failure(EXIT_NO_ANSWER);
      return Step::END;
    case PlanOutcome::CHOOSE_TARGET:
      return Step::DIALOGUE;
    case PlanOutcome::INSTALL:
      // The installation reads the data area from here on.
      if (run.archive->seek(static_cast<uint32_t>(run.contents.data_start)) != 0) {
        run.host.report_error("the archive cannot be repositioned");
        run.host.exit_program(EXIT_FATAL);
      }
      return Step::INSTALL;
  }
  return Step::END;
}

// Reads a --trust key file (a host path, like the archive's). False, with the reason on
// standard error, when it can't be read or is not a minisign public key.
bool load_trusted_key(Host& host, const std::string& path, PublicKey& key) {
  constexpr size_t MAX_KEY_FILE = 4096;  // bytes; a key file has two short lines
  std::unique_ptr<Stream> file = host.open_file(path, "rb");
  if (!file) {
    host.report_error(console_safe(path) + ": cannot open");
    return false;
  }
  std::string text(MAX_KEY_FILE, '\0');
  text.resize(file->read_block(text.data(), 1, text.size()));
  file->close();
  if (parse_public_key(text, key)) return true;
  host.report_failure(console_safe(path) + ": " + untrusted_key_reason(classify_key_file(text)));
  return false;
}

// The line on standard error for a run that ended at a question with no answer: before the
// installation nothing was written; at a replace question, the files before it were.
void report_no_answer(Run& run) {
  run.host.report_failure(run.input_ended_installing
                              ? "input ended at a question: what followed it was not installed"
                              : "nothing installed: input ended at a question");
}

}  // namespace

void show_banner(Host& host) {
  host.clear_screen();
  host.print_text("JEX(tm) 1.2 (\"jexy\") Zippy Software Installation\n");
  host.print_text("\n");
}

int run_installer(Host& host, const std::vector<std::string>& args, bool self_extracting) {
  Run run(host);
  run.options = parse_command_line(args);
  if (run.options.quiet) host.hide_counter();
  // A self-extracting installer is started without an archive name: it installs the archive
  // it carries, and names itself, as invoked, where jex names its archive.
  std::unique_ptr<Stream> carried;
  if (run.options.names.empty()) carried = open_carried_archive(host);
  const std::string program = console_safe(args.empty() ? "SETUP" : args[0]);
  // Help and version are for the person or script that asked: no banner, no notice.
  if (run.options.help) {
    if (carried) {
      // The options are jex's; only the first paragraph, which is about the name, differs.
      const char* options = std::strstr(HELP_TEXT, "\n\n");
      host.print_text("Usage: %s [OPTION]...\n", program.c_str());
      host.print_text("Installs the files of the JEX installation archive that this program\n"
                      "carries.\n%s", options != nullptr ? options + 1 : "");
    } else {
      host.print_text("%s", HELP_TEXT);
    }
    return EXIT_OK;
  }
  if (run.options.version) {
    host.print_text("jex (JEX) %s\n", JEX_VERSION);
    return EXIT_OK;
  }
  show_banner(host);
  if (self_extracting && run.options.names.empty() && !carried) {
    const char why[] = "no archive follows the program (the file is cut short, or something "
                       "was added to it)";
    host.print_text("Archive %s is damaged: %s\n", program.c_str(), why);
    host.report_failure(program + ": damaged: " + why);
    host.print_text("%s", CLOSING_NOTICE);
    return EXIT_ARCHIVE;
  }
  if (!run.options.error.empty() || (run.options.names.empty() && !carried)) {
    if (!run.options.error.empty()) {
      host.print_text("%s\n", run.options.error.c_str());
    }
    if (carried) {
      host.print_text("Usage: %s [OPTION]...\n", program.c_str());
      host.print_text("Run '%s --help' for the options.\n", program.c_str());
    } else {
      host.print_text("%s", USAGE_LINE);
      if (!run.options.error.empty()) host.print_text("Run 'jex --help' for the options.\n");
    }
    std::string why = run.options.error.empty() ? "no archive named" : run.options.error;
    if (why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
    host.report_failure(why);
    host.print_text("%s", CLOSING_NOTICE);
    return EXIT_USAGE;
  }
  for (const std::string& file : run.options.trust) {
    PublicKey key;
    if (!load_trusted_key(host, file, key)) {
      host.print_text("Unable to read public key file %s\n", console_safe(file).c_str());
      host.print_text("%s", CLOSING_NOTICE);
      return EXIT_USAGE;
    }
    run.trusted_keys.push_back(key);
  }
  Step step = carried ? start_run(run, program, std::move(carried))
                      : start_run(run, run.options.names[0], nullptr);
  while (step != Step::END) {
    switch (step) {
      case Step::PLAN:
        step = run_plan_step(run);
        break;
      case Step::DIALOGUE:
        if (run.options.unattended()) {
          // The target can't be used, and no question may be asked to choose another.
          host.print_text("No other drive or directory is chosen without a question\n");
          host.report_failure("no other drive or directory is chosen without a question");
          run.note_failure(EXIT_USAGE);
          step = Step::END;
          break;
        }
        step = run_dialogue(run);
        break;
      case Step::INSTALL:
        step = run_installation(run);
        break;
      case Step::TEST:
        step = run_test(run);
        break;
      case Step::END:
        break;
    }
  }
  if (run.archive) run.archive->close();
  if (run.input_ended) report_no_answer(run);
  host.print_text("%s", CLOSING_NOTICE);
  return run.exit_status;
}

}  // namespace jex
