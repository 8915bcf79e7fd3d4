// Adaptive Huffman LZSS decoder for compressed entries.
//
// The stream has no header and no end marker; the entry's original size says how many bytes to
// produce. Bits are taken from consecutive bytes, most significant first, and form items: each
// item begins with the code of one of 314 symbols of an adaptive Huffman code (the model is
// updated after every symbol and the tree rebuilt when the root frequency reaches 32768). A
// symbol below 256 is a literal byte; a symbol s of 256 or more is a match of s - 253 bytes
// (3 to 60), followed by a 12-bit position p: its upper 6 bits in a fixed prefix code of 3 to 8
// bits, its lower 6 bits plain. The match copies from ring position (r - p - 1) mod 4096.
// Every entry starts with ring positions 0..4035 as spaces and writes from 4036; positions
// 4036..4095 keep what the previous compressed entry left there, and archives may rely on it.

#pragma once

#include <cstdint>

#include "extract/huffman_model.h"

namespace jex {

class EntryDigest;
class Host;
class Stream;

// Bounds on one entry's decoding, for a caller that refuses a damaged entry anyway. The reader
// takes no bytes beyond stream_size, the archive bytes the stream owns, and counts each byte it
// would have taken as missing, as at the end of the archive; once more than missing_limit bytes
// are missing, decoding stops before the next item and the output is incomplete. So a stream of
// a few bytes that claims a huge size does not decode the zeros past its end, nor the data
// behind it, up to that size. A well-formed stream decodes byte for byte the same with
// stream_size its entry's stored size and missing_limit 2: its codes end inside its own bytes,
// and the reader only looks ahead.
// The most bytes one byte of a compressed stream can decode to: a match of 60 bytes is coded in
// 10 bits at the least.
constexpr uint64_t MAX_DECODED_PER_STORED_BYTE = 48;
// Bytes the bit readers may ask for past the end of a complete stream (decode_entry's result):
// they hold 9 to 16 bits after every refill.
constexpr uint32_t DECODER_SLACK = 2;

struct DecodeLimits {
  uint32_t stream_size = UINT32_MAX;    // bytes
  uint32_t missing_limit = UINT32_MAX;  // bytes
};

// What decoding needs besides its two streams: somewhere to show its percentage counter, and an
// end to the run when the output can't be written. decode_entry with a Host shows the counter
// at the console cursor and ends the program.
class DecodeConsole {
 public:
  virtual ~DecodeConsole() = default;
  virtual void show_counter(int percent) = 0;
  // message is "Error writing output file - disk full?"; the system's reason is the last error.
  [[noreturn]] virtual void end_on_write_failure(const char* message) = 0;
};

// The installer's console: the counter at the cursor, and a failed write ends the program with
// the system's reason on standard error.
class HostConsole : public DecodeConsole {
 public:
  explicit HostConsole(Host& host) : host_(host) {}
  void show_counter(int percent) override;
  [[noreturn]] void end_on_write_failure(const char* message) override;

 private:
  Host& host_;
};

// The decoder's tables live for the whole run and serve one compressed entry at a time.
class Decoder {
 public:
  Decoder();

  // Decodes size bytes from the archive's current position into output, keeping the percentage
  // counter at the console cursor. A failed write ends the program (exit status 1) after
  // "Error writing output file - disk full?". Returns how many bytes the format's bit reader
  // asks for beyond the end of the archive (a read error counts the same): up to 2 is its
  // normal slack, since it holds 9 to 16 bits after every refill; more means the stream was
  // cut short (the missing bits decoded as zeros). The decoder reads up to 8 bytes further
  // ahead, and leaves the archive stream wherever that was: position it for every entry.
  // Nothing is allocated.
  //
  // A caller that refuses a damaged entry anyway bounds the work with limits (DecodeLimits).
  //
  // Exactly size bytes are written at most: a final match that runs past size is written only
  // up to it (the ring takes it whole, so the next entry sees what the format says), so no file
  // is ever longer than the plan said. digest, when given, takes every byte written.
  uint32_t decode_entry(Host& host, Stream& archive, Stream& output, uint32_t size,
                        const DecodeLimits& limits = {}, EntryDigest* digest = nullptr);
  // The same, with the counter and the end where console puts them.
  uint32_t decode_entry(DecodeConsole& console, Stream& archive, Stream& output, uint32_t size,
                        const DecodeLimits& limits = {}, EntryDigest* digest = nullptr);

  // Bytes of the last entry's final match that lay past its size and were not written.
  uint32_t last_overrun() const { return overrun_; }

 private:
  // Prints the counter once after an item that found the percentage above shown_percent, and
  // returns the count at which the percentage will next be above it.
  uint64_t run_counter(DecodeConsole& console, uint64_t count);

  AdaptiveModel model;
  // The last RING_SIZE bytes produced. 0..4035 are spaces at the start of every entry; 4036..
  // 4095 start as zeros and then keep what the previous compressed entry left there.
  uint8_t ring[RING_SIZE];
  // The entry's size, and the counter's value as it counts: it rises by one per print, from
  // -1, whatever the percentage.
  uint32_t entry_size = 0;
  int16_t shown_percent = -1;
  uint32_t overrun_ = 0;
};

}  // namespace jex
