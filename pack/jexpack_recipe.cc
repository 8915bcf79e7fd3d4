// The names the packer gives InstallModes and DisplayLevels, in manifests, options and listings.

#include "pack/jexpack_recipe.h"

#include <cctype>

namespace jex {

namespace {

// Translates between the numbers an archive stores and the words people write, and folds the
// display fields of a recipe into one byte. A word's position in its table is its number, so
// reordering a table changes what existing manifests mean.
const char* const MODE_NAMES[] = {"bypass", "prompt", "update", "replace", "delete"};
const char* const LEVEL_NAMES[] = {"none", "cga", "ega", "vga", "xga"};

std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const char* install_mode_name(int mode) {
  return mode >= MODE_BYPASS && mode <= MODE_DELETE ? MODE_NAMES[mode] : nullptr;
}

int install_mode_from_name(const std::string& name) {
  for (int mode = MODE_BYPASS; mode <= MODE_DELETE; ++mode) {
    if (lower(name) == MODE_NAMES[mode]) return mode;
  }
  return -1;
}

const char* display_level_name(int level) {
  return level >= 0 && level <= 4 ? LEVEL_NAMES[level] : nullptr;
}

int display_level_from_name(const std::string& name) {
  for (int level = 0; level <= 4; ++level) {
    if (lower(name) == LEVEL_NAMES[level]) return level;
  }
  return -1;
}

uint8_t display_flags_of(const PackRecipe& recipe) {
  // The mask turns a negative level into its 3-bit form, -1 into 7. With the check on and level 2
  // the result is 1 | 2 << 1 = 0x05.
  const int field = recipe.required_level & 0x07;  // two's complement in 3 bits
  return static_cast<uint8_t>((recipe.display_check ? DISPLAY_CHECK : 0) | (field << 1));
}

}  // namespace jex
