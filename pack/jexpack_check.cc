// Each entry is tested by the installer's own test (extract/entry_verdict.h), decoded from the
// archive source with no host: the output stream only counts bytes, and the console goes where
// the caller says. What that test finds is put in jexpack's words here.

#include "pack/jexpack_check.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "archive/digest.h"
#include "extract/entry_verdict.h"
#include "extract/progress_counter.h"
#include "host/stream.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

// The archive source as a file for the decoder's stream. A read that fails is remembered, so
// that a failing file is said as such rather than as a damaged stream.
class SourceFile : public FileHandle {
 public:
  SourceFile(ArchiveSource& source, int& read_error) : source_(source), read_error_(read_error) {}
  long read(uint8_t* data, size_t size) override {
    const long got = source_.read_at(pos_, data, size);
    if (got < 0) {
      read_error_ = errno;
      return -1;
    }
    pos_ += static_cast<uint64_t>(got);
    return got;
  }
  long write(const uint8_t*, size_t) override { return -1; }
  int seek(uint32_t offset) override {
    if (offset > static_cast<uint64_t>(std::max<int64_t>(source_.size(), 0))) return -1;
    pos_ = offset;
    return 0;
  }
  int64_t length() override { return source_.size(); }
  int get_time(FileStamp&) override { return -1; }
  int set_time(const FileStamp&) override { return -1; }
  int close() override { return 0; }

 private:
  ArchiveSource& source_;
  int& read_error_;
  uint64_t pos_ = 0;
};

// Where jexpack's check shows the decoder's counter: the caller's console, if any, after the
// entry's "Testing" line, which is begun once the decoder shows its first count. The decoder
// ends the run only when a write fails, and counting never fails.
class CheckConsole : public DecodeConsole {
 public:
  explicit CheckConsole(const std::function<void(const std::string&)>& console)
      : console_(console) {}
  // The line of the entry about to be tested.
  void begin(const char* name) {
    if (!console_) return;
    line_ = cp437_to_utf8(name);
    if (line_.size() < 12) line_.resize(12, ' ');
    line_ = "Testing " + line_ + "      ";
    shown_ = false;
  }
  void end() {
    if (shown_) console_("\n");
    shown_ = false;
  }
  void show_counter(int percent) override {
    if (!console_) return;
    if (!shown_) console_(line_);
    shown_ = true;
    console_(counter_step(percent));
  }
  [[noreturn]] void end_on_write_failure(const char* message) override {
    throw PackError(std::string("the decoder stopped: ") + message);
  }

 private:
  const std::function<void(const std::string&)>& console_;
  std::string line_;
  bool shown_ = false;
};

// How bytes the block vouches for compare with its hash, read from the archive piece by piece.
BytesCheck check_bytes(ArchiveSource& source, const std::string& path, EntryHash hash,
                       const EntryBytes& bytes, uint64_t file_size) {
  if (bytes.offset + bytes.size > file_size) return BytesCheck::CUT;
  EntryDigest digest(hash);
  std::vector<uint8_t> piece(std::min<size_t>(bytes.size, HASH_PIECE_SIZE));
  for (uint64_t done = 0; done < bytes.size;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(piece.size(), bytes.size - done));
    read_exact(source, path, bytes.offset + done, piece.data(), size);
    digest.add(piece.data(), size);
    done += size;
  }
  return digest.finish() == *bytes.expected ? BytesCheck::MATCH : BytesCheck::DIFFER;
}

// jexpack's sentences for what the test found wrong with an entry.
std::vector<std::string> damage_sentences(const EntryVerdict& verdict, const ArchiveEntry& entry,
                                          uint64_t file_size) {
  const EntryHeader& h = entry.header;
  switch (verdict.damage) {
    case EntryDamage::NONE:
      return {};
    case EntryDamage::OUT_OF_REACH:
      return {OUT_OF_REACH_PROBLEM};
    case EntryDamage::PAST_END:
      return {past_end_problem(entry, file_size)};
    case EntryDamage::BYTES_CUT:
      return {"its data end early"};
    case EntryDamage::BYTES_DIFFER:
      return {(h.flags & FLAG_COMPRESSED) != 0
                  ? "its stored bytes do not match the integrity block's hash"
                  : "its bytes do not match the integrity block's hash"};
    case EntryDamage::STORED_SHORT:
      return {stored_size_problem(h)};
    case EntryDamage::STREAM_CUT: {
      std::vector<std::string> said;
      if (verdict.past_end > DECODER_SLACK) {
        said.push_back("the stream is cut short: the decoder read " +
                       std::to_string(verdict.past_end) + " bytes past its " +
                       std::to_string(h.stored_size) + " bytes of data (" +
                       std::to_string(DECODER_SLACK) + " are normal)");
      }
      if (verdict.produced < h.original_size) {
        said.push_back("the stream produced " + std::to_string(verdict.produced) + " of its " +
                       std::to_string(h.original_size) + " bytes");
      }
      return said;
    }
    case EntryDamage::DECODED_DIFFER:
      return {"its bytes do not match the integrity block's hash"};
  }
  return {};
}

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
  // The listing has already said some of what the test finds, a bound that an entry's header
  // breaks: each is said once. (The listing leaves out delete entries, which the test does not.)
  std::multiset<std::string> listed(listing.problems.begin(), listing.problems.end());
  const auto say = [&](const std::string& problem) {
    const auto said = listed.find(problem);
    if (said != listed.end()) {
      listed.erase(said);
    } else {
      report.problems.push_back(problem);
    }
  };

  // The block's hashes are checked only when it fits the headers (else that is the problem
  // already).
  const IntegrityBlock* block = listing.fitting_block();
  const std::vector<ArchiveEntry>& entries = listing.archive.entries;
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(listing.archive.file_size, 0));
  const std::vector<std::optional<EntryBytes>> vouched =
      block != nullptr ? vouched_bytes(*block, entries) : std::vector<std::optional<EntryBytes>>{};
  CheckConsole console(options.console);
  StreamHome heap;  // the plain heap: a check in memory has no streams to close at a fatal end
  Decoder decoder;
  int read_error = 0;
  Stream archive(heap, std::make_unique<SourceFile>(source, read_error), false);
  archive.set_buffer(STREAM_MAX_BUFFER);
  EntryTester tester(heap, console, archive, decoder, block);
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    std::optional<BytesCheck> checked;
    if (block != nullptr && vouched[i]) {
      checked = check_bytes(source, path, block->hash, *vouched[i], file_size);
    }
    console.begin(entry.header.name);
    const EntryVerdict verdict = tester.test(entry, i, checked);
    console.end();
    if (read_error != 0) throw PackError(path + ": " + std::strerror(read_error));
    if (verdict.decoded) ++report.entries_decoded;
    if (verdict.hashed) ++report.entries_hashed;
    const std::string who = entry_title(entry, i) + ": ";
    for (const std::string& sentence : damage_sentences(verdict, entry, file_size)) {
      say(who + sentence);
    }
  }
  archive.close();
  return report;
}

}  // namespace jex
