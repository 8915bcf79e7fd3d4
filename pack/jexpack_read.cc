// The archive's header fields, read in file order from the bytes.

#include "pack/jexpack_read.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "archive/sfx_locator.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

class Reader {
 public:
  // The archive inside a self-extracting installer is read as the archive alone: offsets
  // count from its first byte.
  explicit Reader(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) throw PackError(path + ": " + std::strerror(errno));
    size_ = file_size();
    const std::optional<SfxArchive> carried =
        find_sfx_archive(size_, [&](uint64_t offset, uint8_t* data, size_t size) {
          return read_at(offset, data, size);
        });
    if (carried) {
      start_ = carried->start;
      size_ = carried->length;
    }
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(start_));
  }

  // Reads size bytes; false when the file ends first.
  bool read(void* data, size_t size) {
    // Never past the archive: an installer's locator follows it.
    const std::streamoff at = in_.tellg();
    const uint64_t offset = at < 0 ? size_ : static_cast<uint64_t>(at) - start_;
    const size_t wanted = size;
    if (offset >= size_) {
      size = 0;
    } else if (size > size_ - offset) {
      size = static_cast<size_t>(size_ - offset);
    }
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    if (in_.bad()) throw PackError(path_ + ": " + std::strerror(errno));
    return static_cast<size_t>(in_.gcount()) == wanted;
  }

  void need(void* data, size_t size, const char* what) {
    if (!read(data, size)) {
      throw PackError(path_ + ": not a JEX archive: the file ends inside its " + std::string(what));
    }
  }

  // Reads size bytes at offset; false when the file ends first.
  bool read_at(uint64_t offset, void* data, size_t size) {
    if (offset > size_ || size > size_ - offset) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(start_ + offset));
    return read(data, size);
  }

  uint64_t size() const { return size_; }
  uint64_t start() const { return start_; }

 private:
  uint64_t file_size() {
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }

  std::string path_;
  std::ifstream in_;
  uint64_t start_ = 0;  // of the archive in the file
  uint64_t size_ = 0;   // of the archive
};

// The block that ends the file, checked against the headers as the installer checks it.
void read_integrity(Reader& reader, ArchiveListing& listing, uint64_t data_end) {
  uint8_t trailer[INTEGRITY_TRAILER_SIZE];
  if (listing.file_size < sizeof trailer ||
      !reader.read_at(listing.file_size - sizeof trailer, trailer, sizeof trailer)) {
    return;
  }
  const uint32_t size = integrity_block_length(trailer);
  if (size == 0 || size > listing.file_size) return;
  std::vector<uint8_t> bytes(size);
  IntegrityBlock block;
  if (!reader.read_at(listing.file_size - size, bytes.data(), size) ||
      !parse_integrity_block(bytes.data(), size, block)) {
    return;
  }
  listing.block_start = listing.file_size - size;
  std::vector<uint8_t> headers(static_cast<size_t>(listing.data_start));
  const size_t first_entry_pos = 11 + listing.title_length + listing.default_dir_length;
  const BlockFit fit =
      listing.entries.size() == static_cast<size_t>(std::max<int>(listing.header.entry_count, 0)) &&
              reader.read_at(0, headers.data(), headers.size())
          ? block_fit(block, headers.data(), headers.size(), first_entry_pos, listing.block_start)
          : BlockFit::HEADERS_DIFFER;
  if (fit == BlockFit::HEADERS_DIFFER) {
    listing.problems.push_back("the headers do not match the integrity block's hash of them");
  } else if (fit == BlockFit::DATA_AREA_DIFFERS) {
    listing.problems.push_back("the data area ends at byte " + std::to_string(data_end) +
                               ", but the integrity block begins at byte " +
                               std::to_string(listing.block_start));
  }
  listing.block = std::move(block);
}

}  // namespace

std::string entry_title(const ListedEntry& entry, size_t index) {
  if (entry.header.name[0] == '\0') return "entry " + std::to_string(index + 1);
  return cp437_to_utf8(entry.header.name);
}

ArchiveListing read_listing(const std::string& path) {
  Reader reader(path);
  ArchiveListing listing;
  listing.file_size = reader.size();
  listing.archive_start = reader.start();
  ArchiveHeader& header = listing.header;

  uint8_t word[2];
  reader.need(word, 2, "title length");
  listing.title_length = read_u16(word);
  std::string title(listing.title_length + 1, '\0');
  reader.need(title.data(), title.size(), "title");
  if (title.back() != '\0') listing.problems.push_back("the title has no zero byte after it");
  title.pop_back();
  header.title = title;
  if (listing.title_length > MAX_TITLE) {
    listing.problems.push_back("the title has " + std::to_string(listing.title_length) +
                               " characters; the installer holds at most " +
                               std::to_string(MAX_TITLE));
  }

  uint8_t fields[5];
  reader.need(fields, 5, "header");
  header.format_version = static_cast<int16_t>(read_u16(fields));
  header.entry_count = static_cast<int16_t>(read_u16(fields + 2));
  header.display_flags = fields[4];
  if (header.format_version > FORMAT_VERSION) {
    listing.problems.push_back("format version " + std::to_string(header.format_version) +
                               " is newer than the installer's (" + std::to_string(FORMAT_VERSION) +
                               ")");
  }
  if (header.entry_count > MAX_ENTRIES) {
    listing.problems.push_back(std::to_string(header.entry_count) +
                               " entries; the installer holds at most " +
                               std::to_string(MAX_ENTRIES));
  }

  reader.need(word, 2, "default directory length");
  listing.default_dir_length = read_u16(word);
  std::string dir(listing.default_dir_length + 1, '\0');
  reader.need(dir.data(), dir.size(), "default directory");
  if (dir.back() != '\0') {
    listing.problems.push_back("the default directory has no zero byte after it");
  }
  dir.pop_back();
  header.default_dir = dir;
  if (listing.default_dir_length > MAX_DEFAULT_DIR) {
    listing.problems.push_back(
        "the default directory has " + std::to_string(listing.default_dir_length) +
        " characters; the installer holds at most " + std::to_string(MAX_DEFAULT_DIR));
  }

  const int count = header.entry_count > 0 ? header.entry_count : 0;
  listing.data_start =
      11 + listing.title_length + listing.default_dir_length + ENTRY_HEADER_SIZE * count;
  uint64_t offset = listing.data_start;
  for (int i = 0; i < count; ++i) {
    uint8_t bytes[ENTRY_HEADER_SIZE];
    if (!reader.read(bytes, sizeof bytes)) {
      listing.problems.push_back("the file ends inside entry header " + std::to_string(i + 1) +
                                 " of " + std::to_string(count));
      break;
    }
    ListedEntry entry;
    entry.header = parse_entry_header(bytes);
    entry.data_offset = offset;
    offset += entry.header.stored_size;
    listing.entries.push_back(entry);

    const EntryHeader& h = entry.header;
    const std::string who = entry_title(entry, listing.entries.size() - 1) + ": ";
    if (const char* reason = unsafe_name_reason(h.name)) {
      listing.problems.push_back(who + "unsafe name (" + reason + ")");
    }
    if (h.stored_size > INT32_MAX || h.original_size > INT32_MAX) {
      listing.problems.push_back(who + "a size of 2 GiB or more");
    }
    if (!(h.flags & FLAG_COMPRESSED) && h.stored_size != h.original_size &&
        h.install_mode() != MODE_DELETE) {
      listing.problems.push_back(who + "stored entry of " + std::to_string(h.original_size) +
                                 " bytes with " + std::to_string(h.stored_size) + " bytes of data");
    }
    if (entry.data_offset + h.stored_size > listing.file_size && h.install_mode() != MODE_DELETE) {
      listing.problems.push_back(who + "its data run past the end of the archive (to byte " +
                                 std::to_string(entry.data_offset + h.stored_size) + " of " +
                                 std::to_string(listing.file_size) + ")");
    }
  }
  read_integrity(reader, listing, offset);
  return listing;
}

}  // namespace jex
