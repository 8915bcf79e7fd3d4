// Before the plan: an archive's integrity block, when it has one, vouches for the headers that
// the plan is about to list and holds the hash that every entry is checked against as it is
// written; with --trust, a trusted key must have signed the block. The block is found from the
// end of the file and is ignored when it is not a valid block, as readers that do not know it
// ignore everything after the data area.

#include <string>
#include <vector>

#include "control/run.h"

namespace jex {

namespace {

bool read_at(Stream& archive, uint32_t offset, uint8_t* data, size_t size) {
  return archive.seek(offset) == 0 && (size == 0 || archive.read_block(data, size, 1) == 1);
}

// The valid block that ends the archive, and where it begins, or nothing. Positions are 32-bit,
// so the block of an archive over 4 GiB is out of reach and counts as absent.
std::optional<IntegrityBlock> find_block(Stream& archive, uint32_t& block_start) {
  const int64_t length = archive.length();
  if (length < static_cast<int64_t>(INTEGRITY_TRAILER_SIZE) || length > UINT32_MAX) return {};
  uint8_t trailer[INTEGRITY_TRAILER_SIZE];
  const uint32_t end = static_cast<uint32_t>(length);
  if (!read_at(archive, end - INTEGRITY_TRAILER_SIZE, trailer, sizeof trailer)) return {};
  const uint32_t size = integrity_block_length(trailer);
  if (size == 0 || size > end) return {};  // no trailer, or shorter than it claims
  std::vector<uint8_t> bytes(size);
  IntegrityBlock block;
  if (!read_at(archive, end - size, bytes.data(), size) ||
      !parse_integrity_block(bytes.data(), size, block)) {
    return {};
  }
  block_start = end - size;
  return block;
}

void refuse(Run& run, const std::string& why) {
  run.host.print_text("Archive %s is refused: %s\n", run.archive_path.c_str(), why.c_str());
  run.host.report_failure(run.archive_path + ": refused: " + why);
  run.note_failure(EXIT_ARCHIVE);
}

void report_damage(Run& run, const char* what) {
  run.host.print_text("Archive %s is damaged: %s\n", run.archive_path.c_str(), what);
  run.host.report_failure(run.archive_path + ": damaged: " + what);
  run.note_failure(EXIT_ARCHIVE);
}

// Whether the block speaks for these headers: their hash, their count, and the data area that
// ends where the block begins.
bool block_matches(Run& run, const IntegrityBlock& block, uint32_t block_start) {
  const size_t entries = run.header.entry_count > 0 ? static_cast<size_t>(run.header.entry_count) : 0;
  std::vector<uint8_t> headers(run.first_entry_pos + ENTRY_HEADER_SIZE * entries);
  const BlockFit fit =
      read_at(*run.archive, 0, headers.data(), headers.size())
          ? block_fit(block, headers.data(), headers.size(), run.first_entry_pos, block_start)
          : BlockFit::HEADERS_DIFFER;
  if (fit == BlockFit::HEADERS_DIFFER) {
    report_damage(run, "its headers do not match its integrity block");
  } else if (fit == BlockFit::DATA_AREA_DIFFERS) {
    report_damage(run, "its data area does not end where its integrity block begins");
  }
  if (fit == BlockFit::FITS) {
    run.checked_entries.assign(headers.begin() + run.first_entry_pos, headers.end());
  }
  return fit == BlockFit::FITS;
}

// With --trust: the block must be signed by one of the trusted keys.
bool signature_trusted(Run& run, const std::optional<IntegrityBlock>& block) {
  const Trust trust = trust_of(block ? &*block : nullptr, run.trusted_keys);
  const std::string id = trust == Trust::NOT_SIGNED ? "" : key_id_text(block->signature->key_id);
  switch (trust) {
    case Trust::TRUSTED:
      run.signer_line = "Signed by trusted key " + id + "\n";
      return true;
    case Trust::NOT_SIGNED:
      refuse(run, "it is not signed, and --trust asks for a signature by a trusted key");
      break;
    case Trust::KEY_NOT_TRUSTED:
      refuse(run, "it is signed by key " + id + ", which is not trusted");
      break;
    case Trust::SIGNATURE_INVALID:
      refuse(run, "its signature by key " + id + " is not valid");
      break;
  }
  return false;
}

}  // namespace

bool verify_archive(Run& run) {
  uint32_t block_start = 0;
  std::optional<IntegrityBlock> block = find_block(*run.archive, block_start);
  bool passed = !block || block_matches(run, *block, block_start);
  if (passed && !run.trusted_keys.empty()) {
    passed = signature_trusted(run, block);
  } else if (passed && block && block->signature) {
    // Without a trusted key the signature proves nothing, but it says who claims the archive.
    run.signer_line =
        "Signed by key " + key_id_text(block->signature->key_id) + " (not checked: no --trust)\n";
  }
  if (run.archive->seek(run.first_entry_pos) != 0) {
    run.host.report_error("the archive cannot be repositioned");
    run.host.exit_program(EXIT_FATAL);
  }
  if (passed) run.integrity = std::move(block);
  return passed;
}

}  // namespace jex
