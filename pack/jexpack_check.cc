// The decoder runs in memory, with no host: the entry's data are the archive stream (so a read
// past them is a read past the entry), the output stream only counts bytes, and the console
// goes where the caller says.

#include "pack/jexpack_check.h"

#include <algorithm>
#include <cstring>

#include "archive/digest.h"
#include "extract/decoder.h"
#include "extract/progress_counter.h"
#include "host/stream.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

class MemoryReader : public FileHandle {
 public:
  explicit MemoryReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
  long read(uint8_t* data, size_t size) override {
    const size_t n = std::min(size, data_.size() - pos_);
    if (n > 0) std::memcpy(data, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }
  long write(const uint8_t*, size_t) override { return -1; }
  int seek(uint32_t offset) override {
    if (offset > data_.size()) return -1;
    pos_ = offset;
    return 0;
  }
  int64_t length() override { return static_cast<int64_t>(data_.size()); }
  int get_time(FileStamp&) override { return -1; }
  int set_time(const FileStamp&) override { return -1; }
  int close() override { return 0; }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// Where jexpack's check shows the decoder's counter: the caller's console, if any. The decoder
// ends the run only when a write fails, and counting never fails.
class CheckConsole : public DecodeConsole {
 public:
  explicit CheckConsole(const std::function<void(const std::string&)>& console)
      : console_(console) {}
  void show_counter(int percent) override {
    if (console_) console_(counter_step(percent));
  }
  [[noreturn]] void end_on_write_failure(const char* message) override {
    throw PackError(std::string("the decoder stopped: ") + message);
  }

 private:
  const std::function<void(const std::string&)>& console_;
};

}  // namespace

CheckReport check_archive(ArchiveSource& source, const std::string& path,
                          const ArchiveListing& listing,
                          const CheckOptions& options) {
  CheckReport report;
  report.problems = listing.problems;
  if (!options.trusted.empty()) {
    const std::string refusal = trust_refusal(listing.archive, options.trusted);
    if (!refusal.empty()) report.problems.push_back(refusal);
  }
  CheckConsole console(options.console);
  StreamHome heap;  // the plain heap: a check in memory has no streams to close at a fatal end
  Decoder decoder;
  // The block's entry hashes are checked only when it fits the headers (else that is the
  // problem already).
  const IntegrityBlock* block = listing.fitting_block();
  const std::vector<ArchiveEntry>& entries = listing.archive.entries;
  const uint64_t file_size = static_cast<uint64_t>(listing.archive.file_size);
  const EntryHash hash = block != nullptr ? block->hash : EntryHash::SHA256_PIECES;
  size_t compressed_seen = 0;  // which of the block's stored hashes is the next entry's
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    const EntryHeader& h = entry.header;
    const bool compressed = (h.flags & FLAG_COMPRESSED) != 0;
    const Digest* stored_expected =
        compressed && block != nullptr ? stream_digest(*block, compressed_seen) : nullptr;
    if (compressed) ++compressed_seen;
    // Without a block only streams can be checked, and a delete entry's are never read.
    if (block == nullptr && (!compressed || h.install_mode() == MODE_DELETE)) continue;
    if (entry.data_offset + h.stored_size > file_size) continue;  // already a problem
    std::vector<uint8_t> data(h.stored_size);
    read_exact(source, path, entry.data_offset, data.data(), data.size());
    const std::string who = entry_title(entry, i) + ": ";

    // The stream's own hash, which jex checks before it writes anything.
    if (stored_expected != nullptr &&
        entry_digest_of(hash, data.data(), data.size()) != *stored_expected) {
      report.problems.push_back(who + "its stored bytes do not match the integrity block's hash");
    }
    Digest digest{};
    if (!compressed) {
      digest = entry_digest_of(hash, data.data(), std::min<size_t>(data.size(), h.original_size));
    } else {
      uint64_t produced = 0;
      EntryDigest hashing(hash);
      Stream archive(heap, std::make_unique<MemoryReader>(std::move(data)), false);
      archive.set_buffer(STREAM_MAX_BUFFER);
      Stream output(heap, std::make_unique<CountingFile>(produced), true);
      output.set_buffer(STREAM_MAX_BUFFER);
      if (options.console) {
        std::string name = cp437_to_utf8(h.name);
        if (name.size() < 12) name.resize(12, ' ');
        options.console("Testing " + name + "      ");
      }
      // Bounded by the stream's own bytes as the installer bounds it: a stream of a few bytes
      // that claims a huge size stops once it has read past its slack, instead of decoding
      // zeros for hours.
      const uint32_t past_end =
          decoder.decode_entry(console, archive, output, h.original_size,
                               DecodeLimits{h.stored_size, DECODER_SLACK}, &hashing);
      output.close();
      archive.close();
      digest = hashing.finish();
      if (options.console) options.console("\n");
      ++report.entries_decoded;

      if (past_end > DECODER_SLACK) {
        report.problems.push_back(who + "the stream is cut short: the decoder read " +
                                  std::to_string(past_end) + " bytes past its " +
                                  std::to_string(h.stored_size) + " bytes of data (" +
                                  std::to_string(DECODER_SLACK) + " are normal)");
      }
      if (decoder.last_overrun() > 0) {
        report.problems.push_back(
            who + "the stream's last match runs " + std::to_string(decoder.last_overrun()) +
            " bytes past the original size of " + std::to_string(h.original_size));
      } else if (produced < h.original_size) {
        report.problems.push_back(who + "the stream produced " + std::to_string(produced) +
                                  " of its " + std::to_string(h.original_size) + " bytes");
      }
    }
    if (block != nullptr) {
      ++report.entries_hashed;
      if (digest != block->entry_digests[i]) {
        report.problems.push_back(who + "its bytes do not match the integrity block's hash");
      }
    }
  }
  return report;
}

}  // namespace jex
