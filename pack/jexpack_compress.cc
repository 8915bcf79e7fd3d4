// The packer's door to the encoder's pool.

#include "pack/jexpack_compress.h"

#include "pack/encoder_pool.h"

namespace jex {

// The type that the header only declares. It holds the pool by value, so the pool lives exactly as
// long as the EntryCompressor that owns it.
struct EntryCompressor::Pool {
  explicit Pool(int threads) : pool(threads) {}
  CompressionPool pool;
};

EntryCompressor::EntryCompressor(int threads) : pool_(std::make_unique<Pool>(threads)) {}
// Defaulted here, below Pool, because unique_ptr can only delete a complete type.
EntryCompressor::~EntryCompressor() = default;
int EntryCompressor::threads() const { return pool_->pool.threads(); }
void EntryCompressor::add(InputView data, bool last) { pool_->pool.add(data, last); }
uint64_t EntryCompressor::take_next(const std::function<void(size_t)>& progress,
                                    const std::function<void(std::span<const uint8_t>)>& consume) {
  return pool_->pool.take_next(progress, consume);
}

}  // namespace jex
