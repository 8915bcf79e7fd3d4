// Laying out an archive: the header fields are checked and sized first, so the data area's
// start is known; then each entry's data are read, compressed and written at their offset in
// entry order, and the headers go in last. Entries are compressed side by side on the cores at
// hand: reading runs a little ahead of writing (a few MiB of sources per thread held),
// and everything that decides the archive's bytes or its messages happens in entry order.
//
// Memory stays bounded whatever the entries' sizes: a small source is read whole, a large one
// is held open and read in pieces as it is written or as the encoder goes (through a ring,
// pack/encoder_input.h), and streams go to the archive in pieces as they are made. Every byte
// is read once and hashed as it is read, so the hashes are those of the bytes written or
// compressed; only a large entry whose stream turned out no smaller is read again, to store
// it, and hashed again from that reading.

#include "pack/jexpack_build.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include "archive/sfx_locator.h"
#include "pack/encoder_input.h"
#include "pack/encoder_pool.h"
#include "pack/jexpack_compress.h"
#include "pack/jexpack_output.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

// How an entry is named in messages: its source, or its place and name.
std::string entry_label(const EntryRecipe& entry, size_t index) {
  if (!entry.source.empty()) return entry.source;
  return "entry " + std::to_string(index + 1) + (entry.name.empty() ? "" : " (" + entry.name + ")");
}

std::string checked_title(const std::string& title) {
  const std::string bytes = utf8_to_cp437(title, "title");
  if (bytes.size() > MAX_TITLE) {
    throw PackError("title \"" + title + "\" has " + std::to_string(bytes.size()) +
                    " characters; an archive's title holds at most " + std::to_string(MAX_TITLE));
  }
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      throw PackError("title \"" + cp437_to_utf8(bytes) +
                      "\" holds a control character, which the installer cannot show");
    }
  }
  return bytes;
}

std::string checked_name(const EntryRecipe& entry, size_t index) {
  const std::string label = entry_label(entry, index);
  std::string name;
  if (!entry.name.empty()) {
    name = utf8_to_cp437(entry.name, label + ": name");
  } else if (!entry.source.empty()) {
    name = dos_name_from_path(entry.source);
  } else {
    throw PackError(label + ": a delete entry without a source file needs a name");
  }
  const std::string problem = dos_name_problem(name);
  if (!problem.empty()) {
    throw PackError(label + ": \"" + cp437_to_utf8(name) + "\" is not a valid DOS 8.3 name: " +
                    problem + (entry.name.empty() ? "; give the entry a name" : ""));
  }
  return name;
}

// Two entries whose names DOS takes for one file (case does not count) would install over each
// other, so one of the publisher's files would be lost. The format has two uses for a name
// that comes again, and those stay: a later entry with FLAG_LOOK_BACK, which the plan reads
// together with the earlier ones, and entries for displays that exclude each other.
void refuse_clashing_names(const PackRecipe& recipe, const std::vector<std::string>& names) {
  const auto upper = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  };
  std::vector<std::string> folded;
  for (const std::string& name : names) folded.push_back(upper(name));
  for (size_t later = 1; later < names.size(); ++later) {
    const EntryRecipe& entry = recipe.entries[later];
    if (entry.look_back) continue;
    for (size_t earlier = 0; earlier < later; ++earlier) {
      const EntryRecipe& other = recipe.entries[earlier];
      if (folded[earlier] != folded[later] || (entry.display_mask & other.display_mask) == 0) {
        continue;
      }
      throw PackError(entry_label(other, earlier) + " and " + entry_label(entry, later) +
                      " both become " + cp437_to_utf8(names[later]) +
                      ", and DOS names do not differ by case; rename one (SOURCE=NAME), or give "
                      "the later one --look-back if it is meant to act on the earlier");
    }
  }
}

uint8_t entry_flags(const EntryRecipe& entry) {
  return static_cast<uint8_t>((entry.mode << INSTALL_MODE_SHIFT) |
                              (entry.look_back ? FLAG_LOOK_BACK : 0) | (entry.run ? FLAG_RUN : 0));
}

// Whether an entry's data go to the encoder: when compression is asked for, or when it is left
// to the packer (which then keeps the stream only if it makes the entry smaller).
bool wants_encoder(const EntryRecipe& entry, size_t size) {
  if (entry.compression == Compression::STORED) return false;
  if (entry.compression == Compression::AUTO && size == 0) return false;
  return true;
}

// Sources up to this size are read whole when they are opened; larger ones in pieces.
constexpr size_t READ_WHOLE_BYTES = STREAMED_RING_BYTES;
constexpr size_t STORE_PIECE = size_t{1} << 20;  // bytes read and written at once

// An entry read ahead of its turn to be written. A small source's bytes stay here (in place,
// as the compressor reads them) until it is written; a large one is held open, and read by the
// encoder through streamed (hashing as it goes into digest) or when the entry is written.
struct ReadEntry {
  PackedEntry packed;
  size_t size = 0;  // the source's bytes
  std::vector<uint8_t> original;
  std::unique_ptr<SourceFile> file;
  std::unique_ptr<StreamedInput> streamed;
  std::unique_ptr<EntryDigest> digest;
  uint64_t digested = 0;  // bytes the digest took
  size_t held = 0;        // bytes of memory it holds until it is written
  bool to_encoder = false;
  std::exception_ptr error;  // reading it failed: reported in its turn
};

// Writes a large source from where its file stands to its end at offset, hashing it.
void store_in_pieces(SourceFile& file, uint64_t offset, ArchiveSink& sink, EntryDigest& digest) {
  std::vector<uint8_t> piece(std::min<uint64_t>(file.size(), STORE_PIECE));
  for (uint64_t done = 0; done < file.size();) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(piece.size(), file.size() - done));
    file.read(piece.data(), part);
    digest.add(piece.data(), part);
    sink.write_at(offset + done, piece.data(), part);
    done += part;
  }
}

}  // namespace

PackResult pack_archive(const PackRecipe& recipe, const PackOptions& options, ArchiveSink& sink) {
  PackResult result;
  ArchiveHeader& header = result.header;
  header.title = checked_title(recipe.title);
  header.default_dir = normalize_default_dir(utf8_to_cp437(recipe.default_dir, "default directory"));
  if (recipe.format_version < INT16_MIN || recipe.format_version > INT16_MAX) {
    throw PackError("format version " + std::to_string(recipe.format_version) +
                    " does not fit the archive's signed 16-bit field");
  }
  header.format_version = static_cast<int16_t>(recipe.format_version);
  if (recipe.format_version > FORMAT_VERSION && options.warn) {
    options.warn("format version " + std::to_string(recipe.format_version) +
                 ": this installer refuses archives newer than version " +
                 std::to_string(FORMAT_VERSION));
  }
  // jex makes the archive's directory without a question, but only its last level: on a machine
  // without the levels above it the installation stops at "Unable to create directory".
  const size_t levels = std::count(header.default_dir.begin(), header.default_dir.end(), '\\');
  if (levels > 2 && options.warn) {
    options.warn("default directory " + cp437_to_utf8(header.default_dir) + " has " +
                 std::to_string(levels - 1) +
                 " levels: jex makes only the last one, so a user's machine without " +
                 cp437_to_utf8(header.default_dir.substr(0, header.default_dir.find('\\', 1) + 1)) +
                 " needs jex --parents (-p)");
  }
  if (recipe.required_level < -4 || recipe.required_level > 3) {
    throw PackError("required display level " + std::to_string(recipe.required_level) +
                    ": the archive's 3-bit field holds -4 to 3 (none, CGA, EGA or VGA)");
  }
  header.display_flags = display_flags_of(recipe);
  if (recipe.entries.size() > static_cast<size_t>(MAX_ENTRIES)) {
    throw PackError(std::to_string(recipe.entries.size()) + " entries; an archive holds at most " +
                    std::to_string(MAX_ENTRIES));
  }
  header.entry_count = static_cast<int16_t>(recipe.entries.size());

  // Every name and mode is checked before the first file is read.
  std::vector<std::string> names;
  for (size_t i = 0; i < recipe.entries.size(); ++i) {
    const EntryRecipe& entry = recipe.entries[i];
    if (entry.mode < 0 || entry.mode > 7) {
      throw PackError(entry_label(entry, i) + ": install mode " + std::to_string(entry.mode) +
                      " does not fit the 3-bit field (0 to 7)");
    }
    if (entry.source.empty() && entry.mode != MODE_DELETE) {
      throw PackError(entry_label(entry, i) +
                      ": needs a source file (only a delete entry may go without)");
    }
    names.push_back(checked_name(entry, i));
  }
  refuse_clashing_names(recipe, names);

  const uint64_t headers_size = archive_header_size(header) +
                                ENTRY_HEADER_SIZE * recipe.entries.size();
  // The last entry that may go to the encoder: it may have the cores left idle.
  size_t last_to_encoder = SIZE_MAX;
  for (size_t i = 0; i < recipe.entries.size(); ++i) {
    const EntryRecipe& entry = recipe.entries[i];
    if (!entry.source.empty() && wants_encoder(entry, 1)) last_to_encoder = i;
  }

  // Read first, so that the compressor, which reads their bytes, goes first when this ends.
  std::deque<ReadEntry> ahead;
  size_t ahead_bytes = 0;
  EntryCompressor compressor(options.threads);

  const auto read_entry = [&](size_t i) {
    const EntryRecipe& entry = recipe.entries[i];
    ReadEntry& read = ahead.emplace_back();
    PackedEntry& packed = read.packed;
    packed.source = entry.source;
    EntryHeader& entry_header = packed.header;
    std::memcpy(entry_header.name, names[i].data(), names[i].size());
    try {
      std::unique_ptr<SourceFile> source;
      if (!entry.source.empty()) source = std::make_unique<SourceFile>(entry.source);
      std::optional<DosStamp> stamp = entry.stamp;
      if (!stamp && !entry.stamp_from_file) stamp = recipe.stamp;
      if (!stamp && source) {
        stamp = dos_stamp_from_time(source->mtime(), true,
                                    entry_label(entry, i) + ": modification time");
      }
      if (stamp) {
        entry_header.file_time = stamp->time;
        entry_header.file_date = stamp->date;
      }
      read.size = source ? static_cast<size_t>(source->size()) : 0;
      entry_header.original_size = static_cast<uint32_t>(read.size);
      read.to_encoder = wants_encoder(entry, read.size);
      read.held = std::min(read.size, READ_WHOLE_BYTES);
      if (read.size <= READ_WHOLE_BYTES) {
        read.original.resize(read.size);
        if (source) source->read(read.original.data(), read.size);
      } else {
        read.file = std::move(source);
      }
      ahead_bytes += read.held;
      if (read.to_encoder && read.file) {
        // The encoder's finders read the source, one at a time, in order.
        read.digest = std::make_unique<EntryDigest>(EntryHash::SHA256_PIECES);
        read.streamed =
            std::make_unique<StreamedInput>(read.size, [&read](uint8_t* to, size_t count) {
              read.file->read(to, count);
              read.digest->add(to, count);
              read.digested += count;
            });
        compressor.add(InputView(*read.streamed), i >= last_to_encoder);
      } else if (read.to_encoder) {
        compressor.add(InputView(read.original), i >= last_to_encoder);
      }
    } catch (...) {
      read.error = std::current_exception();
    }
  };
  const auto may_read_ahead = [&] {
    if (ahead.empty()) return true;
    if (ahead.back().error || compressor.threads() == 1) return false;
    const size_t threads = static_cast<size_t>(compressor.threads());
    return ahead_bytes < std::max(READ_AHEAD_BYTES_LEAST, READ_AHEAD_BYTES_PER_THREAD * threads) &&
           ahead.size() < READ_AHEAD_PER_THREAD * threads;
  };

  uint64_t offset = headers_size;
  size_t next_to_read = 0;
  std::vector<Digest> entry_digests;
  std::vector<Digest> stored_digests;  // of the compressed entries' streams
  for (size_t i = 0; i < recipe.entries.size(); ++i) {
    while (next_to_read < recipe.entries.size() && may_read_ahead()) read_entry(next_to_read++);
    ReadEntry& read = ahead.front();
    if (read.error) std::rethrow_exception(read.error);
    const EntryRecipe& entry = recipe.entries[i];
    const std::string label = entry_label(entry, i);
    PackedEntry& packed = read.packed;
    EntryHeader& entry_header = packed.header;

    // The archive's data for the entry: the stream, unless the packer was left to choose and
    // the stream is no smaller than the source. The stream goes straight to its place; once it
    // has proved too large to be kept, the rest of it is not written.
    const size_t size = read.size;
    bool compressed = false;
    uint64_t stored_size = size;
    EntryDigest stream_digest(EntryHash::SHA256_PIECES);  // of the stream's bytes, as written
    if (read.to_encoder) {
      const std::string name = cp437_to_utf8(names[i]);
      std::function<void(size_t)> progress;
      // The encoder's own last call may reach size too; the entry's end is reported once.
      if (options.progress) {
        progress = [&](size_t done) {
          if (done < size) options.progress(name, done, size);
        };
      }
      const uint64_t room =
          std::min<uint64_t>(entry.compression == Compression::AUTO ? size : MAX_ENTRY_SIZE,
                             offset < MAX_ARCHIVE_SIZE ? MAX_ARCHIVE_SIZE - offset : 0);
      uint64_t written = 0;
      const uint64_t stream_size =
          compressor.take_next(progress, [&](std::span<const uint8_t> piece) {
            if (written + piece.size() <= room) {
              sink.write_at(offset + written, piece.data(), piece.size());
            }
            if (options.integrity) stream_digest.add(piece.data(), piece.size());
            written += piece.size();
          });
      if (read.streamed) {
        if (const std::exception_ptr error = read.streamed->error()) std::rethrow_exception(error);
        read.streamed.reset();
      }
      if (options.progress) options.progress(name, size, size);
      compressed = entry.compression != Compression::AUTO || stream_size < size;
      if (options.finished) options.finished(name, size, compressed);
      if (compressed) stored_size = stream_size;
    }
    if (stored_size > MAX_ENTRY_SIZE) {
      throw PackError(label + ": the compressed data would be " + std::to_string(stored_size) +
                      " bytes; an entry must be smaller than 2 GiB (store it instead)");
    }
    entry_header.stored_size = static_cast<uint32_t>(stored_size);
    entry_header.display_mask = entry.display_mask;
    entry_header.flags =
        static_cast<uint8_t>(entry_flags(entry) | (compressed ? FLAG_COMPRESSED : 0));
    if (offset + stored_size > MAX_ARCHIVE_SIZE) {
      throw PackError("the archive would reach " + std::to_string(offset + stored_size) +
                      " bytes with " + label +
                      "; an archive must be smaller than 2 GiB (2147483648 bytes)");
    }
    packed.data_offset = offset;
    // The entry's hash, taken from the very bytes that were written or compressed.
    Digest digest{};
    if (!read.file) {
      if (!compressed) sink.write_at(offset, read.original.data(), read.original.size());
      if (options.integrity) {
        digest =
            entry_digest_of(EntryHash::SHA256_PIECES, read.original.data(), read.original.size());
      }
    } else if (compressed) {
      // Every byte went through the encoder's reading, and so through the digest.
      if (read.digested != size) throw PackError(label + ": the source was not read to its end");
      digest = read.digest->finish();
    } else {
      // Stored: read (again, when the stream was no smaller) from the file that was opened.
      if (read.to_encoder) read.file->rewind();
      EntryDigest pieces(EntryHash::SHA256_PIECES);
      store_in_pieces(*read.file, offset, sink, pieces);
      digest = pieces.finish();
    }
    if (options.integrity) {
      entry_digests.push_back(digest);
      if (compressed) stored_digests.push_back(stream_digest.finish());
    }
    read.file.reset();
    offset += stored_size;
    result.entries.push_back(std::move(packed));
    ahead_bytes -= read.held;
    ahead.pop_front();
  }
  result.size = offset;

  std::vector<uint8_t> bytes;
  bytes.reserve(headers_size);
  write_archive_header(header, bytes);
  for (const PackedEntry& packed : result.entries) {
    uint8_t entry_bytes[ENTRY_HEADER_SIZE];
    write_entry_header(packed.header, entry_bytes);
    bytes.insert(bytes.end(), entry_bytes, entry_bytes + ENTRY_HEADER_SIZE);
  }
  assert(bytes.size() == headers_size);
  sink.write_at(0, bytes.data(), bytes.size());
  if (options.integrity) {
    std::vector<uint8_t> block;
    if (!format_integrity_block(digest_of(bytes.data(), bytes.size()), entry_digests, options.sign,
                                block, EntryHash::SHA256_PIECES, stored_digests)) {
      throw PackError("signing the archive failed");
    }
    sink.write_at(result.size, block.data(), block.size());
    result.integrity_size = block.size();
    result.size += block.size();
  }
  return result;
}

std::vector<uint8_t> pack_to_memory(const PackRecipe& recipe, const PackOptions& options,
                                    PackResult* result) {
  class MemorySink : public ArchiveSink {
   public:
    std::vector<uint8_t> bytes;
    void write_at(uint64_t offset, const uint8_t* data, size_t size) override {
      if (size == 0) return;
      if (bytes.size() < offset + size) bytes.resize(offset + size);
      std::memcpy(bytes.data() + offset, data, size);
    }
  } sink;
  PackResult packed = pack_archive(recipe, options, sink);
  if (result != nullptr) *result = std::move(packed);
  return std::move(sink.bytes);
}

PackResult create_archive(const std::string& path, const PackRecipe& recipe,
                          const PackOptions& options) {
  class FileSink : public ArchiveSink {
   public:
    FileSink(AtomicFile& file, uint64_t start) : file_(file), start_(start) {}
    void write_at(uint64_t offset, const uint8_t* data, size_t size) override {
      file_.write_at(start_ + offset, data, size);
    }

   private:
    AtomicFile& file_;
    uint64_t start_;
  };
  AtomicFile file(path);
  const uint64_t start = options.program.size();
  FileSink sink(file, start);
  PackResult result = pack_archive(recipe, options, sink);
  result.file_size = result.size;
  if (!options.program.empty()) {
    file.write_at(0, options.program.data(), options.program.size());
    const std::vector<uint8_t> locator = make_sfx_locator(start, result.size);
    file.write_at(start + result.size, locator.data(), locator.size());
    result.file_size = start + result.size + locator.size();
  }
  if (options.written) {
    options.written(
        [&](uint64_t offset, uint8_t* data, size_t size) { return file.read_at(offset, data, size); },
        result.file_size);
  }
  file.commit(!options.program.empty());
  return result;
}

}  // namespace jex
