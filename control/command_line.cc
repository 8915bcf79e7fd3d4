// The installer's command line, taken apart as GNU getopt_long does it (options anywhere,
// bundled short options, shortened long ones, "--"), without the C library's getopt, whose
// global state and messages on standard error the logic may not use.

#include "control/command_line.h"

#include <cstring>

namespace jex {

// Holds the help text and turns the argument list into a CommandLine. parse_command_line walks the
// arguments once, sends those that look like options to a Parser and collects the rest as names.
// The Parser looks an option up in the OPTIONS table, finds its value and sets the field through
// apply, moving the caller's index when the value is an argument of its own. The first error stops
// the walk and is left as text in the result, beside what was read before it. Rules that join
// several options are settled after the walk, when their order no longer matters.
const char HELP_TEXT[] =
    "Usage: jex [OPTION]... [d:][path]filename[.JEX]\n"
    "Installs the files of a JEX installation archive. The name is taken in\n"
    "capitals; \".JEX\" is added when its last component has no dot.\n"
    "\n"
    "  -l, --list              show the plan of the installation and end: nothing is\n"
    "                          written and no question is asked\n"
    "  -t, --test              check every entry of the archive as an installation\n"
    "                          would, and end: nothing is written, nothing asked\n"
    "  -y, --yes               answer Y to the plan's question and to the question\n"
    "                          whether to create the directory; ask nothing else\n"
    "  -d, --target=DIR        install into DIR (C:\\GAMES\\, or a directory as the\n"
    "                          system names it) instead of the archive's directory\n"
    "  -p, --parents           make every missing directory of the target, not only\n"
    "                          the last one\n"
    "      --replace=WHEN      files that the archive asks before replacing: ask,\n"
    "                          always or never (default: ask; never with --yes)\n"
    "      --trust=KEY.pub     install only an archive signed by this minisign\n"
    "                          public key (may be given more than once)\n"
    "  -q, --quiet             leave out the percentage counter of the progress\n"
    "                          lines, for logs (everything else is still shown)\n"
    "  -h, --help              show this help and end\n"
    "  -V, --version           show the version and end\n"
    "\n"
    "Options may come before or after the name; \"--\" ends them, so a name that\n"
    "begins with '-' is given after it, or as ./-NAME.\n"
    "\n"
    "Environment: JEX_DRIVE_A to JEX_DRIVE_Z map drive letters to directories\n"
    "(drive C is the current directory unless JEX_DRIVE_C says otherwise; not on\n"
    "Windows, whose drives are the system's); JEX_DISPLAY names the display\n"
    "adapter (none, cga, ega, vga, xga); COMSPEC names the command interpreter\n"
    "that runs a file flagged to run.\n"
    "\n"
    "Exit status: 0 the run ended normally (Esc included), 1 a fatal end, 2 a usage\n"
    "error or a target that cannot be used, 3 the archive cannot be opened, is\n"
    "damaged or is refused, 4 some entry could not be installed or deleted, or a\n"
    "file to run was not run, 5 input ended at a question: what followed it was\n"
    "not installed, 130 (58 on Windows) ended by Ctrl-C. Whenever the status is\n"
    "not 0, standard error says why.\n";

namespace {

// Ties a row of OPTIONS to its case in Parser::apply. That switch has no default, so an id without
// a case would be accepted and change nothing.
enum OptionId {
  OPT_HELP,
  OPT_VERSION,
  OPT_LIST,
  OPT_TEST,
  OPT_YES,
  OPT_QUIET,
  OPT_PARENTS,
  OPT_TARGET,
  OPT_REPLACE,
  OPT_TRUST
};

struct OptionSpec {
  // Without the leading "--", which take_long cuts off before it compares.
  const char* long_name;
  char short_name;  // 0 when there is none
  bool takes_value;
  OptionId id;
};

// The order of the rows is free, but the names decide which prefixes work: "--tar" fits only
// target, while "--t" fits target, trust and test and is refused as ambiguous.
const OptionSpec OPTIONS[] = {
    {"help", 'h', false, OPT_HELP},    {"version", 'V', false, OPT_VERSION},
    {"list", 'l', false, OPT_LIST},    {"yes", 'y', false, OPT_YES},
    {"target", 'd', true, OPT_TARGET}, {"replace", 0, true, OPT_REPLACE},
    {"trust", 0, true, OPT_TRUST},     {"quiet", 'q', false, OPT_QUIET},
    {"parents", 'p', false, OPT_PARENTS}, {"test", 't', false, OPT_TEST},
};

// Writes straight into the caller's CommandLine, which must outlive it. Its methods return false
// once an error is recorded, and the caller then stops reading arguments.
class Parser {
 public:
  explicit Parser(CommandLine& line) : line_(line) {}

  // Takes one option with its value; false once the line is found unusable.
  bool apply(const OptionSpec& option, const std::string& value) {
    switch (option.id) {
      case OPT_HELP:
        line_.help = true;
        break;
      case OPT_VERSION:
        line_.version = true;
        break;
      case OPT_LIST:
        line_.list = true;
        break;
      case OPT_TEST:
        line_.test = true;
        break;
      case OPT_YES:
        line_.yes = true;
        break;
      case OPT_QUIET:
        line_.quiet = true;
        break;
      case OPT_PARENTS:
        line_.parents = true;
        break;
      case OPT_TARGET:
        if (value.empty()) return fail("Option --target needs a directory, not an empty name");
        // A repeated --target replaces the earlier one, while --trust adds to a list.
        line_.target_given = true;
        line_.target = value;
        break;
      case OPT_TRUST:
        if (value.empty()) return fail("Option --trust needs a public key file");
        line_.trust.push_back(value);
        break;
      case OPT_REPLACE:
        replace_given_ = true;
        if (value == "ask") {
          line_.replace = ReplaceRule::ASK;
        } else if (value == "always") {
          line_.replace = ReplaceRule::ALWAYS;
        } else if (value == "never") {
          line_.replace = ReplaceRule::NEVER;
        } else {
          return fail("Option --replace takes ask, always or never, not '" + value + "'");
        }
        break;
    }
    return true;
  }

  // Returns false so that a caller can record the error and give up in one statement. The first
  // message is kept if a second one comes.
  bool fail(const std::string& message) {
    if (line_.error.empty()) line_.error = message;
    return false;
  }

  // "--NAME" or "--NAME=VALUE" at args[index]; may take args[index + 1] as the value.
  bool take_long(const std::vector<std::string>& args, size_t& index) {
    const std::string text = args[index].substr(2);
    const size_t equals = text.find('=');
    // Without '=' the position is npos and the name is the whole text. Only the first '=' splits,
    // so "--target=A=B" has the value "A=B".
    const std::string name = text.substr(0, equals);
    const OptionSpec* found = nullptr;
    int matches = 0;
    for (const OptionSpec& option : OPTIONS) {
      // A full name wins at once, so an option whose name begins another's could still be given.
      if (name == option.long_name) {
        found = &option;
        matches = 1;
        break;
      }
      // Compares only as many characters as were typed: "tar" fits "target", but "listing" does
      // not fit "list", which ends first.
      if (std::strncmp(option.long_name, name.c_str(), name.size()) == 0) {
        found = &option;
        ++matches;
      }
    }
    // An empty name, as in "--=X", is a prefix of every row, so it is caught here before it could
    // be called ambiguous.
    if (matches == 0 || name.empty()) return fail("Unknown option '" + args[index] + "'");
    if (matches > 1) return fail("Option '" + args[index] + "' is ambiguous");
    const std::string shown = std::string("--") + found->long_name;
    if (!found->takes_value) {
      // Looks for the '=' and not for a value, so "--yes=" is refused as well.
      if (equals != std::string::npos) return fail("Option " + shown + " takes no value");
      return apply(*found, "");
    }
    // "--target=" hands apply an empty value, which it refuses; the next argument is not taken
    // instead.
    if (equals != std::string::npos) return apply(*found, text.substr(equals + 1));
    if (index + 1 >= args.size()) return fail("Option " + shown + " needs a value");
    // Moving index on keeps the caller's loop from reading the value again as a name or an option.
    // The value is taken as it stands, even when it begins with '-'.
    return apply(*found, args[++index]);
  }

  // "-X...", a bundle of short options; the one that takes a value takes the rest of the
  // argument, or the next argument.
  bool take_short(const std::vector<std::string>& args, size_t& index) {
    const std::string& text = args[index];
    for (size_t at = 1; at < text.size(); ++at) {
      const OptionSpec* found = nullptr;
      for (const OptionSpec& option : OPTIONS) {
        if (option.short_name != 0 && option.short_name == text[at]) found = &option;
      }
      if (!found) return fail(std::string("Unknown option '-") + text[at] + "'");
      if (!found->takes_value) {
        // Flags take effect one by one, so in "-yx" the y is already set when the x is refused.
        if (!apply(*found, "")) return false;
        continue;
      }
      // "-dD:" gives "D:". An '=' is not cut off here as it is in a long option: "-d=D:" gives
      // "=D:".
      if (at + 1 < text.size()) return apply(*found, text.substr(at + 1));
      if (index + 1 >= args.size()) {
        return fail(std::string("Option -") + text[at] + " needs a value");
      }
      return apply(*found, args[++index]);
    }
    return true;
  }

  bool replace_given() const { return replace_given_; }

 private:
  CommandLine& line_;
  // Kept apart from line_.replace, whose default is ASK too: without it, "--replace=ask -y" would
  // look like a plain "-y" and end up as NEVER.
  bool replace_given_ = false;
};

}  // namespace

// A line without any name is no error here: names is just empty, and the caller has to look.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  Parser parser(line);
  bool options_ended = false;
  for (size_t index = 1; index < args.size(); ++index) {
    const std::string& arg = args[index];
    if (!options_ended && arg == "--") {
      // Only the first "--" is dropped; a later one is a name like any other argument.
      options_ended = true;
    } else if (!options_ended && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // Long options must be tried before short ones, since "--yes" also begins with a single '-'.
      if (!parser.take_long(args, index)) break;
    } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (!parser.take_short(args, index)) break;
    } else {
      line.names.push_back(arg);  // a lone "-" is a name too, as in GNU programs
    }
  }
  // Done after the loop so that "-y --replace=always" and "--replace=always -y" mean the same.
  if (line.yes && !parser.replace_given()) line.replace = ReplaceRule::NEVER;
  // --help and --version answer whatever else the line holds, as GNU programs do.
  if (line.error.empty() && !line.help && !line.version) {
    // A test installs nothing, so the options that shape an installation have no meaning in it.
    if (line.test &&
        (line.list || line.yes || line.target_given || line.parents || parser.replace_given())) {
      // This comes before the count of names, so a line with both mistakes reports only this one.
      // --quiet and --trust stay allowed with --test.
      line.error =
          "Option --test installs nothing: it takes no --list, --yes, --target, --parents or "
          "--replace";
    } else if (line.names.size() > 1) {
      line.error =
          "Only one archive can be installed at a time; '" + line.names[1] + "' is a second one";
    }
  }
  return line;
}

}  // namespace jex
