// Compression through the encoder when the packer is built with it (JEX_HAVE_ENCODER).

#include "pack/jexpack_compress.h"

#include "pack/jexpack_text.h"

#if JEX_HAVE_ENCODER
#include "pack/encoder_pool.h"
#endif

namespace jex {

#if JEX_HAVE_ENCODER

bool encoder_available() { return true; }

struct EntryCompressor::Pool {
  explicit Pool(int threads) : pool(threads) {}
  CompressionPool pool;
};

EntryCompressor::EntryCompressor(int threads) : pool_(std::make_unique<Pool>(threads)) {}
EntryCompressor::~EntryCompressor() = default;
int EntryCompressor::threads() const { return pool_->pool.threads(); }
void EntryCompressor::add(std::span<const uint8_t> data, bool last) {
  pool_->pool.add(data, last);
}
std::vector<uint8_t> EntryCompressor::take_next(const std::function<void(size_t)>& progress) {
  return pool_->pool.take_next(progress);
}

#else

bool encoder_available() { return false; }

struct EntryCompressor::Pool {};

EntryCompressor::EntryCompressor(int) {}
EntryCompressor::~EntryCompressor() = default;
int EntryCompressor::threads() const { return 1; }
void EntryCompressor::add(std::span<const uint8_t>, bool) {
  throw PackError("this jexpack was built without the encoder and can only store entries");
}
std::vector<uint8_t> EntryCompressor::take_next(const std::function<void(size_t)>&) {
  throw PackError("this jexpack was built without the encoder and can only store entries");
}

#endif

}  // namespace jex
