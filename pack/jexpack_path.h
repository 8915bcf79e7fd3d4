// Paths as the packer holds them: UTF-8 strings on every system. std::filesystem reads a
// narrow string in the system's code page on Windows (and gives one back), so a name such as
// "café.txt" would change on the way in or out; every path crosses between the two here, and
// the archives come out the same on both systems.

#pragma once

#include <filesystem>
#include <string>

namespace jex {

inline std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// With '/' between the names, as a manifest writes them.
inline std::string generic_utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace jex
