// jexpack: builds installation archives (create), shows their fields (list) and checks their
// compressed streams with the installer's decoder (test). The logic is in jexpack_lib; this file
// maps the command line onto it and owns what the user sees: messages, progress, exit status.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "pack/jexpack_build.h"
#include "pack/jexpack_check.h"
#include "pack/jexpack_keys.h"
#include "pack/jexpack_list.h"
#include "pack/jexpack_manifest.h"
#include "pack/jexpack_output.h"
#include "pack/jexpack_path.h"
#include "pack/jexpack_read.h"
#include "pack/jexpack_sfx.h"
#include "pack/jexpack_text.h"

namespace {

using namespace jex;

constexpr size_t PROGRESS_MIN_SIZE = 1 << 20;  // bytes; smaller inputs finish before it shows

// printf for what the program shows: through write_text, so that a name shows as it is on a
// Windows console too.
[[gnu::format(printf, 2, 3)]] void print(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (size > 0) {
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    write_text(stream, text);
  }
  va_end(again);
}

// The count picks the word: 1 gives "1 entry", while 0 and 2 give "0 entries" and "2 entries".
std::string count_of(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The compression progress line on standard error, rewritten in place; only on a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}

  // The line while the entry is compressed; its end is finish's.
  void update(const std::string& name, size_t done, size_t total) {
    if (!enabled_ || total < PROGRESS_MIN_SIZE || done >= total) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (name == name_ && percent == percent_) return;
    name_ = name;
    percent_ = percent;
    print(stderr, "\rjexpack: compressing %-12s %3d%%", name.c_str(), percent);
    std::fflush(stderr);
  }

  // The entry's last line, once: "storing" when the stream was no smaller than the file.
  void finish(const std::string& name, size_t total, bool compressed) {
    if (!enabled_ || total < PROGRESS_MIN_SIZE) return;
    print(stderr, "\rjexpack: %-11s %-12s 100%%\n", compressed ? "compressing" : "storing",
          name.c_str());
    std::fflush(stderr);
    name_.clear();
    percent_ = -1;
  }

 private:
  bool enabled_;
  std::string name_;
  int percent_ = -1;
};

struct CreateArgs {
  std::string output;
  std::vector<std::string> files;
  std::string manifest;
  std::string save_manifest;
  std::string title, dir, required_level, stamp, mode, display;
  int format_version = FORMAT_VERSION;
  bool display_check = false, no_display_check = false;
  bool store = false, compress = false, look_back = false, run = false;
  bool verbose = false, quiet = false;
  bool flatten = false, allow_empty = false;
  bool no_integrity = false;
  std::string sign;  // secret key file
  bool minisig = false;
  std::string sfx;   // "linux" or "windows": a self-extracting installer for that system
  std::string stub;  // its program, instead of the installed one
  // Must point to the create subcommand before given is called; main sets it after parsing and
  // before run_create.
  const CLI::App* command = nullptr;

  bool given(const char* option) const { return command->count(option) > 0; }
};

// Names are tried first, then a whole decimal number. A name whose level is above 3 is not
// accepted as a name and then fails as a number too, so it ends in the error. Negative levels can
// only be given as numbers, such as "-2".
int parse_level(const std::string& text) {
  const int named = display_level_from_name(text);
  if (named >= 0 && named <= 3) return named;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && *end == '\0' && value >= -4 && value <= 3) return static_cast<int>(value);
  throw PackError("required level \"" + text +
                  "\": give none, cga, ega or vga, or a number from -4 to 3");
}

uint8_t parse_display(const std::string& text) {
  char* end = nullptr;
  // Base 0 lets the mask be written as 28 or 0x1C alike; a leading zero means octal, so "010" is
  // 8. Text that is not a number to its last character is read as a list of names below.
  const long value = std::strtol(text.c_str(), &end, 0);
  if (!text.empty() && *end == '\0') {
    if (value < 0 || value > 255) throw PackError("display mask " + text + " is not 0 to 255");
    return static_cast<uint8_t>(value);
  }
  uint8_t mask = 0;
  size_t start = 0;
  // For "ega,vga" the names start at 0 and 4; the missing second comma is taken as the end, 7, so
  // start becomes 8 and the loop stops. Because of <=, a trailing comma yields one more, empty
  // name, which is looked up like the others.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string name = text.substr(start, comma - start);
    const int level = display_level_from_name(name);
    if (level < 0) {
      throw PackError("display \"" + name + "\": give levels none, cga, ega, vga, xga or a mask");
    }
    // Each level is the number of its bit, so level 3 adds 8. Naming a level twice changes
    // nothing.
    mask = static_cast<uint8_t>(mask | (1 << level));
    start = comma + 1;
  }
  return mask;
}

// The sources a directory argument stands for: its regular files in name order, or with
// flatten the files of the whole tree in path order. An archive holds no directories, so a
// subdirectory is refused unless flatten says to take what it holds.
std::vector<std::string> directory_sources(const std::string& directory, bool flatten) {
  namespace fs = std::filesystem;
  std::vector<std::string> sources;
  // Sorted as UTF-8, whatever the system's own form of the names, so that both systems put
  // the entries in the same order.
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator it(path_from_utf8(directory), error), end; !error && it != end;
       it.increment(error)) {
    found.push_back(utf8_from_path(it->path()));
  }
  if (error) throw PackError(directory + ": " + error.message());
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) {
    if (fs::is_directory(path_from_utf8(path))) {
      if (!flatten) {
        throw PackError(path +
                        ": is a directory, and archives hold no directories; give its files, "
                        "or --flatten to take the files of the whole tree");
      }
      const std::vector<std::string> inner = directory_sources(path, true);
      sources.insert(sources.end(), inner.begin(), inner.end());
    } else {
      sources.push_back(path);  // not a regular file: refused when it is read
    }
  }
  return sources;
}

// A FILE argument is SOURCE or SOURCE=NAME; a source whose own name holds '=' is taken whole.
EntryRecipe file_entry(const std::string& argument) {
  EntryRecipe entry;
  const size_t equals = argument.rfind('=');
  if (equals != std::string::npos && equals > 0 &&
      !std::filesystem::exists(path_from_utf8(argument))) {
    entry.source = argument.substr(0, equals);
    entry.name = argument.substr(equals + 1);
  } else {
    entry.source = argument;
  }
  return entry;
}

// The archive's name comes first on the command line, so a forgotten name makes the first file
// to pack the output (`create --sfx linux README.TXT PROG.EXE`): jexpack then replaces only a
// file that is already an archive or an installer, and never one of the files it packs.
void refuse_to_lose(const std::string& output, const PackRecipe& recipe) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(output, error)) return;  // new, or not a file at all
  for (const EntryRecipe& entry : recipe.entries) {
    if (!entry.source.empty() && std::filesystem::equivalent(output, entry.source, error)) {
      throw PackError(output + " is one of the files to pack: give the archive another name");
    }
  }
  bool archive = false;
  try {
    ArchiveFile file(output);
    const ArchiveContents contents = read_archive(file);
    // A damaged archive (cut, or its block not matching) is still one to replace.
    archive = file.start() > 0 || contents.verdict() == ArchiveFault::NONE ||
              contents.verdict() >= ArchiveFault::ENTRY_TABLE_CUT;
  } catch (const PackError&) {
  }
  if (!archive) {
    throw PackError(output + " exists and is no JEX archive or installer, so it is not replaced "
                    "(did you mean it as a file to pack? Give the archive's name first)");
  }
}

int run_create(CreateArgs& args) {
  if (args.output.empty()) {
    if (args.sfx.empty()) throw PackError("give the archive to write (e.g. SETUP.JEX)");
    args.output = sfx_output_name(args.sfx);
  }
  PackRecipe recipe;
  if (!args.manifest.empty()) recipe = read_manifest(args.manifest);
  if (args.given("--title")) recipe.title = args.title;
  if (args.given("--dir")) recipe.default_dir = args.dir;
  if (args.given("--format-version")) recipe.format_version = args.format_version;
  if (args.display_check) recipe.display_check = true;
  if (args.no_display_check) recipe.display_check = false;
  if (!args.required_level.empty()) recipe.required_level = parse_level(args.required_level);
  if (recipe.required_level != 0 && !recipe.display_check) {
    print(stderr,
          "jexpack: warning: the required display level has no effect without"
          " the display check (--display-check)\n");
  }
  if (!args.stamp.empty()) {
    if (args.stamp == "mtime") {
      recipe.stamp.reset();
    } else {
      recipe.stamp = parse_stamp(args.stamp, "--stamp");
    }
  } else if (!recipe.stamp) {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch) {
      recipe.stamp = parse_stamp(std::string("@") + epoch, "SOURCE_DATE_EPOCH");
    }
  }

  EntryRecipe defaults;
  if (args.store) defaults.compression = Compression::STORED;
  if (args.compress) defaults.compression = Compression::COMPRESSED;
  if (!args.mode.empty()) {
    defaults.mode = install_mode_from_name(args.mode);
    if (defaults.mode < 0) {
      throw PackError("mode \"" + args.mode + "\": give bypass, prompt, update, replace or delete");
    }
  }
  defaults.look_back = args.look_back;
  defaults.run = args.run;
  if (!args.display.empty()) defaults.display_mask = parse_display(args.display);
  std::vector<EntryRecipe> given;
  for (const std::string& file : args.files) {
    if (std::filesystem::is_directory(path_from_utf8(file))) {
      for (const std::string& source : directory_sources(file, args.flatten)) {
        given.emplace_back().source = source;  // whole, whatever '=' it holds
      }
    } else {
      given.push_back(file_entry(file));
    }
  }
  for (EntryRecipe& entry : given) {
    entry.compression = defaults.compression;
    entry.mode = defaults.mode;
    entry.look_back = defaults.look_back;
    entry.run = defaults.run;
    entry.display_mask = defaults.display_mask;
    recipe.entries.push_back(entry);
  }
  if (recipe.entries.empty() && !args.allow_empty) {
    throw PackError("the archive would have no entries; give files, a directory or a manifest "
                    "with entries, or --allow-empty for an archive that installs nothing");
  }

  refuse_to_lose(args.output, recipe);

  // The manifest's file is made first, so a directory that isn't there fails before the work,
  // and it is put in place only beside a finished archive.
  std::unique_ptr<AtomicFile> manifest_file;
  if (!args.save_manifest.empty()) manifest_file = std::make_unique<AtomicFile>(args.save_manifest);

  PackOptions options;
  options.integrity = !args.no_integrity;
  // The program is read first, so that a missing one fails before the work.
  if (!args.sfx.empty()) options.program = read_stub(args.sfx, args.stub, JEX_STUB_DIR);
  std::unique_ptr<AtomicFile> minisig_file;
  if (!args.sign.empty()) {
    const SecretKey key = read_secret_key(
        args.sign, [&] { return read_password("Password for " + args.sign + ": "); });
    options.sign = block_signer(key);
    if (args.minisig) {
      // Beside the file it signs, and put in place after it, as the manifest is.
      minisig_file = std::make_unique<AtomicFile>(args.output + ".minisig");
      const std::string name = std::filesystem::path(args.output).filename().string();
      options.written = [&minisig_file, key, name](
                            const std::function<size_t(uint64_t, uint8_t*, size_t)>& read,
                            uint64_t size) {
        const std::string text = minisig_text(key, name, read, size);
        minisig_file->write_at(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      };
    }
  }
  ProgressLine progress(!args.quiet && isatty(STDERR_FILENO));
  options.progress = [&](const std::string& name, size_t done, size_t total) {
    progress.update(name, done, total);
  };
  options.finished = [&](const std::string& name, size_t total, bool compressed) {
    progress.finish(name, total, compressed);
  };
  options.warn = [](const std::string& message) {
    print(stderr, "jexpack: warning: %s\n", message.c_str());
  };
  const PackResult result = create_archive(args.output, recipe, options);
  if (minisig_file) minisig_file->commit();
  if (manifest_file) {
    // Every entry keeps the stamp it was given, so that the manifest builds the same archive
    // after its files are touched.
    for (size_t i = 0; i < recipe.entries.size() && i < result.entries.size(); ++i) {
      EntryRecipe& entry = recipe.entries[i];
      if (entry.source.empty()) continue;  // a delete entry's stamp means nothing
      const EntryHeader& header = result.entries[i].header;
      entry.stamp = DosStamp{header.file_time, header.file_date};
      entry.stamp_from_file = false;
    }
    const std::string text =
        format_manifest(recipe, utf8_from_path(path_from_utf8(args.save_manifest).parent_path()));
    manifest_file->write_at(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    manifest_file->commit();
  }
  if (args.verbose) {
    for (const PackedEntry& entry : result.entries) {
      print(stdout, "%-12s %10u -> %10u  %s\n", cp437_to_utf8(entry.header.name).c_str(),
            entry.header.original_size, entry.header.stored_size,
            describe_flags(entry.header.flags).c_str());
    }
    print(stdout, "%s: %s, %llu bytes\n", args.output.c_str(),
          count_of(result.entries.size(), "entry", "entries").c_str(),
          static_cast<unsigned long long>(result.file_size));
  }
  return 0;
}

int run_list(const std::string& path, bool json) {
  ArchiveFile file(path);
  ArchiveListing listing = read_listing(file, path);
  listing.archive_start = file.start();
  const std::string text =
      json ? format_listing_json(path, listing) : format_listing(path, listing);
  write_text(stdout, text);
  return 0;
}

std::vector<PublicKey> read_trusted_keys(const std::vector<std::string>& files) {
  std::vector<PublicKey> keys;
  for (const std::string& file : files) {
    std::ifstream in(path_from_utf8(file), std::ios::binary);
    if (!in) throw PackError(file + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    PublicKey key;
    if (!parse_public_key(text.str(), key)) {
      throw PackError(file + ": " + untrusted_key_reason(classify_key_file(text.str())));
    }
    keys.push_back(key);
  }
  return keys;
}

int run_keygen(const std::string& name, bool no_password) {
  std::string password;
  if (!no_password) {
    password = read_password("Password for the new key (empty: none): ");
    if (!password.empty() && read_password("Password again: ") != password) {
      throw PackError("the passwords differ");
    }
  }
  const PublicKey key = write_key_pair(name, password);
  print(stdout, "%s.key: the secret key%s; keep it secret\n%s.pub: the public key %s\n",
        name.c_str(), password.empty() ? " (not protected by a password)" : "", name.c_str(),
        key_id_text(key.id).c_str());
  return 0;
}

int run_test(const std::string& path, bool quiet, const std::vector<std::string>& trust) {
  ArchiveFile file(path);
  const ArchiveListing listing = read_listing(file, path);
  CheckOptions options;
  options.trusted = read_trusted_keys(trust);
  if (!quiet && isatty(STDERR_FILENO)) {
    options.console = [](const std::string& text) {
      write_text(stderr, text);
      std::fflush(stderr);
    };
  }
  const CheckReport report = check_archive(file, path, listing, options);
  if (!listing.archive.block_unchecked.empty()) {
    print(stdout, "%s: integrity block not checked: %s\n", path.c_str(),
          listing.archive.block_unchecked.c_str());
  }
  for (const std::string& problem : report.problems) {
    print(stdout, "%s: %s\n", path.c_str(), problem.c_str());
  }
  std::string checked = count_of(report.entries_decoded, "compressed entry", "compressed entries") +
                        " decoded, ";
  const std::optional<IntegrityBlock>& block = listing.archive.block;
  if (block) {
    checked += count_of(report.entries_hashed, "entry", "entries") +
               (report.entries_hashed == 1 ? " checked against its hash"
                                           : " checked against their hashes");
    if (block->signature) {
      checked += ", signed by key " + key_id_text(block->signature->key_id) +
                 (options.trusted.empty() ? " (not checked: no --trust)" : "");
    }
  } else {
    checked += "no integrity block";
  }
  print(stdout, "%s: %s: %s, %s, %s\n", path.c_str(), report.problems.empty() ? "OK" : "FAILED",
        count_of(listing.archive.entries.size(), "entry", "entries").c_str(), checked.c_str(),
        count_of(report.problems.size(), "problem", "problems").c_str());
  return report.problems.empty() ? 0 : 1;
}

// A usage error as the user typed it: the program's name, what was wrong, and where help is.
// CLI11's own words are kept where they already name the argument ("archive is required"); an
// unknown first word, which CLI11 reports only as a missing subcommand, is named here.
std::string usage_error(const CLI::App& app, const std::vector<std::string>& words,
                        const CLI::Error& error) {
  std::string why = error.what();
  if (!words.empty() && app.get_subcommands().empty()) {
    const std::string& first = words.front();
    bool known = false;
    for (const CLI::App* command : app.get_subcommands({})) known |= command->check_name(first);
    if (first.size() > 1 && first[0] == '-') {
      why = "unknown option '" + first + "'";
    } else if (!known) {
      why = "unknown command '" + first + "'";
    }
  }
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
  return "jexpack: " + why + "\nRun 'jexpack --help' for the commands and their options.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The name is given, so that help shows "jexpack" however the program was started.
  CLI::App app{"jexpack: builds, lists and tests JEX installation archives", "jexpack"};
  app.set_version_flag("-V,--version", std::string("jexpack (JEX) ") + JEX_VERSION);
  app.require_subcommand(1);
  app.footer("Run 'jexpack SUBCOMMAND --help' for a subcommand's options; see jexpack(1).");

  CreateArgs create;
  CLI::App* create_cmd = app.add_subcommand(
      "create", "Build an archive from files on the command line and/or a manifest");
  create_cmd->add_option("archive", create.output,
                         "The archive to write (e.g. SETUP.JEX); with --sfx, SETUP or SETUP.EXE "
                         "when not given");
  create_cmd->add_option("files", create.files,
                         "Files to add, in order, after the manifest's entries; SOURCE=NAME "
                         "gives the entry a DOS name of its own; a directory adds the files in "
                         "it, in name order");
  create_cmd->add_flag("--flatten", create.flatten,
                       "A directory adds the files of its whole tree (archives hold no "
                       "directories, so names must not clash)");
  create_cmd->add_flag("--allow-empty", create.allow_empty,
                       "Write an archive even when it has no entries");
  create_cmd->add_option("-m,--manifest", create.manifest, "TOML manifest describing the archive");
  create_cmd->add_option("-t,--title", create.title, "Title shown by the installer (80 at most)");
  create_cmd->add_option("-d,--dir", create.dir,
                         "Default directory, e.g. DEMO or /GAMES/DEMO/ (66 at most; none: the "
                         "installer asks)");
  create_cmd->add_option("--format-version", create.format_version, "Format version field")
      ->check(CLI::Range(-32768, 32767));
  create_cmd->add_flag("--display-check", create.display_check,
                       "Have the installer detect the display and apply --required-level");
  create_cmd->add_flag("--no-display-check", create.no_display_check,
                       "No display detection (the manifest's setting is overridden)");
  create_cmd->add_option("--required-level", create.required_level,
                         "Lowest display: none, cga, ega, vga (or -4 to 3)");
  create_cmd->add_option("--stamp", create.stamp,
                         "Date and time for every entry without its own: 'YYYY-MM-DD HH:MM:SS', "
                         "@SECONDS (UTC), or mtime; default: SOURCE_DATE_EPOCH if set, else "
                         "each file's modification time");
  create_cmd->add_option("--mode", create.mode,
                         "Install mode of the FILES: bypass, prompt, update (default), replace, "
                         "delete");
  create_cmd->add_flag("--store", create.store, "Store the FILES without compression");
  create_cmd->add_flag("--compress", create.compress,
                       "Compress the FILES even where that makes them larger (default: "
                       "compress, storing what would not shrink)");
  create_cmd->add_flag("--look-back", create.look_back,
                       "Set FLAG_LOOK_BACK on the FILES: earlier entries of the same name decide "
                       "whether the file exists");
  create_cmd->add_flag("--run", create.run, "Run each of the FILES after installing it");
  create_cmd->add_option("--display", create.display,
                         "Displays the FILES are meant for: a list such as ega,vga,xga, or a "
                         "mask (default: all five levels)");
  create_cmd->add_option("--save-manifest", create.save_manifest,
                         "Also write the manifest of this archive to FILE");
  create_cmd->add_flag("--no-integrity", create.no_integrity,
                       "Leave out the integrity block (the hashes that jex checks every entry "
                       "against)");
  create_cmd->add_option("--sign", create.sign,
                         "Sign the integrity block with this minisign secret key (NAME.key)");
  create_cmd->add_flag("--minisig", create.minisig,
                       "Also write ARCHIVE.minisig, a minisign signature of the whole file "
                       "(program included), which minisign -V checks");
  create_cmd->add_option("--sfx", create.sfx,
                         "Write a self-extracting installer for this system: linux or windows")
      ->check(CLI::IsMember({"linux", "windows"}));
  create_cmd->add_option("--stub", create.stub,
                         "The installer program that --sfx puts before the archive, instead of "
                         "the installed one");
  create_cmd->add_flag("-v,--verbose", create.verbose, "List each entry as it is added");
  create_cmd->add_flag("-q,--quiet", create.quiet, "No progress display");
  create_cmd->get_option("--store")->excludes(create_cmd->get_option("--compress"));
  create_cmd->get_option("--sign")->excludes(create_cmd->get_option("--no-integrity"));
  create_cmd->get_option("--minisig")->needs(create_cmd->get_option("--sign"));
  create_cmd->get_option("--stub")->needs(create_cmd->get_option("--sfx"));
  create_cmd->get_option("--display-check")->excludes(create_cmd->get_option("--no-display-check"));

  std::string list_path;
  bool list_json = false;
  CLI::App* list_cmd =
      app.add_subcommand("list", "Show every header field and entry of an archive");
  list_cmd->add_option("archive", list_path, "The archive")->required();
  list_cmd->add_flag("--json", list_json, "JSON for scripts");

  std::string test_path;
  bool test_quiet = false;
  CLI::App* test_cmd =
      app.add_subcommand("test", "Decode every compressed entry and check it against its header");
  test_cmd->add_option("archive", test_path, "The archive")->required();
  test_cmd->add_flag("-q,--quiet", test_quiet, "No progress display");
  std::vector<std::string> test_trust;
  test_cmd->add_option("--trust", test_trust,
                       "A minisign public key (FILE.pub) that must have signed the archive; "
                       "may be given more than once")
      // One file per --trust, so that --trust A.pub FILE --trust B.pub leaves FILE the archive.
      ->allow_extra_args(false)
      ->take_all();

  std::string keygen_name;
  bool keygen_no_password = false;
  CLI::App* keygen_cmd = app.add_subcommand(
      "keygen", "Make a signing key pair: NAME.key (secret) and NAME.pub, as minisign makes them");
  keygen_cmd->add_option("name", keygen_name, "The files' name without .key and .pub")
      ->required();
  keygen_cmd->add_flag("-W,--no-password", keygen_no_password,
                       "Do not protect the secret key with a password");

  std::vector<std::string> words;  // the arguments after the program's name
  try {
#ifdef _WIN32
    // The system keeps the command line in UTF-16; the packer's strings are UTF-8.
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments = command_line_utf8();
    words.assign(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    app.parse(static_cast<int>(pointers.size()), pointers.data());
#else
    words.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    app.parse(argc, argv);
#endif
  } catch (const CLI::ParseError& error) {
    app.failure_message([&](const CLI::App*, const CLI::Error& failure) {
      return usage_error(app, words, failure);
    });
    return app.exit(error) == 0 ? 0 : 2;
  }

  try {
    create.command = create_cmd;
    if (create_cmd->parsed()) return run_create(create);
    if (list_cmd->parsed()) return run_list(list_path, list_json);
    if (test_cmd->parsed()) return run_test(test_path, test_quiet, test_trust);
    if (keygen_cmd->parsed()) return run_keygen(keygen_name, keygen_no_password);
  } catch (const PackError& error) {
    std::fflush(stdout);
    print(stderr, "jexpack: %s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    print(stderr, "jexpack: %s\n", error.what());
    return 1;
  }
  return 2;
}
