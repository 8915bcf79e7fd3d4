// Decoder benchmark program: decodes the compressed streams listed in an index into one file
// each, the way the installer writes entries: the POSIX host, one archive stream, a seek to
// every entry, one decoder for the run, every output byte through the output stream's
// put_byte, 32767-byte buffers, and the percentage counter on standard output.
// bench/decode_vs_lhasa.sh times whole runs of it against lhasa.
//
//   decode_bench [--host-open] STREAMS INDEX OUTDIR
//
// INDEX has a line "offset stream_bytes original_bytes" per entry; entry n (from 1) goes to
// OUTDIR/f00000n. The paths are host paths (no drive letter). The output files are created
// under their exact names by default, so that the figures are the decoder's; with --host-open
// they are opened through the host, as the installer opens them, which first looks for a file
// of the same name in another letter case.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "extract/decoder.h"
#include "host/posix_host.h"

namespace {

// A file created under its exact name: enough for writing, nothing else.
class OutputHandle : public jex::FileHandle {
 public:
  OutputHandle(jex::Host& host, int fd) : host_(host), fd_(fd) {}
  ~OutputHandle() override {
    if (fd_ >= 0) ::close(fd_);
  }
  long read(uint8_t*, size_t) override { return fail(EBADF); }
  long write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const ssize_t wrote = ::write(fd_, data + done, size - done);
      if (wrote <= 0) return done > 0 ? static_cast<long>(done) : fail(errno);
      done += static_cast<size_t>(wrote);
    }
    return static_cast<long>(done);
  }
  int seek(uint32_t) override { return static_cast<int>(fail(ESPIPE)); }
  int64_t length() override { return fail(ESPIPE); }
  int get_time(jex::FileStamp&) override { return static_cast<int>(fail(ENOSYS)); }
  int set_time(const jex::FileStamp&) override { return static_cast<int>(fail(ENOSYS)); }
  int close() override {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : static_cast<int>(fail(errno));
  }

 private:
  long fail(int error) {
    host_.set_last_error(error);
    return -1;
  }
  jex::Host& host_;
  int fd_;
};

std::unique_ptr<jex::Stream> create_output(jex::Host& host, const std::string& path,
                                           bool host_open) {
  if (host_open) return host.open_file(path, "wb");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<jex::Stream>(host, std::make_unique<OutputHandle>(host, fd), true);
}

}  // namespace

int main(int argc, char** argv) {
  const bool host_open = argc > 1 && std::strcmp(argv[1], "--host-open") == 0;
  if (host_open) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: decode_bench [--host-open] STREAMS INDEX OUTDIR\n");
    return 2;
  }
  std::unique_ptr<jex::Host> host = jex::make_posix_host();
  std::unique_ptr<jex::Stream> archive = host->open_file(argv[1], "rb");
  std::ifstream index(argv[2]);
  if (!archive || archive->set_buffer(jex::STREAM_MAX_BUFFER) != 0 || !index) {
    std::fprintf(stderr, "decode_bench: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  // One decoder for the run; it is large, so not on the stack.
  auto decoder = std::make_unique<jex::Decoder>();
  uint32_t offset = 0, stream_bytes = 0, original_bytes = 0;
  int entry = 0;
  while (index >> offset >> stream_bytes >> original_bytes) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d", ++entry);
    std::unique_ptr<jex::Stream> output =
        create_output(*host, argv[3] + std::string("/") + name, host_open);
    if (!output || output->set_buffer(jex::STREAM_MAX_BUFFER) != 0 ||
        archive->seek(offset) != 0) {
      std::fprintf(stderr, "decode_bench: cannot write entry %d\n", entry);
      return 1;
    }
    host->print_text("Creating %-30s      ", name);
    const uint32_t missing = decoder->decode_entry(*host, *archive, *output, original_bytes);
    host->print_text("\n");
    if (output->close() != 0 || missing > 2) {
      std::fprintf(stderr, "decode_bench: entry %d failed\n", entry);
      return 1;
    }
  }
  return entry > 0 ? 0 : 1;
}
