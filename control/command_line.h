// The installer's command line: one archive name and the options, GNU style. Options may stand
// before or after the name, short ones may be bundled (-yl), a long one may be shortened to any
// unambiguous prefix (--tar), and "--" ends them, so a name that begins with '-' is given after
// it or as ./-NAME.

#pragma once

#include <string>
#include <vector>

namespace jex {

// How the questions "File NAME exists - replace (Y/N)?" are answered.
enum class ReplaceRule { ASK, ALWAYS, NEVER };

struct CommandLine {
  bool help = false;     // -h, --help
  bool version = false;  // -V, --version
  bool list = false;     // -l, --list: the listing only; nothing is written, nothing asked
  bool yes = false;      // -y, --yes: Y to the plan and create-directory questions
  bool quiet = false;    // -q, --quiet: no percentage counter on the progress lines
  bool parents = false;  // -p, --parents: every missing directory of the target is made
  // -t, --test: every entry checked as an install would check it; nothing written, nothing asked
  bool test = false;
  bool target_given = false;
  std::string target;  // -d, --target: "C:\GAMES\" or a directory as the host names it
  // --replace; with --yes and no --replace, NEVER, so that an unattended run loses nothing it
  // was not told to.
  ReplaceRule replace = ReplaceRule::ASK;
  // --trust, as often as given: minisign public key files, one of which must have signed the
  // archive.
  std::vector<std::string> trust;
  std::vector<std::string> names;  // the archive names, in order (one is right)
  std::string error;               // the usage error, empty when the line is usable

  // No person is there to answer: nothing may wait for a key.
  bool unattended() const { return yes || list || test; }
};

// args[0] is the program name. Never fails: a usage error is put in error.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text of --help.
extern const char HELP_TEXT[];

}  // namespace jex
