// Text as the archive holds it: code page 437 bytes, DOS 8.3 names and the default directory.
// The packer takes its text in UTF-8 (manifests, command lines) and shows archive text in UTF-8,
// so every string crosses this file on its way in and out.

#pragma once

#include <stdexcept>
#include <string>

namespace jex {

// Every failure of the packer: the message is complete and is shown as it stands.
struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// UTF-8 to code page 437; throws PackError naming `what` for a character the code page lacks.
std::string utf8_to_cp437(const std::string& text, const std::string& what);
// Code page 437 to UTF-8, for display and JSON; control bytes become '?', as on the console.
std::string cp437_to_utf8(const std::string& bytes);

// Why name (code page 437 bytes) is not a DOS 8.3 file name, or an empty string when it is one:
// one to eight characters, optionally a dot and one to three more, upper case, none of the
// characters DOS forbids, and not a device name (NUL.TXT on DOS writes to the device).
std::string dos_name_problem(const std::string& name);

// The default directory in the archive's form, "\DIR\SUB\" from the root, or "" for none.
// Forward slashes are taken for backslashes and the leading and trailing ones are added, so
// "DEMO" and "/DEMO/" both give "\DEMO\". Throws PackError for a part that is not an 8.3 name
// or a result longer than MAX_DEFAULT_DIR.
std::string normalize_default_dir(const std::string& cp437_dir);

// The name an entry gets from its source file when none is given: the file's own name in
// capitals (ASCII letters only; the code page's letters have no reliable capitals).
std::string dos_name_from_path(const std::string& path);

}  // namespace jex
