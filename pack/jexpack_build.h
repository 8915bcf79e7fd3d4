// Building an archive from a PackRecipe. Everything the format cannot hold is refused with a
// PackError before or while the archive is written, and create_archive puts the archive in
// place only when it is complete: it is written to a temporary file beside the target and
// renamed over it, so an error or an interrupt never leaves a half-written archive behind.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/integrity.h"
#include "pack/jexpack_recipe.h"

namespace jex {

constexpr uint64_t MAX_ENTRY_SIZE = 0x7FFFFFFF;    // bytes: sizes are signed 32-bit
constexpr uint64_t MAX_ARCHIVE_SIZE = 0x7FFFFFFF;  // bytes: data offsets are signed 32-bit

struct PackOptions {
  // Called while an entry is compressed: its name (UTF-8), bytes done and bytes in all.
  // The last call of an entry has done == total.
  std::function<void(const std::string& name, size_t done, size_t total)> progress;
  // Called once for every entry that went to the encoder, after its last progress call: whether
  // its stream was kept, or its bytes were stored because the stream was no smaller.
  std::function<void(const std::string& name, size_t total, bool compressed)> finished;
  // A note the user should see that does not stop the build.
  std::function<void(const std::string& message)> warn;
  // Entries compressed at once at most; 0: as many as there are cores at hand. The archive is
  // the same whatever the number; progress and warn are always called on the caller's thread.
  int threads = 0;
  // Whether the integrity block (the hashes of the headers and of every entry) follows the
  // data area, and who signs it (nobody when empty).
  bool integrity = true;
  BlockSigner sign;
  // create_archive only. A self-extracting installer's program: when given, the file is the
  // program, then the archive, then the locator that says where the archive lies.
  std::vector<uint8_t> program;
  // Called with the whole file once it is written and before it is put in place, with a
  // reader of its bytes (the count read, fewer only at its end) and its size: a detached
  // signature is made so, from the very bytes that go in place.
  std::function<void(const std::function<size_t(uint64_t, uint8_t*, size_t)>& read,
                     uint64_t size)>
      written;
};

struct PackedEntry {
  EntryHeader header;
  std::string source;    // empty for a delete entry without data
  uint64_t data_offset;  // absolute, in the archive
};

struct PackResult {
  ArchiveHeader header;  // text fields in code page 437
  std::vector<PackedEntry> entries;
  uint64_t size = 0;  // bytes of the whole archive, the integrity block included
  uint64_t integrity_size = 0;  // bytes of the integrity block; 0 without one
  uint64_t file_size = 0;  // bytes of the file create_archive wrote: size, or the installer's
};

// Receives the archive's bytes; the data of each entry come first, the headers last, once
// every size is known.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual void write_at(uint64_t offset, const uint8_t* data, size_t size) = 0;
};

// Checks recipe, reads and compresses each source, and writes the archive to sink.
PackResult pack_archive(const PackRecipe& recipe, const PackOptions& options, ArchiveSink& sink);

// The archive in memory.
std::vector<uint8_t> pack_to_memory(const PackRecipe& recipe, const PackOptions& options = {},
                                    PackResult* result = nullptr);

// The archive written to path, replacing what was there only once it is complete.
PackResult create_archive(const std::string& path, const PackRecipe& recipe,
                          const PackOptions& options = {});

}  // namespace jex
