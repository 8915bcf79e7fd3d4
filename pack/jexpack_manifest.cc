// Manifest parsing and writing with toml++. Every value is checked where it stands, so a
// message can name the file, line and column of the mistake.

#include "pack/jexpack_manifest.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pack/jexpack_path.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

namespace fs = std::filesystem;

// Turns TOML text into a PackRecipe and writes a recipe back as TOML. parse() hands the text to
// toml++, walks the root table and passes the values to typed readers, which return a checked
// value or throw a PackError that begins with name, line and column. The [defaults] table fills a
// template entry, which is copied for each [[entry]] and overlaid with that entry's own keys. The
// writing half mirrors the readers: modes, levels and masks become words where words exist and
// numbers otherwise, so a change to one half needs its counterpart in the other.
class ManifestParser {
 public:
  ManifestParser(const std::string& name, const std::string& base_dir)
      : name_(name), base_dir_(base_dir) {}

  PackRecipe parse(const std::string& text) {
    toml::table root;
    try {
      root = toml::parse(text, std::string_view(name_));
    } catch (const toml::parse_error& error) {
      // Syntax errors get the same exception type and name:line:column prefix as the value checks,
      // so a caller has one kind of error to handle.
      throw PackError(where(error.source()) + std::string(error.description()));
    }
    PackRecipe recipe;
    EntryRecipe defaults;
    // Points into root, so it must not outlive it. Entries are read after the loop because the
    // table need not yield its keys in the manifest's order, and an entry copied before [defaults]
    // was read would miss its values.
    const toml::array* entries = nullptr;
    for (const auto& [key, node] : root) {
      const std::string k(key.str());
      if (k == "title") {
        recipe.title = string_of(node, k);
      } else if (k == "default_dir") {
        recipe.default_dir = string_of(node, k);
      } else if (k == "format_version") {
        recipe.format_version = static_cast<int>(integer_of(node, k, INT16_MIN, INT16_MAX));
      } else if (k == "display_check") {
        recipe.display_check = bool_of(node, k);
      } else if (k == "required_level") {
        recipe.required_level = level_of(node, k);
      } else if (k == "stamp") {
        bool from_file = false;
        recipe.stamp = stamp_of(node, k, from_file);
      } else if (k == "defaults") {
        const toml::table* table = node.as_table();
        if (table == nullptr) fail(node, "defaults: expected a table ([defaults])");
        read_entry(*table, defaults, false);
      } else if (k == "entry") {
        entries = node.as_array();
        // A single-bracket [entry] makes a table instead of an array and is refused here. The
        // check also guarantees that as_table() below never gives null.
        if (entries == nullptr || !entries->is_array_of_tables()) {
          fail(node, "entry: expected tables ([[entry]])");
        }
      } else {
        fail(node, "unknown key \"" + k + "\"");
      }
    }
    if (entries != nullptr) {
      for (const toml::node& node : *entries) {
        EntryRecipe entry = defaults;
        read_entry(*node.as_table(), entry, true);
        // Relative sources are joined to the base directory and normalized by text alone: base
        // "demo" and source "files/../README.TXT" give "demo/README.TXT". Absolute sources stay as
        // written, and so do relative ones when there is no base directory. A missing source is
        // passed on empty, not refused here.
        if (!entry.source.empty() && path_from_utf8(entry.source).is_relative() &&
            !base_dir_.empty()) {
          entry.source = generic_utf8_from_path(
              (path_from_utf8(base_dir_) / path_from_utf8(entry.source)).lexically_normal());
        }
        recipe.entries.push_back(entry);
      }
    }
    return recipe;
  }

 private:
  std::string where(const toml::source_region& region) const {
    return name_ + ":" + std::to_string(region.begin.line) + ":" +
           std::to_string(region.begin.column) + ": ";
  }

  // Never returns, which lets the typed readers end in a call to it and use a pointer after a null
  // check without an else branch.
  [[noreturn]] void fail(const toml::node& node, const std::string& message) const {
    throw PackError(where(node.source()) + message);
  }

  std::string string_of(const toml::node& node, const std::string& key) const {
    if (const auto* value = node.as_string()) return value->get();
    fail(node, key + ": expected a string");
  }

  bool bool_of(const toml::node& node, const std::string& key) const {
    if (const auto* value = node.as_boolean()) return value->get();
    fail(node, key + ": expected true or false");
  }

  // Both bounds are inclusive. The range is checked on the full 64-bit value, before callers
  // narrow it: 70000 cast straight to uint16_t would quietly become 4464.
  int64_t integer_of(const toml::node& node, const std::string& key, int64_t low,
                     int64_t high) const {
    const auto* value = node.as_integer();
    if (value == nullptr) fail(node, key + ": expected a number");
    if (value->get() < low || value->get() > high) {
      fail(node, key + ": " + std::to_string(value->get()) + " is outside " + std::to_string(low) +
                     " to " + std::to_string(high));
    }
    return value->get();
  }

  // Accepts a number from -4 to 3 or a level name. Negative levels can be given only as numbers,
  // since a negative result from the name lookup means an unknown word. A name whose level lies
  // above 3 is known to the lookup but refused too.
  int level_of(const toml::node& node, const std::string& key) const {
    if (node.is_integer()) return static_cast<int>(integer_of(node, key, -4, 3));
    const std::string name = string_of(node, key);
    const int level = display_level_from_name(name);
    if (level < 0 || level > 3) {
      fail(node, key + ": \"" + name +
                     "\" cannot be required: the field holds none, cga, ega, vga or -4 to 3");
    }
    return level;
  }

  // Has two results: the stamp, and from_file, which is true only for "mtime", where the returned
  // optional is empty. from_file is cleared first, so a flag left by an earlier value can't
  // survive a new one.
  std::optional<DosStamp> stamp_of(const toml::node& node, const std::string& key,
                                   bool& from_file) const {
    from_file = false;
    if (const auto* value = node.as_date_time()) {
      const toml::date_time& dt = value->get();
      if (dt.offset) {
        fail(node, key + ": give a local date and time without a time zone; DOS stamps" +
                       std::string(" carry none"));
      }
      // Refused rather than rounded, because the stored time would otherwise differ from the
      // manifest: 10:30:31 fails, 10:30:30 passes.
      if (dt.time.nanosecond != 0 || dt.time.second % 2 != 0) {
        fail(node, key + ": DOS times count in steps of 2 seconds");
      }
      return make_dos_stamp(dt.date.year, dt.date.month, dt.date.day, dt.time.hour, dt.time.minute,
                            dt.time.second, where(node.source()) + key);
    }
    // The raw form takes any two 16-bit words without asking whether they make a real date.
    // stamp_value() relies on this to write such words back unchanged.
    if (const auto* table = node.as_table()) {
      DosStamp stamp;
      bool have_time = false, have_date = false;
      for (const auto& [field, value] : *table) {
        if (field.str() == "time") {
          stamp.time = static_cast<uint16_t>(integer_of(value, key + ".time", 0, 0xFFFF));
          have_time = true;
        } else if (field.str() == "date") {
          stamp.date = static_cast<uint16_t>(integer_of(value, key + ".date", 0, 0xFFFF));
          have_date = true;
        } else {
          fail(value, key + ": unknown key \"" + std::string(field.str()) + "\"");
        }
      }
      if (!have_time || !have_date) fail(node, key + ": give both time and date");
      return stamp;
    }
    if (node.is_string()) {
      const std::string text = string_of(node, key);
      if (text == "mtime") {
        from_file = true;
        return std::nullopt;
      }
      return parse_stamp(text, where(node.source()) + key);
    }
    fail(node, key + ": expected a date and time, \"@SECONDS\", \"mtime\" or {time, date}");
  }

  // Changes only the fields whose keys are present, so whatever entry held before, such as the
  // defaults, stays in force. with_files is false for [defaults], where source and name are
  // refused with a hint.
  void read_entry(const toml::table& table, EntryRecipe& entry, bool with_files) {
    for (const auto& [key, node] : table) {
      const std::string k(key.str());
      if (with_files && k == "source") {
        entry.source = string_of(node, k);
      } else if (with_files && k == "name") {
        entry.name = string_of(node, k);
      } else if (k == "compression") {
        const std::string value = string_of(node, k);
        if (value == "auto") {
          entry.compression = Compression::AUTO;
        } else if (value == "stored") {
          entry.compression = Compression::STORED;
        } else if (value == "compressed") {
          entry.compression = Compression::COMPRESSED;
        } else {
          fail(node, k + ": \"" + value + "\" is not auto, stored or compressed");
        }
      } else if (k == "mode") {
        if (node.is_integer()) {
          entry.mode = static_cast<int>(integer_of(node, k, 0, 7));
        } else {
          const std::string value = string_of(node, k);
          entry.mode = install_mode_from_name(value);
          // A negative mode is the lookup's sign for an unknown word; it must not leave this
          // function as a mode.
          if (entry.mode < 0) {
            fail(node, k + ": \"" + value +
                           "\" is not bypass, prompt, update, replace, delete or 0 to 7");
          }
        }
      } else if (k == "look_back") {
        entry.look_back = bool_of(node, k);
      } else if (k == "run") {
        entry.run = bool_of(node, k);
      } else if (k == "display") {
        entry.display_mask = mask_of(node, k);
      } else if (k == "stamp") {
        // Replaces both halves of the inherited setting: an entry's own date turns off a default
        // "mtime", and an entry's "mtime" empties a default date.
        entry.stamp = stamp_of(node, k, entry.stamp_from_file);
      } else {
        fail(node,
             "unknown key \"" + k + "\"" +
                 (!with_files && (k == "source" || k == "name") ? " (each entry gives its own)"
                                                                : ""));
      }
    }
  }

  // Sets bit n for level n, so names for levels 1 and 3 give 2 | 8 = 10. Order and repeated names
  // make no difference, and an empty list gives 0. A number is taken as the finished mask.
  uint8_t mask_of(const toml::node& node, const std::string& key) const {
    if (node.is_integer()) return static_cast<uint8_t>(integer_of(node, key, 0, 255));
    const toml::array* names = node.as_array();
    if (names == nullptr) fail(node, key + ": expected a list of display levels or a mask");
    uint8_t mask = 0;
    for (const toml::node& item : *names) {
      const std::string name = string_of(item, key);
      const int level = display_level_from_name(name);
      if (level < 0) fail(item, key + ": \"" + name + "\" is not none, cga, ega, vga or xga");
      mask = static_cast<uint8_t>(mask | (1 << level));
    }
    return mask;
  }

  std::string name_;
  std::string base_dir_;
};

// Leaves quoting and escaping to toml++, so backslashes and quotes in titles or paths come out as
// valid TOML.
template <typename T>
std::string toml_value(const T& value) {
  std::ostringstream out;
  out << toml::value<T>(value);
  return out.str();
}

// Unpacks the two DOS words. Date 6351 is 12 * 512 + 6 * 32 + 15: DOS_FIRST_YEAR + 12, month 6,
// day 15. Time 21440 is 10 * 2048 + 30 * 32 + 0: 10:30:00.
std::string stamp_value(const DosStamp& stamp) {
  const int year = DOS_FIRST_YEAR + (stamp.date >> 9);
  const int month = (stamp.date >> 5) & 0x0F;
  const int day = stamp.date & 0x1F;
  const int hour = stamp.time >> 11;
  const int minute = (stamp.time >> 5) & 0x3F;
  const int second = (stamp.time & 0x1F) * 2;
  // Words that make no real date keep their exact values.
  bool real = true;
  // The bit fields can hold impossible values, such as month 15 or second 62. Encoding the parts
  // again and comparing shows whether a date and time would read back as the same words; an
  // exception counts as no.
  try {
    real = make_dos_stamp(year, month, day, hour, minute, second, "") == stamp;
  } catch (const PackError&) {
    real = false;
  }
  if (!real) {
    return "{ time = " + std::to_string(stamp.time) + ", date = " + std::to_string(stamp.date) +
           " }";
  }
  return toml_value(
      toml::date_time{toml::date{year, month, day},
                      toml::time{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                                 static_cast<uint8_t>(second)}});
}

// Negative levels are written as numbers, the one form level_of() takes for them.
std::string level_value(int level) {
  return level >= 0 ? toml_value(std::string(display_level_name(level))) : std::to_string(level);
}

// The list form covers bits 0 to 4. With any of bits 5 to 7 set, the whole mask is written as a
// number, since a list would drop those bits. A mask of 0 gives "[]", which mask_of() reads as 0
// again.
std::string mask_value(uint8_t mask) {
  if (mask & 0xE0) return std::to_string(mask);
  std::string text = "[";
  for (int level = 0; level <= 4; ++level) {
    if (!(mask & (1 << level))) continue;
    // The text starts as a lone "[", so a length above 1 means a name is already there and a comma
    // is due.
    text += (text.size() > 1 ? ", " : "") + toml_value(std::string(display_level_name(level)));
  }
  return text + "]";
}

// These words must stay the ones read_entry() compares against.
const char* compression_name(Compression compression) {
  switch (compression) {
    case Compression::STORED:
      return "stored";
    case Compression::COMPRESSED:
      return "compressed";
    default:
      return "auto";
  }
}

}  // namespace

PackRecipe parse_manifest(const std::string& text, const std::string& name,
                        const std::string& base_dir) {
  return ManifestParser(name, base_dir).parse(text);
}

// Sources are taken from the manifest's own directory. For a bare file name the parent path is
// empty, so parse() leaves relative sources as they are, which then means the current directory.
// An empty file gives a recipe with its default values.
PackRecipe read_manifest(const std::string& path) {
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) throw PackError(path + ": cannot read the manifest: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_manifest(text.str(), path, utf8_from_path(path_from_utf8(path).parent_path()));
}

// Writes no [defaults] table; each entry spells out its own settings. Empty sources, empty names
// and unset stamps are left out, so they read back as unset.
std::string format_manifest(const PackRecipe& recipe, const std::string& base_dir) {
  std::string out = "# jexpack manifest: jexpack create ARCHIVE.JEX --manifest THIS_FILE\n";
  out += "title = " + toml_value(recipe.title) + "\n";
  out += "default_dir = " + toml_value(recipe.default_dir) + "\n";
  out += "format_version = " + std::to_string(recipe.format_version) + "\n";
  out += std::string("display_check = ") + (recipe.display_check ? "true" : "false") + "\n";
  out += "required_level = " + level_value(recipe.required_level) + "\n";
  if (recipe.stamp) out += "stamp = " + stamp_value(*recipe.stamp) + "\n";
  // Both sides are made absolute before they are compared, as the base and a source may each be
  // relative to the current directory. Where no relative path exists, proximate() gives the path
  // itself, and parse() keeps an absolute one.
  const fs::path base = fs::absolute(path_from_utf8(base_dir.empty() ? "." : base_dir));
  for (const EntryRecipe& entry : recipe.entries) {
    out += "\n[[entry]]\n";
    if (!entry.source.empty()) {
      // Written with '/', which both systems read, so that a manifest travels.
      const std::string source =
          generic_utf8_from_path(fs::proximate(fs::absolute(path_from_utf8(entry.source)), base));
      out += "source = " + toml_value(source) + "\n";
    }
    if (!entry.name.empty()) out += "name = " + toml_value(entry.name) + "\n";
    out += "compression = " + toml_value(std::string(compression_name(entry.compression))) + "\n";
    // A mode without a name gives null here and is written as its number.
    if (const char* mode = install_mode_name(entry.mode)) {
      out += "mode = " + toml_value(std::string(mode)) + "\n";
    } else {
      out += "mode = " + std::to_string(entry.mode) + "\n";
    }
    out += std::string("look_back = ") + (entry.look_back ? "true" : "false") + "\n";
    out += std::string("run = ") + (entry.run ? "true" : "false") + "\n";
    out += "display = " + mask_value(entry.display_mask) + "\n";
    // A fixed stamp takes precedence over the file's own time, as the manifest has room for one
    // stamp per entry.
    if (entry.stamp) {
      out += "stamp = " + stamp_value(*entry.stamp) + "\n";
    } else if (entry.stamp_from_file) {
      out += "stamp = 'mtime'\n";
    }
  }
  return out;
}

}  // namespace jex
