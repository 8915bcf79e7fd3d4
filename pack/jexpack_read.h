// Reading an archive back for `jexpack list` and `jexpack test`, through the installer's own
// reader (archive/archive_reader.h), so that what the installer refuses jexpack cannot pass:
// every header field as it stands in the file, each entry's absolute data offset, and a word
// for everything that breaks the format's bounds. Only headers and the block are read here;
// entry data are left to the caller, through the same source.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"

namespace jex {

// An archive file for the reader. A file that is not a regular one (a pipe, /dev/stdin) has
// no size to trust and can't be read at offsets: its bytes are taken into memory first.
class ArchiveFile : public ArchiveSource {
 public:
  // Throws PackError when the file can't be opened or read.
  explicit ArchiveFile(const std::string& path);
  ~ArchiveFile() override;
  int64_t size() override;
  long read_at(uint64_t offset, uint8_t* data, size_t size) override;
  // Where the archive begins in the file: 0, or, in a self-extracting installer, after its
  // program. The archive is read alone: every offset counts from here, and size() is its own.
  uint64_t start() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads exactly size bytes at offset; throws PackError, naming path, when the archive fails or
// ends first.
void read_exact(ArchiveSource& archive, const std::string& path, uint64_t offset, uint8_t* data,
                size_t size);

struct ArchiveListing {
  ArchiveContents archive;  // as the installer's reader read it
  uint64_t archive_start = 0;  // ArchiveFile::start: after an installer's program, or 0
  // Each a sentence: a bound the archive breaks, or data it lacks; the installer refuses the
  // archive, or some entry of it, for each but the missing zero bytes after the strings.
  std::vector<std::string> problems;

  // The block, when it vouches for these headers (else that is a problem already).
  const IntegrityBlock* fitting_block() const;
};

// Throws PackError, naming path, when the archive can't be read or ends inside the archive
// header; entry headers that are cut short are listed as far as they go, with a problem.
ArchiveListing read_listing(ArchiveSource& archive, const std::string& path);

// The words for the bounds an entry's data break, said by list and test alike.
constexpr char OUT_OF_REACH_PROBLEM[] = "its data lie beyond the 4 GiB that an archive can reach";
std::string stored_size_problem(const EntryHeader& header);  // "stored entry of 100 bytes with ..."
std::string past_end_problem(const ArchiveEntry& entry, uint64_t file_size);

// "README.TXT" or "entry 3" for an empty name, for messages.
std::string entry_title(const ArchiveEntry& entry, size_t index);

}  // namespace jex
