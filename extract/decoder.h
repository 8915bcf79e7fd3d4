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

class Host;
class Stream;

// The decoder's tables live for the whole run and serve one compressed entry at a time.
class Decoder {
 public:
  Decoder();

  // Decodes size bytes from the archive's current position into output, keeping the percentage
  // counter at the console cursor. A failed write ends the program (exit status 1) after
  // "Error writing output file - disk full?". Returns how many bytes the readers asked for
  // beyond the end of the archive (a read error counts the same): up to 2 is the readers'
  // normal slack, since they hold 9 to 16 bits after every refill; more means the stream was
  // cut short (the missing bits decoded as zeros). Nothing is allocated.
  //
  // A caller that refuses a damaged entry anyway can bound the work: stream_size is the number
  // of archive bytes the stream owns, and the readers take none beyond them, counting each byte
  // they would have taken as missing, as at the end of the archive; once more than
  // missing_limit bytes are missing, decoding stops before the next item and the output is
  // incomplete. So a stream of a few bytes that claims a huge size does not decode the zeros
  // past its end, nor the data behind it, up to that size. A well-formed stream decodes
  // byte for byte the same with stream_size its entry's stored size and missing_limit 2: its
  // codes end inside its own bytes, and the readers only look ahead.
  uint32_t decode_entry(Host& host, Stream& archive, Stream& output, uint32_t size,
                        uint32_t stream_size = UINT32_MAX, uint32_t missing_limit = UINT32_MAX);

 private:
  // Prints the counter as often as it must after an item, and works out when it must next.
  void run_counter(Host& host);

  AdaptiveModel model;
  // The last RING_SIZE bytes produced. 0..4035 are spaces at the start of every entry; 4036..
  // 4095 start as zeros and then keep what the previous compressed entry left there.
  uint8_t ring[RING_SIZE];
  // Per entry: the bytes produced, the size asked for and the counter's value as it counts
  // (it rises by one per print, from -1, whatever the percentage).
  // count is wider than the sizes so that a last match cannot carry it round past zero.
  uint64_t count = 0;
  uint32_t entry_size = 0;
  int16_t shown_percent = -1;
  // The smallest count whose percentage is above shown_percent; UINT64_MAX once it is 100.
  uint64_t next_print_count = 0;
};

}  // namespace jex
