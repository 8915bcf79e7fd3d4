// Self-extracting installers: a program (the stub), then an archive, then a locator that says
// where in the file the archive lies. The locator is the file's last 24 bytes, or, in a Windows
// program signed afterwards, the last bytes before the certificate table that the signature
// appended (the security directory of the PE optional header says where that table begins).
//
//   offset 0   8  archive_start   little-endian, from the start of the file
//   offset 8   8  archive_length  bytes; the archive ends where the locator begins
//   offset 16  8  "JEXSFX01"
//
// jex, jexpack list and jexpack test all find the archive through find_sfx_archive, so what one
// of them reads as the archive the others read too.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace jex {

constexpr size_t SFX_LOCATOR_SIZE = 24;
constexpr char SFX_LOCATOR_MAGIC[] = "JEXSFX01";  // the 8 bytes without the zero byte
// A signer that appends a certificate table first pads the file to a multiple of this many
// bytes, with zero bytes; the packer aligns the locator's end so, so that no padding comes.
constexpr size_t SFX_ALIGNMENT = 8;

struct SfxArchive {
  uint64_t start = 0;   // offset of the archive's first byte in the file
  uint64_t length = 0;  // bytes
};

// Reads size bytes at offset into data: true when all of them were read.
using ReadAtFunction = std::function<bool(uint64_t offset, uint8_t* data, size_t size)>;

// Where the archive of a self-extracting installer lies in a file of file_length bytes; nothing
// when the file holds no locator (a plain archive, or a program without one), or one that does
// not fit the file.
std::optional<SfxArchive> find_sfx_archive(uint64_t file_length, const ReadAtFunction& read_at);

// The locator for an archive of archive_length bytes at archive_start, placed right after it.
std::vector<uint8_t> make_sfx_locator(uint64_t archive_start, uint64_t archive_length);

}  // namespace jex
