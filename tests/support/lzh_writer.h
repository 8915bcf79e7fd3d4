// Writes LHA archives (.lzh) around streams that are already compressed, so that an independent
// LHA extractor such as lhasa can decode the very streams the installer decodes. The installer's
// compressed format is the stream of the LHA method -lh1-; stored data go in as -lh0-.
//
// Entries get level-0 headers, written from the LHA layout: every field little-endian, the
// header's checksum the sum of its bytes after the first two, and a CRC-16 (the ARC CRC: the
// reflected polynomial 0xA001 from 0) of the original file so the extractor checks every byte.

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace jex {

// CRC-16 of LHA archives, continued from crc (0 for a fresh one).
uint16_t lha_crc16(std::span<const uint8_t> data, uint16_t crc = 0);

struct LzhEntry {
  std::string name;  // 1 to 233 bytes, so that the header's length fits its byte
  bool compressed = true;     // -lh1- when set, -lh0- (stored) otherwise
  uint32_t original_size = 0;
  uint16_t original_crc = 0;  // lha_crc16 of the original bytes
  uint16_t file_time = 0;     // DOS time word
  uint16_t file_date = 0;     // DOS date word
};

// The level-0 header of an entry whose data are data_size bytes.
std::vector<uint8_t> lzh_header(const LzhEntry& entry, uint32_t data_size);

// A whole archive: each entry's header and data, then the end mark (a zero byte).
class LzhWriter {
 public:
  void add(const LzhEntry& entry, std::span<const uint8_t> data);
  std::vector<uint8_t> finish();

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace jex
