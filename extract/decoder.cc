// Placeholder until the decoder lands.
#include "extract/decoder.h"

namespace jex {
Decoder::Decoder() = default;
uint32_t Decoder::decode_entry(Host&, Stream&, Stream&, uint32_t) { return 0; }
}  // namespace jex
