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

// Gives the number and its level name in capitals, or for a negative level a note that no display
// is refused. The negative case returns before name is made into a string.
std::string level_text(int level) {
  const char* name = display_level_name(level);
  std::string text = std::to_string(level);
  if (level < 0) return text + " (no display is refused)";
  std::string upper = name;
  // Plain ASCII arithmetic ('a' is 97, 'A' is 65, so each byte drops by 32): it holds only while
  // level names are made of lowercase letters alone.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  return text + " (" + upper + ")";
}

// Lists the set bits from the lowest up. Bits 0 to 4 take the name of the display level with that
// number and bits 5 to 7 have none, so mask 0x21 gives the name of level 0 and then "bit5". A zero
// mask gives an empty list.
std::vector<std::string> mask_words(uint8_t mask) {
  std::vector<std::string> words;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(mask & (1 << bit))) continue;
    words.push_back(bit <= 4 ? display_level_name(bit) : "bit" + std::to_string(bit));
  }
  return words;
}

// A mode for which install_mode_name returns null keeps its number in the text and is said to act
// as prompt; the JSON listing writes plain "prompt" for it.
std::string mode_text(int mode) {
  if (const char* name = install_mode_name(mode)) return name;
  return "mode " + std::to_string(mode) + " (as prompt)";
}

DosStamp stamp_of(const EntryHeader& h) { return DosStamp{h.file_time, h.file_date}; }

// Two lowercase digits a byte, high half first: 0x3A becomes "3a".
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
  const ArchiveContents& archive = listing.archive;
  // Comes before the test for a missing block, so that a block that could not be checked is shown
  // with its reason and not as "none".
  if (!archive.block_unchecked.empty()) return "not checked: " + archive.block_unchecked;
  if (!archive.block) return "none";
  // The block is taken to run from block_start to the end of the archive: with 10000 bytes and a
  // block at 9800, 200 are shown.
  return "version " + std::to_string(INTEGRITY_VERSION) +
         ": hashes of the headers and of every entry, " +
         std::to_string(static_cast<uint64_t>(archive.file_size) - archive.block_start) +
         " bytes at offset " + std::to_string(archive.block_start);
}

// A missing block and an unsigned one both read "none". The key id is the one the signature names;
// nothing is verified here, hence the hint to run the test.
std::string signer_text(const ArchiveListing& listing) {
  const std::optional<IntegrityBlock>& block = listing.archive.block;
  if (!block || !block->signature) return "none";
  return "key " + key_id_text(block->signature->key_id) +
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

// The block's entry hashes, when it has one for every entry.
const std::vector<Digest>* entry_digests(const ArchiveListing& listing) {
  const std::optional<IntegrityBlock>& block = listing.archive.block;
  // Callers index the digests by entry position, so a list of another length is treated as no list
  // at all. An archive without entries can still give an empty list, not null.
  if (!block || block->entry_digests.size() != listing.archive.entries.size()) return nullptr;
  return &block->entry_digests;
}

}  // namespace

std::string describe_flags(uint8_t flags) {
  std::string text = flags & FLAG_COMPRESSED ? "compressed" : "stored";
  text += ", " + mode_text((flags & INSTALL_MODE_MASK) >> INSTALL_MODE_SHIFT);
  if (flags & FLAG_LOOK_BACK) text += ", look-back";
  if (flags & FLAG_RUN) text += ", run";
  // The two top bits have no name here but are still shown, so that no set bit of the byte goes
  // unseen.
  if (flags & 0x40) text += ", bit6";
  if (flags & 0x80) text += ", bit7";
  return text;
}

std::string describe_display_mask(uint8_t mask) {
  const std::vector<std::string> words = mask_words(mask);
  // A dash keeps the table's column filled when no bit is set.
  if (words.empty()) return "-";
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
  return text;
}

std::string format_listing(const std::string& path, const ArchiveListing& listing) {
  const ArchiveContents& archive = listing.archive;
  const ArchiveHeader& h = archive.header;
  std::string out;
  // Fields of any length: a title or directory can be long, and UTF-8 takes up to three bytes
  // for one of its characters.
  char line[256];
  // Only the label goes through the fixed buffer; the value is appended as a string and so is
  // never cut.
  auto add = [&](const char* label, const std::string& value) {
    std::snprintf(line, sizeof line, "%-16s", label);
    out += line + value + "\n";
  };
  add("Archive", path + " (" + std::to_string(archive.file_size) + " bytes)");
  if (listing.archive_start > 0) {
    add("Installer", "self-extracting: the archive follows a program of " +
                         std::to_string(listing.archive_start) +
                         " bytes; offsets count from the archive's start");
  }
  add("Title", "\"" + cp437_to_utf8(h.title) + "\" (" + std::to_string(archive.title_length) +
                   " characters)");
  add("Format version", std::to_string(h.format_version));
  std::snprintf(line, sizeof line, "0x%02X: ", h.display_flags);
  // Copied out at once, because add writes its label into the same buffer.
  std::string display = line;
  if (h.display_flags & DISPLAY_CHECK) {
    display += "check, required level " + level_text(required_level(h.display_flags));
  } else {
    display += "no check";
  }
  // Tested apart from the check bit, so stray high bits are reported with or without a check.
  if (h.display_flags & 0xF0) display += ", unused bits set";
  add("Display flags", display);
  add("Default dir", h.default_dir.empty() ? "(none: the installer asks for a target)"
                                           : cp437_to_utf8(h.default_dir));
  std::string entries = std::to_string(h.entry_count);
  // The count is signed: zero and negative counts are printed as they stand, with the note.
  if (h.entry_count <= 0) entries += " (no entries)";
  add("Entries", entries + ", data area at offset " + std::to_string(archive.data_start));
  add("Integrity", integrity_text(listing));
  add("Signed by", signer_text(listing));

  if (!archive.entries.empty()) {
    out += "\n";
    // These widths must agree with those of the two row formats below, or the headings no longer
    // stand over their columns.
    std::snprintf(line, sizeof line, "%4s  %-12s %10s %10s %10s  %-19s  %-20s  %s\n", "#", "Name",
                  "Offset", "Stored", "Original", "Date and time", "Display", "Flags");
    out += line;
  }
  // A name is at most 12 bytes of code page 437; in UTF-8 it may take 36, and the columns
  // after it move, but nothing is cut.
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const EntryHeader& e = archive.entries[i].header;
    std::snprintf(line, sizeof line, "%4zu  %-12s", i + 1, cp437_to_utf8(e.name).c_str());
    out += line;
    // The cast makes the offset fit %llu wherever uint64_t is another type. The strings behind
    // c_str() last until the call ends, which is long enough.
    std::snprintf(line, sizeof line, " %10llu %10u %10u  %-19s  %-20s  ",
                  static_cast<unsigned long long>(archive.entries[i].data_offset), e.stored_size,
                  e.original_size, format_stamp(stamp_of(e)).c_str(),
                  describe_display_mask(e.display_mask).c_str());
    out += line + describe_flags(e.flags) + "\n";
  }
  const std::vector<Digest>* digests = entry_digests(listing);
  // An empty list would leave a heading with no rows under it.
  if (digests != nullptr && !digests->empty()) {
    out += "\n   #  Name          " + std::string(hash_heading(archive.block->hash)) + "\n";
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      // Numbered from 1 as in the first table, so a hash can be matched to its entry even when
      // names repeat.
      std::snprintf(line, sizeof line, "%4zu  %-12s  ", i + 1,
                    cp437_to_utf8(archive.entries[i].header.name).c_str());
      out += line + hex_of((*digests)[i]) + "\n";
    }
  }
  if (!listing.problems.empty()) {
    out += "\nProblems:\n";
    for (const std::string& problem : listing.problems) out += "  " + problem + "\n";
  }
  return out;
}

// Gives raw header numbers beside their decoded forms, so that a script can use either.
// ordered_json keeps keys in the order they are assigned, so moving a line here changes the
// output.
std::string format_listing_json(const std::string& path, const ArchiveListing& listing) {
  using nlohmann::ordered_json;
  const ArchiveContents& archive = listing.archive;
  const ArchiveHeader& h = archive.header;
  ordered_json doc;
  doc["archive"] = path;
  doc["size"] = archive.file_size;
  doc["archive_start"] = listing.archive_start;
  doc["title_length"] = archive.title_length;
  doc["title"] = cp437_to_utf8(h.title);
  doc["format_version"] = h.format_version;
  doc["entry_count"] = h.entry_count;
  doc["display_flags"] = h.display_flags;
  doc["display_check"] = (h.display_flags & DISPLAY_CHECK) != 0;
  // Written even when display_check is false, where the text listing leaves the level out; a
  // reader should look at display_check first.
  doc["required_level"] = required_level(h.display_flags);
  doc["default_dir_length"] = archive.default_dir_length;
  doc["default_dir"] = cp437_to_utf8(h.default_dir);
  doc["data_start"] = archive.data_start;
  const std::vector<Digest>* digests = entry_digests(listing);
  ordered_json entries = ordered_json::array();
  for (const ArchiveEntry& listed : archive.entries) {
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
    // An array of words, empty for a zero mask, where the text listing joins them with commas or
    // shows a dash.
    entry["display"] = mask_words(e.display_mask);
    entry["flags"] = e.flags;
    entry["compressed"] = (e.flags & FLAG_COMPRESSED) != 0;
    entry["install_mode"] = e.install_mode();
    entry["mode"] =
        install_mode_name(e.install_mode()) ? install_mode_name(e.install_mode()) : "prompt";
    entry["look_back"] = (e.flags & FLAG_LOOK_BACK) != 0;
    entry["run"] = (e.flags & FLAG_RUN) != 0;
    // Named "hash": with hash 2 it is not what sha256sum prints (the block's "hash" says which).
    entry["hash"] = digests ? ordered_json(hex_of((*digests)[entries.size()]))
                            : ordered_json(nullptr);
    // Must stay after the hash lookup, which uses entries.size() as the index of the current
    // entry: 0 for the first, 1 for the second. Pushing earlier, or skipping an entry, would pair
    // hashes with the wrong entries.
    entries.push_back(entry);
  }
  doc["entries"] = entries;
  if (archive.block) {
    ordered_json block;
    block["offset"] = archive.block_start;
    block["size"] = static_cast<uint64_t>(archive.file_size) - archive.block_start;
    block["version"] = INTEGRITY_VERSION;
    block["hash"] = hash_name(archive.block->hash);
    block["header_sha256"] = hex_of(archive.block->header_digest);
    block["signer"] = archive.block->signature
                          ? ordered_json(key_id_text(archive.block->signature->key_id))
                          : ordered_json(nullptr);
    doc["integrity"] = block;
  } else {
    // An explicit null, so that the key is present with or without a block.
    doc["integrity"] = nullptr;
  }
  // Kept apart from "integrity", which is an object or null and has no place for the reason a
  // block went unchecked.
  doc["integrity_not_checked"] = archive.block_unchecked.empty()
                                     ? ordered_json(nullptr)
                                     : ordered_json(archive.block_unchecked);
  doc["problems"] = listing.problems;
  // dump throws on a string that is not valid UTF-8. Names, title and directory are converted
  // above, but path and the problems go in as they are and must be UTF-8 already.
  return doc.dump(2) + "\n";
}

}  // namespace jex
