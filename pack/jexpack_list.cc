// Listing texts. Archive strings are code page 437 and are shown in UTF-8 with their control
// characters replaced, as the installer's console filter does.

#include "pack/jexpack_list.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "pack/jexpack_recipe.h"
#include "pack/jexpack_stamp.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

std::string level_text(int level) {
  const char* name = display_level_name(level);
  std::string text = std::to_string(level);
  if (level < 0) return text + " (no display is refused)";
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  return text + " (" + upper + ")";
}

std::vector<std::string> mask_words(uint8_t mask) {
  std::vector<std::string> words;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(mask & (1 << bit))) continue;
    words.push_back(bit <= 4 ? display_level_name(bit) : "bit" + std::to_string(bit));
  }
  return words;
}

std::string mode_text(int mode) {
  if (const char* name = install_mode_name(mode)) return name;
  return "mode " + std::to_string(mode) + " (as prompt)";
}

DosStamp stamp_of(const EntryHeader& h) { return DosStamp{h.file_time, h.file_date}; }

std::string hex_of(const Digest& digest) {
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += HEX[byte >> 4];
    text += HEX[byte & 15];
  }
  return text;
}

// The block's line: what it holds and who signed it.
std::string integrity_text(const ArchiveListing& listing) {
  if (!listing.block) return "none";
  std::string text = "version 1: hashes of the headers and of every entry, " +
                     std::to_string(listing.file_size - listing.block_start) +
                     " bytes at offset " + std::to_string(listing.block_start);
  return text;
}

std::string signer_text(const ArchiveListing& listing) {
  if (!listing.block || !listing.block->signature) return "none";
  return "key " + key_id_text(listing.block->signature->key_id) +
         " (minisign; check it with jexpack test --trust KEY.pub)";
}

// What the block's entry hashes are taken over: the heading of the listing's hash column, and
// the name the JSON gives the block's hash field.
const char* hash_heading(EntryHash hash) {
  return hash == EntryHash::SHA256 ? "SHA-256 of the entry's bytes"
                                   : "SHA-256 of the SHA-256 of each 64 KiB piece";
}
const char* hash_name(EntryHash hash) {
  return hash == EntryHash::SHA256 ? "sha256" : "sha256-pieces";
}

// The entry's hash in the block, when the block has one for every entry.
const Digest* entry_digest(const ArchiveListing& listing, size_t index) {
  if (!listing.block || listing.block->entry_digests.size() != listing.entries.size()) {
    return nullptr;
  }
  return &listing.block->entry_digests[index];
}

}  // namespace

std::string describe_flags(uint8_t flags) {
  std::string text = flags & FLAG_COMPRESSED ? "compressed" : "stored";
  text += ", " + mode_text((flags & INSTALL_MODE_MASK) >> INSTALL_MODE_SHIFT);
  if (flags & FLAG_LOOK_BACK) text += ", look-back";
  if (flags & FLAG_RUN) text += ", run";
  if (flags & 0x40) text += ", bit6";
  if (flags & 0x80) text += ", bit7";
  return text;
}

std::string describe_display_mask(uint8_t mask) {
  const std::vector<std::string> words = mask_words(mask);
  if (words.empty()) return "-";
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
  return text;
}

std::string format_listing(const std::string& path, const ArchiveListing& listing) {
  const ArchiveHeader& h = listing.header;
  std::string out;
  char line[256];
  auto add = [&](const char* label, const std::string& value) {
    std::snprintf(line, sizeof line, "%-16s%s\n", label, value.c_str());
    out += line;
  };
  add("Archive", path + " (" + std::to_string(listing.file_size) + " bytes)");
  if (listing.archive_start > 0) {
    add("Installer", "self-extracting: the archive follows a program of " +
                         std::to_string(listing.archive_start) +
                         " bytes; offsets count from the archive's start");
  }
  add("Title", "\"" + cp437_to_utf8(h.title) + "\" (" + std::to_string(listing.title_length) +
                   " characters)");
  add("Format version", std::to_string(h.format_version));
  std::snprintf(line, sizeof line, "0x%02X: ", h.display_flags);
  std::string display = line;
  if (h.display_flags & DISPLAY_CHECK) {
    display += "check, required level " + level_text(required_level(h.display_flags));
  } else {
    display += "no check";
  }
  if (h.display_flags & 0xF0) display += ", unused bits set";
  add("Display flags", display);
  add("Default dir", h.default_dir.empty() ? "(none: the installer asks for a target)"
                                           : cp437_to_utf8(h.default_dir));
  std::string entries = std::to_string(h.entry_count);
  if (h.entry_count <= 0) entries += " (no entries)";
  add("Entries", entries + ", data area at offset " + std::to_string(listing.data_start));
  add("Integrity", integrity_text(listing));
  add("Signed by", signer_text(listing));

  if (!listing.entries.empty()) {
    out += "\n";
    std::snprintf(line, sizeof line, "%4s  %-12s %10s %10s %10s  %-19s  %-20s  %s\n", "#", "Name",
                  "Offset", "Stored", "Original", "Date and time", "Display", "Flags");
    out += line;
  }
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const EntryHeader& e = listing.entries[i].header;
    std::snprintf(line, sizeof line, "%4zu  %-12s %10llu %10u %10u  %-19s  %-20s  %s\n", i + 1,
                  cp437_to_utf8(e.name).c_str(),
                  static_cast<unsigned long long>(listing.entries[i].data_offset), e.stored_size,
                  e.original_size, format_stamp(stamp_of(e)).c_str(),
                  describe_display_mask(e.display_mask).c_str(), describe_flags(e.flags).c_str());
    out += line;
  }
  if (listing.block && entry_digest(listing, 0) != nullptr) {
    out += "\n   #  Name          " + std::string(hash_heading(listing.block->hash)) + "\n";
    for (size_t i = 0; i < listing.entries.size(); ++i) {
      std::snprintf(line, sizeof line, "%4zu  %-12s  %s\n", i + 1,
                    cp437_to_utf8(listing.entries[i].header.name).c_str(),
                    hex_of(*entry_digest(listing, i)).c_str());
      out += line;
    }
  }
  if (!listing.problems.empty()) {
    out += "\nProblems:\n";
    for (const std::string& problem : listing.problems) out += "  " + problem + "\n";
  }
  return out;
}

std::string format_listing_json(const std::string& path, const ArchiveListing& listing) {
  using nlohmann::ordered_json;
  const ArchiveHeader& h = listing.header;
  ordered_json doc;
  doc["archive"] = path;
  doc["size"] = listing.file_size;
  doc["archive_start"] = listing.archive_start;
  doc["title_length"] = listing.title_length;
  doc["title"] = cp437_to_utf8(h.title);
  doc["format_version"] = h.format_version;
  doc["entry_count"] = h.entry_count;
  doc["display_flags"] = h.display_flags;
  doc["display_check"] = (h.display_flags & DISPLAY_CHECK) != 0;
  doc["required_level"] = required_level(h.display_flags);
  doc["default_dir_length"] = listing.default_dir_length;
  doc["default_dir"] = cp437_to_utf8(h.default_dir);
  doc["data_start"] = listing.data_start;
  ordered_json entries = ordered_json::array();
  for (const ListedEntry& listed : listing.entries) {
    const EntryHeader& e = listed.header;
    ordered_json entry;
    entry["name"] = cp437_to_utf8(e.name);
    entry["data_offset"] = listed.data_offset;
    entry["stored_size"] = e.stored_size;
    entry["original_size"] = e.original_size;
    entry["file_time"] = e.file_time;
    entry["file_date"] = e.file_date;
    entry["stamp"] = format_stamp(stamp_of(e));
    entry["display_mask"] = e.display_mask;
    entry["display"] = mask_words(e.display_mask);
    entry["flags"] = e.flags;
    entry["compressed"] = (e.flags & FLAG_COMPRESSED) != 0;
    entry["install_mode"] = e.install_mode();
    entry["mode"] =
        install_mode_name(e.install_mode()) ? install_mode_name(e.install_mode()) : "prompt";
    entry["look_back"] = (e.flags & FLAG_LOOK_BACK) != 0;
    entry["run"] = (e.flags & FLAG_RUN) != 0;
    const Digest* digest = entry_digest(listing, entries.size());
    entry["sha256"] = digest ? ordered_json(hex_of(*digest)) : ordered_json(nullptr);
    entries.push_back(entry);
  }
  doc["entries"] = entries;
  if (listing.block) {
    ordered_json block;
    block["offset"] = listing.block_start;
    block["size"] = listing.file_size - listing.block_start;
    block["version"] = INTEGRITY_VERSION;
    block["hash"] = hash_name(listing.block->hash);
    block["header_sha256"] = hex_of(listing.block->header_digest);
    block["signer"] = listing.block->signature
                          ? ordered_json(key_id_text(listing.block->signature->key_id))
                          : ordered_json(nullptr);
    doc["integrity"] = block;
  } else {
    doc["integrity"] = nullptr;
  }
  doc["problems"] = listing.problems;
  return doc.dump(2) + "\n";
}

}  // namespace jex
