// Code page conversion, through the installer's own code page 437 table (so that a name the
// packer writes is the name the installer shows and finds), and the rules of DOS names.

#include "pack/jexpack_text.h"

#include <cstring>
#include <filesystem>

#include "archive/archive_format.h"
#include "host/cp437.h"
#include "pack/jexpack_path.h"

namespace jex {

namespace {

// Compares exactly and in capitals, which is enough because dos_name_problem has refused
// lower-case letters before it calls this.
bool is_device_name(const std::string& base) {
  static const char* const DEVICES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* device : DEVICES) {
    if (base == device) return true;
  }
  return false;
}

}  // namespace

std::string utf8_to_cp437(const std::string& text, const std::string& what) {
  std::string out;
  // Receives the offset of the character that could not be converted. For "snow ☃" it is 5; the
  // two continuation bytes are then skipped, and the message quotes bytes 5 to 7.
  size_t bad = 0;
  if (!utf8_to_cp437(std::string_view(text), out, &bad)) {
    // Show the character that failed, as far as its bytes go.
    size_t end = bad + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    throw PackError(what + ": \"" + text.substr(bad, end - bad) +
                    "\" is not a character of code page 437, the archive's character set");
  }
  return out;
}

std::string cp437_to_utf8(const std::string& bytes) {
  // The table's own function; the string_view keeps this one from being chosen again.
  return cp437_to_utf8(std::string_view(console_safe(bytes)));
}

// Reports the first rule broken, so the order decides the message. Lengths are counted in bytes,
// which equals characters only in code page 437: UTF-8 text has to be converted first.
std::string dos_name_problem(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "\"" + name + "\" names a directory";
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty()) return "nothing before the dot";
  if (base.size() > 8) return "more than 8 characters before the dot";
  // "README" and "README." both leave the extension empty. Only the presence of the dot tells the
  // valid one from the other.
  if (dot != std::string::npos && extension.empty()) return "nothing after the dot";
  // Comes before the length check so that "A.B.CDE", whose extension is taken as "B.CDE", is
  // reported for its dots and not its length.
  if (extension.find('.') != std::string::npos) return "more than one dot";
  if (extension.size() > 3) return "more than 3 characters after the dot";
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '.' || byte >= 0x80) continue;
    if (byte >= 'a' && byte <= 'z') {
      return std::string("lower-case letter '") + c + "' (DOS names are upper case)";
    }
    if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) continue;
    // The lower bound also keeps a zero byte away from strchr, which would find it as the list's
    // terminator and so accept it.
    if (byte >= 0x20 && byte < 0x7F && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr) continue;
    if (byte < 0x20 || byte == 0x7F) return "a control character";
    return std::string("the character '") + c + "', which DOS does not allow in a name";
  }
  // Only the part before the dot counts, so NUL.TXT is refused as NUL is.
  if (is_device_name(base)) return "\"" + base + "\" is a DOS device, not a file";
  return "";
}

std::string normalize_default_dir(const std::string& cp437_dir) {
  if (cp437_dir.empty()) return "";
  std::string dir = "\\";
  size_t start = 0;
  // Runs once more when start equals the size, which gives an empty last part after a trailing
  // separator. Empty parts add nothing, so "A//B" becomes "\A\B\".
  while (start <= cp437_dir.size()) {
    size_t end = cp437_dir.find_first_of("\\/", start);
    if (end == std::string::npos) end = cp437_dir.size();
    const std::string part = cp437_dir.substr(start, end - start);
    if (!part.empty()) {
      const std::string problem = dos_name_problem(part);
      if (!problem.empty()) {
        throw PackError("default directory \"" + cp437_to_utf8(cp437_dir) + "\": \"" +
                        cp437_to_utf8(part) + "\" is not a DOS 8.3 name: " + problem);
      }
      dir += part + "\\";
    }
    start = end + 1;
  }
  // Measured after the separators were added, so a directory typed with 66 characters and no
  // trailing backslash is one too long.
  if (dir.size() > MAX_DEFAULT_DIR) {
    throw PackError("default directory \"" + cp437_to_utf8(dir) + "\" has " +
                    std::to_string(dir.size()) + " characters; an archive's default directory" +
                    " holds at most " + std::to_string(MAX_DEFAULT_DIR));
  }
  return dir;
}

std::string dos_name_from_path(const std::string& path) {
  std::string name = utf8_from_path(path_from_utf8(path).filename());
  // Works byte by byte on UTF-8, which is sound because the bytes of a longer character are all
  // 0x80 or above and cannot be mistaken for ASCII letters.
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Converts but does not check the 8.3 form: "notes.text" gives "NOTES.TEXT", which the caller
  // still has to pass through dos_name_problem.
  return utf8_to_cp437(name, "file name of " + path);
}

}  // namespace jex
