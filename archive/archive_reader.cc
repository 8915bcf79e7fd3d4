// The one reader of archives. The header and the entry table are read front to back, each byte
// once, every read beginning where the last one ended (through a buffered stream that is one
// read of the file), and the block with one read of its trailer and one of itself.

#include "archive/archive_reader.h"

#include <algorithm>
#include <cstring>

namespace jex {

namespace {

// Reads exactly size bytes at offset; false when the source fails or ends first.
bool read_exact(ArchiveSource& source, uint64_t offset, uint8_t* data, size_t size) {
  while (size > 0) {
    const long got = source.read_at(offset, data, size);
    if (got <= 0) return false;
    offset += static_cast<uint64_t>(got);
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Reads the next size bytes onto the end of bytes, which hold the archive's first ones. The
// size is within what the source says it holds, so a read that ends early failed (or the
// file shrank while it was read): false.
bool read_more(ArchiveSource& source, uint64_t size, std::vector<uint8_t>& bytes) {
  const size_t have = bytes.size();
  bytes.resize(have + size);
  return read_exact(source, have, bytes.data() + have, static_cast<size_t>(size));
}

// The bytes before the data area that the header claims, or as far as its lengths can be
// read: at least everything up to the first missing length word.
uint64_t claimed_headers_size(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 2) return 2;
  const uint64_t title = read_u16(bytes.data());
  const uint64_t fields_end = 2 + title + 1 + 5;  // title, zero byte, version, count, flags
  if (bytes.size() < fields_end + 2) return fields_end + 2;
  const int16_t count = static_cast<int16_t>(read_u16(bytes.data() + 2 + title + 1 + 2));
  const uint64_t dir = read_u16(bytes.data() + fields_end);
  const uint64_t entries = static_cast<uint64_t>(std::max<int>(count, 0));
  return fields_end + 2 + dir + 1 + ENTRY_HEADER_SIZE * entries;
}

// Whether the default directory can be the start of every installed file's path and of the
// questions shown. Entry names are joined directly behind it, so without its closing
// backslash "\KEEP\USER" and the name ".DOC" would write C:\KEEP\USER.DOC while the plan shows
// C:\KEEP\USER. Without its leading one it counts from the drive's current directory, which a
// file run during the installation moves into the target: the files after it would land a
// level deeper. A zero byte inside its length would make the text shown differ from the bytes.
bool usable_default_dir(const std::string& dir) {
  if (!dir.empty() && (dir.front() != '\\' || dir.back() != '\\')) return false;
  for (char c : dir) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ':') return false;
  }
  return true;
}

// Why bytes that end in what may be a block's trailer are no block this reader can check.
std::string unparsed_block_reason(const uint8_t* bytes, size_t size) {
  if (size >= 12 && std::memcmp(bytes, "JEXI", 4) == 0) {
    const uint16_t version = read_u16(bytes + 4);
    if (version > INTEGRITY_VERSION) {
      return "its version " + std::to_string(version) + " is newer than this installer knows";
    }
    const uint8_t hash = bytes[10];
    if (hash != static_cast<uint8_t>(EntryHash::SHA256) &&
        hash != static_cast<uint8_t>(EntryHash::SHA256_PIECES)) {
      return "its hash " + std::to_string(hash) + " is unknown to this installer";
    }
  }
  return "it is not a valid integrity block";
}

// Finds the block after the data area, or says why the bytes there are none. headers: the bytes
// the headers were parsed from.
void read_block(ArchiveSource& source, const std::vector<uint8_t>& headers, ArchiveContents& out) {
  const uint64_t end = static_cast<uint64_t>(out.file_size);
  const uint64_t after = end - out.data_end;  // bytes after the data area
  const std::string bytes_after =
      "the " + std::to_string(after) +
      (after == 1 ? " byte after the data area is" : " bytes after the data area are") +
      " no integrity block";
  uint8_t trailer[INTEGRITY_TRAILER_SIZE];
  if (end < INTEGRITY_TRAILER_SIZE) {
    out.block_unchecked = bytes_after;
    return;
  }
  if (!read_exact(source, end - INTEGRITY_TRAILER_SIZE, trailer, sizeof trailer)) {
    out.block_unchecked = "the end of the archive could not be read";
    return;
  }
  const uint32_t size = integrity_block_length(trailer);
  if (size == 0 || size > end || size > INTEGRITY_MAX_SIZE) {
    out.block_unchecked = bytes_after;
    return;
  }
  std::vector<uint8_t> bytes(size);
  if (!read_exact(source, end - size, bytes.data(), size)) {
    out.block_unchecked = "the end of the archive could not be read";
    return;
  }
  IntegrityBlock block;
  if (!parse_integrity_block(bytes.data(), size, block)) {
    out.block_unchecked = unparsed_block_reason(bytes.data(), size);
    return;
  }
  out.block_start = end - size;
  // Only an archive whose entry table is whole comes here, so the bytes reach data_start.
  const size_t headers_size = std::min(headers.size(), static_cast<size_t>(out.data_start));
  const BlockFit fit = block_fit(block, headers.data(), headers_size,
                                 static_cast<size_t>(out.first_entry_pos), out.block_start);
  if (fit == BlockFit::HEADERS_DIFFER) out.faults.push_back(ArchiveFault::BLOCK_HEADERS_DIFFER);
  if (fit == BlockFit::DATA_AREA_DIFFERS) {
    out.faults.push_back(ArchiveFault::BLOCK_DATA_AREA_DIFFERS);
  }
  out.block = std::move(block);
}

}  // namespace

bool ArchiveContents::has(ArchiveFault fault) const {
  return std::find(faults.begin(), faults.end(), fault) != faults.end();
}

void parse_archive_headers(const std::vector<uint8_t>& in, int64_t file_size,
                           ArchiveContents& out) {
  out.file_size = file_size;
  ArchiveHeader& header = out.header;
  // Each string: a length word, its bytes and a zero byte. False when the file ends first.
  size_t pos = 0;
  const auto take_text = [&](uint16_t& length, std::string& text, bool& terminated) {
    if (in.size() < pos + 2) return false;
    length = read_u16(in.data() + pos);
    if (in.size() < pos + 2 + length + 1) return false;
    text.assign(reinterpret_cast<const char*>(in.data() + pos + 2), length);
    terminated = in[pos + 2 + length] == 0;
    pos += 2 + length + 1;
    return true;
  };

  const bool title_read = take_text(out.title_length, header.title, out.title_terminated);
  if (in.size() >= 2 && read_u16(in.data()) > MAX_TITLE) {
    out.faults.push_back(ArchiveFault::TITLE_TOO_LONG);
  }
  if (!title_read || in.size() < pos + 5) {
    out.faults.push_back(ArchiveFault::HEADER_CUT);
    return;
  }
  header.title.resize(std::strlen(header.title.c_str()));  // as a fixed buffer would show it
  header.format_version = static_cast<int16_t>(read_u16(in.data() + pos));
  header.entry_count = static_cast<int16_t>(read_u16(in.data() + pos + 2));
  header.display_flags = in[pos + 4];
  pos += 5;
  if (header.format_version > FORMAT_VERSION) out.faults.push_back(ArchiveFault::NEWER_FORMAT);
  if (header.entry_count > MAX_ENTRIES) out.faults.push_back(ArchiveFault::TOO_MANY_ENTRIES);

  if (in.size() >= pos + 2 && read_u16(in.data() + pos) > MAX_DEFAULT_DIR) {
    out.faults.push_back(ArchiveFault::DEFAULT_DIR_TOO_LONG);
  }
  const bool dir_read = take_text(out.default_dir_length, header.default_dir,
                                  out.default_dir_terminated);
  if (!dir_read) {
    out.faults.push_back(ArchiveFault::DEFAULT_DIR_CUT);
    return;
  }
  if (out.default_dir_length <= MAX_DEFAULT_DIR && !usable_default_dir(header.default_dir)) {
    out.faults.push_back(ArchiveFault::DEFAULT_DIR_UNUSABLE);
  }

  out.first_entry_pos = pos;
  const size_t count = out.entry_count();
  out.data_start = pos + ENTRY_HEADER_SIZE * count;
  out.data_end = out.data_start;
  out.entries.reserve(std::min(count, (in.size() - pos) / ENTRY_HEADER_SIZE));
  for (size_t i = 0; i < count && in.size() >= pos + ENTRY_HEADER_SIZE; ++i) {
    ArchiveEntry& entry = out.entries.emplace_back();
    entry.header = parse_entry_header(in.data() + pos);
    entry.data_offset = out.data_end;
    entry.out_of_reach = out.data_end - out.data_start > MAX_DATA_OFFSET;
    out.data_end += entry.header.stored_size;
    pos += ENTRY_HEADER_SIZE;
  }
  if (out.entries.size() < count) {
    out.faults.push_back(ArchiveFault::ENTRY_TABLE_CUT);
    return;
  }
  if (file_size >= 0 && out.data_end > static_cast<uint64_t>(file_size)) {
    out.missing_bytes = out.data_end - static_cast<uint64_t>(file_size);
    out.faults.push_back(ArchiveFault::DATA_AREA_CUT);
  }
}

ArchiveContents read_archive(ArchiveSource& source) {
  ArchiveContents out;
  const int64_t size = source.size();
  if (size < 0) {
    out.file_size = size;
    out.faults.push_back(ArchiveFault::UNREADABLE);
    return out;
  }
  // Each length word says how far the next read goes: the title's, the default directory's
  // and the entry count (at most three reads, each beginning where the last one ended).
  std::vector<uint8_t> bytes;
  for (uint64_t claimed = 2; claimed > bytes.size() && bytes.size() < static_cast<uint64_t>(size);
       claimed = claimed_headers_size(bytes)) {
    const uint64_t want = std::min<uint64_t>(claimed, static_cast<uint64_t>(size));
    if (!read_more(source, want - bytes.size(), bytes)) {
      out.file_size = size;
      out.faults.push_back(ArchiveFault::UNREADABLE);
      return out;
    }
  }
  parse_archive_headers(bytes, size, out);
  // A cut archive has lost its end, and with it any block: there is nothing to look for.
  const bool cut = out.has(ArchiveFault::HEADER_CUT) || out.has(ArchiveFault::DEFAULT_DIR_CUT) ||
                   out.has(ArchiveFault::ENTRY_TABLE_CUT) || out.has(ArchiveFault::DATA_AREA_CUT);
  if (!cut && out.data_end < static_cast<uint64_t>(size)) read_block(source, bytes, out);
  return out;
}

std::string fault_text(const ArchiveContents& contents, ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::NONE:
      return "";
    case ArchiveFault::UNREADABLE:
      return "it could not be read";
    case ArchiveFault::HEADER_CUT:
    case ArchiveFault::DEFAULT_DIR_CUT:
      return "its header is incomplete";
    case ArchiveFault::TITLE_TOO_LONG:
      return "its title is longer than " + std::to_string(MAX_TITLE) + " characters";
    case ArchiveFault::NEWER_FORMAT:
      return "its format version " + std::to_string(contents.header.format_version) +
             " is newer than this installer's (" + std::to_string(FORMAT_VERSION) + ")";
    case ArchiveFault::TOO_MANY_ENTRIES:
      return "it has " + std::to_string(contents.header.entry_count) +
             " entries; this installer handles at most " + std::to_string(MAX_ENTRIES);
    case ArchiveFault::DEFAULT_DIR_TOO_LONG:
      return "its default directory is longer than " + std::to_string(MAX_DEFAULT_DIR) +
             " characters";
    case ArchiveFault::DEFAULT_DIR_UNUSABLE:
      return "its default directory is not a directory name";
    case ArchiveFault::ENTRY_TABLE_CUT:
      return "the file ends inside entry header " + std::to_string(contents.entries.size() + 1) +
             " of " + std::to_string(contents.entry_count());
    case ArchiveFault::DATA_AREA_CUT:
      return "it is cut short: " + std::to_string(contents.missing_bytes) +
             (contents.missing_bytes == 1 ? " byte" : " bytes") + " of its data area " +
             (contents.missing_bytes == 1 ? "is" : "are") + " missing";
    case ArchiveFault::BLOCK_HEADERS_DIFFER:
      return "its headers do not match its integrity block";
    case ArchiveFault::BLOCK_DATA_AREA_DIFFERS:
      return "its data area does not end where its integrity block begins";
  }
  return "";
}

std::string trust_refusal(const ArchiveContents& contents, const std::vector<PublicKey>& trusted) {
  const IntegrityBlock* block = contents.block ? &*contents.block : nullptr;
  const Trust trust = trust_of(block, trusted);
  if (trust == Trust::NOT_SIGNED && !contents.block_unchecked.empty()) {
    return "its integrity block is not checked (" + contents.block_unchecked +
           "), and --trust asks for a signature by a trusted key";
  }
  const std::string id = trust == Trust::NOT_SIGNED ? "" : key_id_text(block->signature->key_id);
  switch (trust) {
    case Trust::TRUSTED:
      return "";
    case Trust::NOT_SIGNED:
      return "it is not signed, and --trust asks for a signature by a trusted key";
    case Trust::KEY_NOT_TRUSTED:
      return "it is signed by key " + id + ", which is not trusted";
    case Trust::SIGNATURE_INVALID:
      return "its signature by key " + id + " is not valid";
  }
  return "";
}

}  // namespace jex
