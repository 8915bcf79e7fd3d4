// The decoder of compressed entries (the stream is described in decoder.h).
//
// The hot state (the bit reader, the ring position) lives in locals of decode_entry so that it
// stays in registers: every byte stored through the output stream's buffer may alias anything
// the compiler cannot see is local. Both are cleared at the start of every entry anyway.

#include "extract/decoder.h"

#include <cstring>

#include "host/host.h"

namespace jex {

namespace {

constexpr const char* DISK_FULL_MESSAGE = "Error writing output file - disk full?";

// Bits of the archive stream, most significant first. A refill takes whole bytes while 8 or
// fewer bits are held, so the readers look up to two bytes beyond the last one the codes use.
// A byte the archive cannot give (end of file, read error) or that lies beyond the stream's own
// bytes reads as 0 and is counted.
class BitReader {
 public:
  BitReader(Stream& archive, uint32_t stream_size) : archive_(archive), left_(stream_size) {}

  int read_bit() {
    refill();
    const int bit = (bit_buffer_ >> 15) & 1;
    bit_buffer_ = static_cast<uint16_t>(bit_buffer_ << 1);
    --bits_held_;
    return bit;
  }

  int read_byte() {
    refill();
    const int byte = bit_buffer_ >> 8;
    bit_buffer_ = static_cast<uint16_t>(bit_buffer_ << 8);
    bits_held_ -= 8;
    return byte;
  }

  uint32_t missing_bytes() const { return missing_bytes_; }

 private:
  void refill() {
    while (bits_held_ <= 8) {
      int byte = -1;
      if (left_ > 0) {
        --left_;
        byte = archive_.get_byte();
      }
      if (byte < 0) {
        byte = 0;
        ++missing_bytes_;
      }
      bit_buffer_ = static_cast<uint16_t>(bit_buffer_ | (byte << (8 - bits_held_)));
      bits_held_ += 8;
    }
  }

  Stream& archive_;
  uint16_t bit_buffer_ = 0;  // unconsumed bits at the top, the next one in bit 15
  int bits_held_ = 0;        // 0 to 16
  uint32_t left_;            // bytes of the stream not taken yet
  uint32_t missing_bytes_ = 0;
};

int decode_symbol(AdaptiveModel& model, BitReader& bits) {
  // Every walk ends at a leaf: each internal node's children are real nodes.
  int x = model.child(ROOT_NODE);
  while (x < NODE_COUNT) x = model.child(x + bits.read_bit());
  const int symbol = x - NODE_COUNT;
  model.update_model(symbol);
  return symbol;
}

int decode_position(BitReader& bits) {
  int b = bits.read_byte();
  const int upper = position_upper[b];
  // The first 8 bits hold the prefix code and the start of the 6 plain bits; read the rest.
  for (int i = position_code_length[b] - 2; i > 0; --i) b = (b << 1) | bits.read_bit();
  return (upper << 6) | (b & 0x3F);
}

[[noreturn]] void fatal_error(Host& host, const char* message) {
  host.print_text("\n%s\n", message);
  host.exit_program(1);
}

// The console's format prints a trailing '%' as itself; printf's checker does not know that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void print_percent(Host& host, int percent) { host.print_text("%3d%", percent); }
#pragma GCC diagnostic pop

}  // namespace

Decoder::Decoder() {
  // Before the first compressed entry the positions that no reset touches hold zeros.
  std::memset(ring, 0, sizeof ring);
}

void Decoder::run_counter(Host& host) {
  if (count < next_print_count) return;
  const uint64_t percent = count * 100 / entry_size;
  host.move_cursor(host.cursor_column() - 4, host.cursor_row());
  print_percent(host, percent > 100 ? 100 : static_cast<int>(percent));
  ++shown_percent;
  // The percentage passes shown_percent once count * 100 >= (shown_percent + 1) * size.
  const uint64_t next = static_cast<uint64_t>(shown_percent) + 1;
  next_print_count = next > 100 ? UINT64_MAX : (next * entry_size + 99) / 100;
}

uint32_t Decoder::decode_entry(Host& host, Stream& archive, Stream& output, uint32_t size,
                              uint32_t stream_size, uint32_t missing_limit) {
  BitReader bits(archive, stream_size);
  if (size == 0) return 0;
  entry_size = size;
  shown_percent = -1;
  next_print_count = 0;
  model.reset_model();
  std::memset(ring, ' ', RING_START);
  unsigned r = RING_START;
  count = 0;
  while (count < size && bits.missing_bytes() <= missing_limit) {
    const int symbol = decode_symbol(model, bits);
    if (symbol < 256) {
      if (output.put_byte(symbol) < 0) fatal_error(host, DISK_FULL_MESSAGE);
      ring[r] = static_cast<uint8_t>(symbol);
      r = (r + 1) & (RING_SIZE - 1);
      ++count;
    } else {
      // A match may overlap the bytes it is producing, so copy one byte at a time. It is
      // written whole even when it carries count past size.
      const int length = symbol - (256 - MATCH_THRESHOLD - 1);
      unsigned source = (r - static_cast<unsigned>(decode_position(bits)) - 1) & (RING_SIZE - 1);
      for (int k = 0; k < length; ++k) {
        const uint8_t byte = ring[source];
        source = (source + 1) & (RING_SIZE - 1);
        if (output.put_byte(byte) < 0) fatal_error(host, DISK_FULL_MESSAGE);
        ring[r] = byte;
        r = (r + 1) & (RING_SIZE - 1);
      }
      count += static_cast<uint64_t>(length);
    }
    run_counter(host);
  }
  return bits.missing_bytes();
}

}  // namespace jex
