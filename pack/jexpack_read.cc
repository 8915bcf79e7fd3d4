// The archive file for the installer's reader, and the sentences jexpack says about what the
// reader found.

#include "pack/jexpack_read.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/sfx_locator.h"
#include "pack/jexpack_path.h"
#include "pack/jexpack_text.h"

namespace jex {

// Presents an archive file as a source of bytes read by offset, and turns what the installer's
// reader finds there into sentences. The constructor first takes the whole file as the archive,
// searches it through read_at for a self-extracting installer's locator, and then narrows start
// and size to the archive inside; from then on read_at counts from the archive's first byte.
// read_listing throws when not even the archive header can be had, and otherwise gathers problems,
// so one pass can report several for the same entry.
struct ArchiveFile::State {
  std::ifstream in;
  uint64_t start = 0;  // of the archive in the file: after a self-extracting installer's program
  uint64_t size = 0;   // of the archive
  bool in_memory = false;
  std::vector<uint8_t> bytes;  // the whole file, when in_memory
};

ArchiveFile::ArchiveFile(const std::string& path) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.in.open(path_from_utf8(path), std::ios::binary);
  if (!s.in) throw PackError(path + ": " + std::strerror(errno));
  std::error_code error;
  // With the error argument a failed status query gives false instead of a filesystem exception,
  // so such a file is read into memory like a pipe.
  if (std::filesystem::is_regular_file(path_from_utf8(path), error)) {
    s.in.seekg(0, std::ios::end);
    const std::streamoff end = s.in.tellg();
    if (end < 0) throw PackError(path + ": " + std::strerror(errno));
    s.size = static_cast<uint64_t>(end);
  } else {
    // A pipe's length is only known once it has ended.
    s.in_memory = true;
    s.bytes.assign(std::istreambuf_iterator<char>(s.in), std::istreambuf_iterator<char>());
    if (s.in.bad()) throw PackError(path + ": " + std::strerror(errno));
    s.size = s.bytes.size();
  }
  // The archive inside a self-extracting installer is read as the archive alone, as jex reads
  // it: offsets count from its first byte, and it ends where the locator begins.
  const std::optional<SfxArchive> carried =
      find_sfx_archive(s.size, [&](uint64_t offset, uint8_t* data, size_t size) {
        // The search needs start still 0 and size still the whole file's, so both change only
        // after it. A short read counts as a failure here, as does -1.
        return read_at(offset, data, size) == static_cast<long>(size);
      });
  if (carried) {
    s.start = carried->start;
    s.size = carried->length;
  }
}

// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
ArchiveFile::~ArchiveFile() = default;

int64_t ArchiveFile::size() { return static_cast<int64_t>(state_->size); }

uint64_t ArchiveFile::start() const { return state_->start; }

long ArchiveFile::read_at(uint64_t offset, uint8_t* data, size_t size) {
  State& s = *state_;
  // Also keeps the subtraction below from wrapping around.
  if (offset >= s.size) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, s.size - offset));
  size = std::min<size_t>(size, 1 << 30);  // a long holds the count everywhere
  // Added only after the cut to the archive's size, so that a read can't run on into the locator
  // behind the archive. With start 4096 and size 1000, 50 bytes asked for at 990 become 10 bytes
  // at file offset 5086.
  offset += s.start;
  if (s.in_memory) {
    std::memcpy(data, s.bytes.data() + offset, size);
    return static_cast<long>(size);
  }
  // An earlier read that met the end leaves failbit set, and the seek and read would then do
  // nothing.
  s.in.clear();
  s.in.seekg(static_cast<std::streamoff>(offset));
  s.in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
  // Only badbit is an error: a read that comes up short sets failbit too, and gcount still tells
  // how much arrived.
  if (s.in.bad()) return -1;
  return static_cast<long>(s.in.gcount());
}

void read_exact(ArchiveSource& archive, const std::string& path, uint64_t offset, uint8_t* data,
                size_t size) {
  // One read_at may give less than asked: 2.5 GiB takes at least three calls because of the 1 GiB
  // limit. A size of 0 reads nothing.
  while (size > 0) {
    const long got = archive.read_at(offset, data, size);
    if (got < 0) throw PackError(path + ": " + std::strerror(errno));
    if (got == 0) throw PackError(path + ": the file ended while it was read");
    offset += static_cast<uint64_t>(got);
    data += got;
    size -= static_cast<size_t>(got);
  }
}

// The pointer leads into this listing's archive and must not outlive it.
const IntegrityBlock* ArchiveListing::fitting_block() const {
  if (!archive.block || archive.has(ArchiveFault::BLOCK_HEADERS_DIFFER) ||
      archive.has(ArchiveFault::BLOCK_DATA_AREA_DIFFERS)) {
    return nullptr;
  }
  return &*archive.block;
}

std::string entry_title(const ArchiveEntry& entry, size_t index) {
  if (entry.header.name[0] == '\0') return "entry " + std::to_string(index + 1);
  return cp437_to_utf8(entry.header.name);
}

std::string stored_size_problem(const EntryHeader& header) {
  return "stored entry of " + std::to_string(header.original_size) + " bytes with " +
         std::to_string(header.stored_size) + " bytes of data";
}

std::string past_end_problem(const ArchiveEntry& entry, uint64_t file_size) {
  return "its data run past the end of the archive (to byte " +
         std::to_string(entry.data_offset + entry.header.stored_size) + " of " +
         std::to_string(file_size) + ")";
}

ArchiveListing read_listing(ArchiveSource& source, const std::string& path) {
  ArchiveListing listing;
  listing.archive = read_archive(source);
  const ArchiveContents& archive = listing.archive;
  if (archive.has(ArchiveFault::UNREADABLE)) throw PackError(path + ": " + std::strerror(errno));
  // These two faults end here, so the loop below only puts the remaining ones into words.
  if (archive.has(ArchiveFault::HEADER_CUT) || archive.has(ArchiveFault::DEFAULT_DIR_CUT)) {
    throw PackError(path + ": not a JEX archive: the file ends inside its header");
  }
  for (const ArchiveFault fault : archive.faults) {
    listing.problems.push_back(fault_text(archive, fault));
  }
  if (!archive.title_terminated) listing.problems.push_back("the title has no zero byte after it");
  if (!archive.default_dir_terminated) {
    listing.problems.push_back("the default directory has no zero byte after it");
  }
  const uint64_t file_size = static_cast<uint64_t>(archive.file_size);
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const ArchiveEntry& entry = archive.entries[i];
    const EntryHeader& h = entry.header;
    const std::string who = entry_title(entry, i) + ": ";
    if (const char* reason = unsafe_name_reason(h.name)) {
      listing.problems.push_back(who + "unsafe name (" + reason + ")");
    }
    if (h.stored_size > INT32_MAX || h.original_size > INT32_MAX) {
      listing.problems.push_back(who + "a size of 2 GiB or more");
    }
    // Stored data are the file's bytes as they are, so both sizes must agree; compressed data may
    // have another length. Delete entries are exempt from this and the two checks below.
    if (!(h.flags & FLAG_COMPRESSED) && h.stored_size != h.original_size &&
        h.install_mode() != MODE_DELETE) {
      listing.problems.push_back(who + stored_size_problem(h));
    }
    if (entry.out_of_reach && h.install_mode() != MODE_DELETE) {
      listing.problems.push_back(who + OUT_OF_REACH_PROBLEM);
    }
    // Data may end exactly at the archive's end: offset 900 with 100 bytes fits an archive of
    // 1000, while 901 is reported as running to byte 1001 of 1000.
    if (entry.data_offset + h.stored_size > file_size && h.install_mode() != MODE_DELETE) {
      listing.problems.push_back(who + past_end_problem(entry, file_size));
    }
  }
  return listing;
}

}  // namespace jex
