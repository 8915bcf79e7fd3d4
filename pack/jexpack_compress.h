// The packer's door to the encoder. The encoder is a library of its own; a packer built without
// it stores every entry and says so, and asking for compression is then an error.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace jex {

bool encoder_available();

// The compressed stream of data; progress is called now and then with the bytes consumed.
std::vector<uint8_t> compress_data(std::span<const uint8_t> data,
                                   const std::function<void(size_t done)>& progress);

}  // namespace jex
