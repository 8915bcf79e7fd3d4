// Encoder for compressed entries: writes the stream that the installer's decoder reads (LZSS
// over a 4096-byte ring with matches of 3 to 60 bytes, the adaptive Huffman code of 314 symbols
// kept in step with the decoder's, and the fixed prefix code for match positions).
//
// Every stream starts from the decoder's state at the start of an entry: ring positions 0..4035
// hold spaces and the first byte goes to 4036. Positions 4036..4095 are never referred to before
// the entry has written them, so a stream decodes the same whatever entry came before it.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pack/encoder_input.h"

namespace jex {

struct EncoderOptions {
  // Called now and then with the input bytes consumed so far (for a progress display), always
  // on the caller's thread.
  std::function<void(size_t done)> progress;
  // The encoder runs its stages on threads of their own for inputs of some size; false keeps
  // everything on the caller's thread. The stream is the same either way.
  bool use_threads = true;
  // The cores it may use, the caller's included (1 is as use_threads = false); 0: as many as
  // there are cores at hand. It may start a thread or two more than that, since its stages
  // wait for one another at times.
  int threads = 0;
  // When given, the stream goes here in pieces, in order, perhaps from a thread of the
  // encoder's own, and compress returns nothing: the stream is never held whole.
  std::function<void(std::span<const uint8_t> piece)> output;
};

// The cores this process may run on (its CPU affinity, which taskset and containers narrow).
int cores_at_hand();

// The compressed stream of input; decoding it with original size input.size() gives input back.
// A streamed input's reader runs on the encoder's threads.
std::vector<uint8_t> compress(InputView input, const EncoderOptions& options = {});

}  // namespace jex
