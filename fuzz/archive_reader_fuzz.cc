// Fuzz target for the archive reader that jex and jexpack share, and for what jexpack makes of
// its findings: any bytes are an archive. Reading must stay inside the bytes, find what it
// finds in file order, and never call an archive sound that breaks a rule the installer
// keeps; `jexpack list` (text and JSON) and `jexpack test` must then run to their end on it.
//
// Input: the archive's bytes, nothing else.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "pack/jexpack_check.h"
#include "pack/jexpack_list.h"
#include "pack/jexpack_read.h"
#include "pack/jexpack_text.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

class MemorySource : public jex::ArchiveSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t size() override { return static_cast<int64_t>(size_); }
  long read_at(uint64_t offset, uint8_t* data, size_t size) override {
    if (offset >= size_) return 0;
    const size_t n = size < size_ - offset ? size : size_ - static_cast<size_t>(offset);
    std::memcpy(data, data_ + offset, n);
    return static_cast<long>(n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// What a sound verdict promises the installer.
void check_sound(const jex::ArchiveContents& contents, size_t size) {
  using namespace jex;
  const ArchiveHeader& h = contents.header;
  require(h.title.size() <= MAX_TITLE && h.default_dir.size() <= MAX_DEFAULT_DIR);
  require(h.format_version <= FORMAT_VERSION && h.entry_count <= MAX_ENTRIES);
  require(h.default_dir.empty() || (h.default_dir.front() == '\\' && h.default_dir.back() == '\\'));
  for (char c : h.default_dir) require(static_cast<unsigned char>(c) >= 0x20 && c != ':');
  require(contents.entries.size() == contents.entry_count());
  require(contents.data_start <= contents.data_end && contents.data_end <= size);
  if (contents.block) require(contents.block_start == contents.data_end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(data, size);
  const jex::ArchiveContents contents = jex::read_archive(source);
  for (size_t i = 1; i < contents.faults.size(); ++i) {
    require(contents.faults[i - 1] < contents.faults[i]);  // in file order, each once
  }
  for (const jex::ArchiveFault fault : contents.faults) {
    require(!jex::fault_text(contents, fault).empty());
  }
  if (contents.verdict() == jex::ArchiveFault::NONE) check_sound(contents, size);

  try {
    const jex::ArchiveListing listing = jex::read_listing(source, "FUZZ.JEX");
    const std::string text = jex::format_listing("FUZZ.JEX", listing);
    require(!text.empty() && text.back() == '\n');
    // Archive text goes to the console as UTF-8 with its control characters replaced; JSON
    // must parse back, whatever the archive holds.
    const std::string json = jex::format_listing_json("FUZZ.JEX", listing);
    require(!nlohmann::json::parse(json, nullptr, false).is_discarded());
    const jex::CheckReport report = jex::check_archive(source, "FUZZ.JEX", listing);
    // What jex refuses, jexpack test fails.
    require(contents.verdict() == jex::ArchiveFault::NONE || !report.problems.empty());
  } catch (const jex::PackError&) {
    // Only an archive that ends inside its header is no listing at all.
    require(contents.has(jex::ArchiveFault::HEADER_CUT) ||
            contents.has(jex::ArchiveFault::DEFAULT_DIR_CUT));
  }
  return 0;
}
