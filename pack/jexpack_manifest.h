// Manifests: a PackRecipe written in TOML, so an archive can be described once, kept under version
// control and rebuilt exactly. A manifest looks like this:
//
//   title = "JEX DEMO"
//   default_dir = '\DEMO\'         # or "DEMO" or "/DEMO/"
//   format_version = 1
//   display_check = true
//   required_level = "ega"         # none, cga, ega, vga, or -4 to 3
//   stamp = 1992-06-15T10:30:00    # for every entry without its own; or "@SECONDS"
//
//   [defaults]                     # any entry key but source and name
//   mode = "update"
//
//   [[entry]]
//   source = "files/README.TXT"    # relative to the manifest's directory
//   name = "README.TXT"            # default: the source's name in capitals
//   compression = "auto"           # auto, stored, compressed
//   mode = "prompt"                # bypass, prompt, update, replace, delete, or 0 to 7
//   look_back = false
//   run = false
//   display = ["ega", "vga", "xga"]  # or a mask, 0 to 255
//   stamp = "mtime"                # a date and time, "@SECONDS", "mtime",
//                                  # or { time = 21440, date = 6351 } (the DOS words)
//
// Unknown keys and values of the wrong type are errors, with the line they stand on.

#pragma once

#include <string>

#include "pack/jexpack_recipe.h"

namespace jex {

// text is the manifest; name is used in messages; relative sources are taken from base_dir.
PackRecipe parse_manifest(const std::string& text, const std::string& name,
                        const std::string& base_dir);
PackRecipe read_manifest(const std::string& path);

// The manifest of recipe, sources written relative to base_dir. Parsing it back (with the same
// base_dir) gives recipe again.
std::string format_manifest(const PackRecipe& recipe, const std::string& base_dir);

}  // namespace jex
