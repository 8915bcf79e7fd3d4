// LHA level-0 headers:
//
//   0  1  header length, counted from byte 2 to the end of the header (22 + name length)
//   1  1  checksum: the low 8 bits of the sum of bytes 2 to the end of the header
//   2  5  method, "-lh0-" or "-lh1-"
//   7  4  data size (the stream's bytes)
//  11  4  original size
//  15  4  DOS time word, then DOS date word
//  19  1  attributes (0x20, an archived file)
//  20  1  header level, 0
//  21  1  name length, then the name
//   .  2  CRC-16 of the original file

#include "tests/support/lzh_writer.h"

#include <cassert>

namespace jex {

namespace {

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, static_cast<uint16_t>(v));
  put_u16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

uint16_t lha_crc16(std::span<const uint8_t> data, uint16_t crc) {
  static const auto TABLE = [] {
    std::vector<uint16_t> table(256);
    for (unsigned n = 0; n < 256; ++n) {
      unsigned c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xA001 : c >> 1;
      table[n] = static_cast<uint16_t>(c);
    }
    return table;
  }();
  for (uint8_t byte : data) crc = static_cast<uint16_t>((crc >> 8) ^ TABLE[(crc ^ byte) & 0xFF]);
  return crc;
}

std::vector<uint8_t> lzh_header(const LzhEntry& entry, uint32_t data_size) {
  assert(!entry.name.empty() && entry.name.size() <= 233);
  std::vector<uint8_t> out;
  out.reserve(24 + entry.name.size());
  out.push_back(0);  // the length and the checksum, filled in last
  out.push_back(0);
  for (const char* c = entry.compressed ? "-lh1-" : "-lh0-"; *c != '\0'; ++c) out.push_back(*c);
  put_u32(out, data_size);
  put_u32(out, entry.original_size);
  put_u16(out, entry.file_time);
  put_u16(out, entry.file_date);
  out.push_back(0x20);
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(entry.name.size()));
  for (char c : entry.name) out.push_back(static_cast<uint8_t>(c));
  put_u16(out, entry.original_crc);
  out[0] = static_cast<uint8_t>(out.size() - 2);
  unsigned sum = 0;
  for (size_t i = 2; i < out.size(); ++i) sum += out[i];
  out[1] = static_cast<uint8_t>(sum);
  return out;
}

void LzhWriter::add(const LzhEntry& entry, std::span<const uint8_t> data) {
  const std::vector<uint8_t> header = lzh_header(entry, static_cast<uint32_t>(data.size()));
  bytes_.insert(bytes_.end(), header.begin(), header.end());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

std::vector<uint8_t> LzhWriter::finish() {
  bytes_.push_back(0);
  return std::move(bytes_);
}

}  // namespace jex
