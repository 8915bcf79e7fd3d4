// What an archive is to hold, as the user asked for it: the archive's fields and, per entry,
// where its data come from and how it is installed. A manifest or the command line fills a
// PackRecipe; pack_archive (jexpack_build.h) checks it against the format and lays it out.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "pack/jexpack_stamp.h"

namespace jex {

enum class Compression {
  AUTO,        // compressed, or stored when compressing would not make the entry smaller
  STORED,      // the file's bytes as they are
  COMPRESSED,  // compressed even when the stream is larger than the file
};

// DisplayLevel bits of display_mask: bit n for level n.
constexpr uint8_t DISPLAY_ALL_LEVELS = 0x1F;

// Text fields are UTF-8 here; the archive gets them in code page 437.
struct EntryRecipe {
  std::string source;  // file on disk; may be empty only for a MODE_DELETE entry
  std::string name;    // DOS name; empty: the source's file name in capitals
  Compression compression = Compression::AUTO;
  int mode = MODE_UPDATE;  // InstallMode, 0 to 7
  bool look_back = false;  // FLAG_LOOK_BACK
  bool run = false;        // FLAG_RUN
  uint8_t display_mask = DISPLAY_ALL_LEVELS;
  // The entry's stamp; when empty, the archive's stamp, or without one (or with stamp_from_file)
  // the source's modification time.
  std::optional<DosStamp> stamp;
  bool stamp_from_file = false;

  bool operator==(const EntryRecipe&) const = default;
};

struct PackRecipe {
  std::string title;
  std::string default_dir;  // any form normalize_default_dir takes; empty: none
  int format_version = FORMAT_VERSION;
  bool display_check = false;
  int required_level = 0;         // -4 to 3, kept in bits 1-3 of display_flags as two's complement
  std::optional<DosStamp> stamp;  // for every entry without a stamp of its own
  std::vector<EntryRecipe> entries;

  bool operator==(const PackRecipe&) const = default;
};

// Names of the InstallModes, MODE_BYPASS to MODE_DELETE: "bypass", "prompt", "update",
// "replace", "delete". Values 5 to 7 have none; they act as prompt.
const char* install_mode_name(int mode);
// The InstallMode of a name, or -1.
int install_mode_from_name(const std::string& name);

// Names of the DisplayLevels 0 to 4: "none", "cga", "ega", "vga", "xga".
const char* display_level_name(int level);
// The DisplayLevel of a name (any case), or -1.
int display_level_from_name(const std::string& name);

// display_flags from the archive's display fields.
uint8_t display_flags_of(const PackRecipe& recipe);

}  // namespace jex
