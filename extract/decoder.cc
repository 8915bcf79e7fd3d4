// The decoder of compressed entries (the stream is described in decoder.h).
//
// The hot state (the bit reader, the ring position) lives in locals of decode_entry so that it
// stays in registers: every byte stored through the output stream's buffer may alias anything
// the compiler cannot see is local. Both are cleared at the start of every entry anyway.

#include "extract/decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "archive/integrity.h"
#include "extract/progress_counter.h"
#include "host/host.h"

namespace jex {

namespace {

constexpr const char* DISK_FULL_MESSAGE = "Error writing output file - disk full?";
// The digest takes the bytes written from the ring, in pieces of at least this many: the ring
// keeps the last RING_SIZE bytes, and one item adds at most MAX_MATCH, so none is lost.
constexpr uint64_t DIGEST_STEP = 2048;
static_assert(DIGEST_STEP + MAX_MATCH < RING_SIZE, "the ring must still hold what is not hashed");

// Bits of the archive stream, most significant first, a byte at a time through get_byte; a byte
// the archive cannot give (end of file, read error), or that lies beyond the stream's own
// bytes, reads as 0.
//
// The format's reader takes a byte whenever it holds 8 bits or fewer, so it asks for at most
// two bytes beyond the last bit the codes use. This one holds up to 64 bits so that a whole item
// is decoded after one refill, and so reads up to 8 bytes further ahead. Those bytes are never
// decoded, and where the archive stream is left does not matter (every entry is positioned
// afresh); missing_bytes reports the bytes the format's reader would have missed.
class BitReader {
 public:
  BitReader(Stream& archive, uint32_t stream_size) : archive_(archive), left_(stream_size) {}

  // Bits enough for one item: a symbol code (at most 21 bits, see
  // AdaptiveModel::decode_symbol) and a position code (at most 14).
  static constexpr int ITEM_BITS = 35;
  // Makes sure that an item's bits are held. When it must read, it fills the buffer to 57 to
  // 64 bits, so it reads about every other item.
  void refill() {
    if (bits_held_ >= ITEM_BITS) return;
    do {
      int byte = -1;
      if (left_ > 0) [[likely]] {
        --left_;
        byte = archive_.get_byte();
      }
      if (byte < 0) [[unlikely]] {
        byte = 0;
        note_missing();
      }
      bit_buffer_ |= static_cast<uint64_t>(byte) << (56 - bits_held_);
      bits_held_ += 8;
      ++bytes_read_;
    } while (bits_held_ <= 56);
  }

  // The unconsumed bits, the next one in bit 63.
  uint64_t bits() const { return bit_buffer_; }
  void consume(int count) {
    bit_buffer_ <<= count;
    bits_held_ -= count;
  }

  // Whether the format's reader would have missed more than limit bytes by now (between items).
  bool missed_more_than(uint32_t limit) const {
    return missing_count_ > limit && missing_bytes() > limit;
  }

  uint32_t missing_bytes() const {
    const uint64_t consumed = 8 * bytes_read_ - static_cast<uint64_t>(bits_held_);
    if (consumed == 0) return 0;
    // The format's reader ends with a single bit (the last of a symbol or position code),
    // before which it holds at least 9 bits: (consumed - 1 + 9) / 8 bytes, rounded up.
    const uint64_t needed = (consumed + 15) / 8;
    assert(bytes_read_ >= needed && bytes_read_ - needed < RECENT);
    uint64_t missing = missing_count_;
    for (uint64_t i = 0; i < RECENT && i < missing_count_; ++i) {
      if (missing_at_[(missing_count_ - 1 - i) % RECENT] >= needed) --missing;
    }
    return static_cast<uint32_t>(missing);
  }

 private:
  // Where the last RECENT missing bytes were, which covers the bytes read ahead.
  static constexpr uint64_t RECENT = 8;
  void note_missing() {
    missing_at_[missing_count_ % RECENT] = bytes_read_;
    ++missing_count_;
  }

  Stream& archive_;
  uint64_t bit_buffer_ = 0;
  int bits_held_ = 0;
  uint32_t left_;  // bytes of the stream not taken yet
  uint64_t bytes_read_ = 0;
  uint64_t missing_count_ = 0;
  uint64_t missing_at_[RECENT] = {};  // indexes of missing bytes in the order read
};

// One symbol, from the bits of a refilled reader; the model counts it. Every walk ends at a
// leaf: each internal node's children are real nodes.
inline int decode_symbol(AdaptiveModel& model, BitReader& reader) {
  int length;
  const int symbol = model.decode_symbol(reader.bits(), length);
  reader.consume(length);
  return symbol;
}

// A match position p (0..4095): the first 8 bits b look up the upper 6 bits and the length L of
// their prefix code; the 6 plain bits follow the prefix.
inline int decode_position(BitReader& reader) {
  const uint64_t bits = reader.bits();
  const int b = static_cast<int>(bits >> 56);
  const int length = position_code_length[b];
  const int low = static_cast<int>(bits >> (64 - length - 6)) & 0x3F;
  reader.consume(length + 6);
  return position_upper[b] << 6 | low;
}

}  // namespace

void HostConsole::show_counter(int percent) { print_counter(host_, percent); }

void HostConsole::end_on_write_failure(const char* message) {
  host_.print_text("\n%s\n", message);
  host_.report_error("cannot write an output file");
  host_.exit_program(1);
}

Decoder::Decoder() {
  // Before the first compressed entry the positions that no reset touches hold zeros.
  std::memset(ring, 0, sizeof ring);
}

uint64_t Decoder::run_counter(DecodeConsole& console, uint64_t count) {
  const uint64_t percent = count * 100 / entry_size;
  console.show_counter(percent > 100 ? 100 : static_cast<int>(percent));
  ++shown_percent;
  // The percentage passes shown_percent once count * 100 >= (shown_percent + 1) * size.
  const uint64_t next = static_cast<uint64_t>(shown_percent) + 1;
  return next > 100 ? UINT64_MAX : (next * entry_size + 99) / 100;
}

uint32_t Decoder::decode_entry(Host& host, Stream& archive, Stream& output, uint32_t size,
                               const DecodeLimits& limits, EntryDigest* digest) {
  HostConsole console(host);
  return decode_entry(console, archive, output, size, limits, digest);
}

uint32_t Decoder::decode_entry(DecodeConsole& console, Stream& archive, Stream& output,
                               uint32_t size, const DecodeLimits& limits, EntryDigest* digest) {
  BitReader reader(archive, limits.stream_size);
  overrun_ = 0;
  if (size == 0) return 0;
  entry_size = size;
  shown_percent = -1;
  model.reset_model();
  std::memset(ring, ' ', RING_START);
  // Locals, so that they stay in registers: a byte stored into the output stream's buffer may
  // alias anything in memory. count is wider than size so that a last match cannot carry it
  // round past zero.
  unsigned r = RING_START;
  uint64_t count = 0;
  uint64_t next_print = 0;  // the smallest count whose percentage is above shown_percent
  // The bytes written from hashed_count on stand in the ring from hashed_at on.
  unsigned hashed_at = RING_START;
  uint64_t hashed_count = 0;
  const auto hash_written = [&] {
    while (hashed_count < count) {
      const uint64_t piece = std::min<uint64_t>(count - hashed_count, RING_SIZE - hashed_at);
      digest->add(ring + hashed_at, static_cast<size_t>(piece));
      hashed_at = (hashed_at + static_cast<unsigned>(piece)) & (RING_SIZE - 1);
      hashed_count += piece;
    }
  };
  while (count < size && !reader.missed_more_than(limits.missing_limit)) {
    reader.refill();
    const int symbol = decode_symbol(model, reader);
    if (symbol < 256) {
      if (output.put_byte(symbol) < 0) console.end_on_write_failure(DISK_FULL_MESSAGE);
      ring[r] = static_cast<uint8_t>(symbol);
      r = (r + 1) & (RING_SIZE - 1);
      ++count;
    } else {
      // A match may overlap the bytes it is producing, so copy one byte at a time. A final
      // match that runs past size goes whole into the ring, which the next entry may rely on,
      // but only up to size into the file.
      const int length = symbol - (256 - MATCH_THRESHOLD - 1);
      unsigned source = (r - static_cast<unsigned>(decode_position(reader)) - 1) & (RING_SIZE - 1);
      const uint64_t left = size - count;
      const int written = left < static_cast<uint64_t>(length) ? static_cast<int>(left) : length;
      for (int k = 0; k < written; ++k) {
        const uint8_t byte = ring[source];
        source = (source + 1) & (RING_SIZE - 1);
        if (output.put_byte(byte) < 0) console.end_on_write_failure(DISK_FULL_MESSAGE);
        ring[r] = byte;
        r = (r + 1) & (RING_SIZE - 1);
      }
      for (int k = written; k < length; ++k) {
        ring[r] = ring[source];
        source = (source + 1) & (RING_SIZE - 1);
        r = (r + 1) & (RING_SIZE - 1);
      }
      overrun_ = static_cast<uint32_t>(length - written);
      count += static_cast<uint64_t>(written);
    }
    if (digest != nullptr && count - hashed_count >= DIGEST_STEP) hash_written();
    // The counter is printed at most once per item, and then rises by one whatever the
    // percentage, so it may take several items to catch up.
    if (count >= next_print) next_print = run_counter(console, count);
  }
  if (digest != nullptr) hash_written();
  return reader.missing_bytes();
}

}  // namespace jex
