#include "control/self_extract.h"

#include <cstdint>
#include <limits>

#include "archive/sfx_locator.h"

namespace jex {

bool narrow_to_carried_archive(Stream& stream) {
  const int64_t length = stream.length();
  if (length <= 0) return false;
  // Read where the file can be read without moving; else by seeking, which streams do within
  // 4 GiB (a program with its archive is far smaller, and a larger file is a plain archive).
  bool moved = false;
  const auto read_at = [&](uint64_t offset, uint8_t* data, size_t size) {
    const long got = stream.read_at(offset, data, size);
    if (got != FileHandle::READ_AT_UNSUPPORTED) return got == static_cast<long>(size);
    moved = true;
    return offset + size <= std::numeric_limits<uint32_t>::max() &&
           stream.seek(static_cast<uint32_t>(offset)) == 0 &&
           (size == 0 || stream.read_block(data, size, 1) == 1);
  };
  const std::optional<SfxArchive> carried =
      find_sfx_archive(static_cast<uint64_t>(length), read_at);
  if (carried) {
    stream.narrow(carried->start, carried->length);
  } else if (moved) {
    stream.seek(0);  // a failure shows at the first read, as for any archive
  }
  return carried.has_value();
}

std::unique_ptr<Stream> open_carried_archive(Host& host) {
  std::unique_ptr<Stream> program = host.open_program();
  if (!program) return nullptr;
  if (!narrow_to_carried_archive(*program)) {
    program->close();
    return nullptr;
  }
  return program;
}

}  // namespace jex
