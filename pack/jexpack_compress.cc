// Compression through the encoder when the packer is built with it (JEX_HAVE_ENCODER).

#include "pack/jexpack_compress.h"

#include "pack/jexpack_text.h"

#if JEX_HAVE_ENCODER
#include "pack/encoder.h"
#endif

namespace jex {

#if JEX_HAVE_ENCODER

bool encoder_available() { return true; }

std::vector<uint8_t> compress_data(std::span<const uint8_t> data,
                                   const std::function<void(size_t done)>& progress) {
  EncoderOptions options;
  options.progress = progress;
  return compress(data, options);
}

#else

bool encoder_available() { return false; }

std::vector<uint8_t> compress_data(std::span<const uint8_t>,
                                   const std::function<void(size_t done)>&) {
  throw PackError("this jexpack was built without the encoder and can only store entries");
}

#endif

}  // namespace jex
