// Fuzz target for the decoder: any bytes are a compressed stream, and decoding them must stay
// inside the tables, end, and produce what an entry promises.
//
// Input: a 6-byte head, then the archive's bytes.
//   0-1  size of the first entry (little-endian), 2-3 size of the second;
//   4    where the second entry starts, in 256ths of the archive;
//   5    bit 7 set: the disk holds only (bits 0-6) * 97 bytes, and the write that fails must
//        end the run with status 1 after the disk-full message.
// The two entries share one decoder, as the entries of one run do, so the second starts with
// whatever the first left in the ring.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "extract/decoder.h"
#include "tests/support/test_host.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t sizes[2] = {static_cast<uint32_t>(data[0] | data[1] << 8),
                             static_cast<uint32_t>(data[2] | data[3] << 8)};
  const std::vector<uint8_t> archive_bytes(data + 6, data + size);
  const uint32_t second_start = static_cast<uint32_t>(archive_bytes.size() * data[4] / 256);
  const bool disk_fills = (data[5] & 0x80) != 0;

  jex::TestHost host;
  host.add_file("C:\\DATA.JEX", archive_bytes);
  if (disk_fills) host.disk_bytes_left = (data[5] & 0x7F) * 97;
  auto decoder = std::make_unique<jex::Decoder>();
  std::unique_ptr<jex::Stream> archive = host.open_file("C:\\DATA.JEX", "rb");
  require(archive && archive->set_buffer(4096) == 0);
  const std::string names[2] = {"C:\\ONE", "C:\\TWO"};
  try {
    for (int entry = 0; entry < 2; ++entry) {
      require(archive->seek(entry == 0 ? 0 : second_start) == 0);
      std::unique_ptr<jex::Stream> output = host.open_file(names[entry], "wb");
      require(output != nullptr);
      host.print_text("Creating %-30s      ", names[entry].c_str());
      decoder->decode_entry(host, *archive, *output, sizes[entry]);
      // With a full disk the last buffer may fail only as the file is closed.
      const bool closed = output->close() == 0;
      require(closed || disk_fills);
      const size_t written = host.file(names[entry]).data.size();
      require(!closed || (written >= sizes[entry] && written < sizes[entry] + jex::MAX_MATCH));
      require(sizes[entry] == 0 || ends_with(host.output, "100%"));
      host.print_text("\n");
    }
  } catch (const jex::ProgramExit& exit) {
    require(disk_fills && exit.status == 1);
    require(ends_with(host.output, "\nError writing output file - disk full?\n"));
  }
  return 0;
}
