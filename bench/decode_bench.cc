// Decoder benchmark program: decodes the compressed streams listed in an index into one file
// each, the way the installer writes entries: one archive stream, a seek to every entry, one
// decoder for the run, every output byte through the output stream's put_byte, 32767-byte
// buffers. bench/decode_vs_lhasa.sh times whole runs of it against lhasa.
//
//   decode_bench STREAMS INDEX OUTDIR
//
// INDEX has a line "offset stream_bytes original_bytes" per entry; entry n (from 1) goes to
// OUTDIR/f00000n. The files are plain POSIX files; the console (the percentage counters) is the
// test host's, kept in memory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "extract/decoder.h"
#include "host/stream.h"
#include "tests/support/test_host.h"

namespace {

class DescriptorHandle : public jex::FileHandle {
 public:
  DescriptorHandle(jex::Host& host, int fd) : host_(host), fd_(fd) {}
  ~DescriptorHandle() override {
    if (fd_ >= 0) ::close(fd_);
  }

  long read(uint8_t* data, size_t size) override { return check(::read(fd_, data, size)); }
  long write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const ssize_t wrote = ::write(fd_, data + done, size - done);
      if (wrote <= 0) return done > 0 ? static_cast<long>(done) : check(wrote);
      done += static_cast<size_t>(wrote);
    }
    return static_cast<long>(done);
  }
  int seek(uint32_t offset) override {
    return check(::lseek(fd_, static_cast<off_t>(offset), SEEK_SET)) < 0 ? -1 : 0;
  }
  int64_t length() override {
    struct stat info;
    return ::fstat(fd_, &info) == 0 ? info.st_size : check(-1);
  }
  int get_time(jex::FileStamp&) override { return -1; }
  int set_time(const jex::FileStamp&) override { return -1; }
  int close() override {
    const int result = ::close(fd_);
    fd_ = -1;
    return check(result) < 0 ? -1 : 0;
  }

 private:
  long check(long result) {
    if (result < 0) host_.set_last_error(errno);
    return result;
  }

  jex::Host& host_;
  int fd_;
};

std::unique_ptr<jex::Stream> open_stream(jex::Host& host, const std::string& path, bool writing) {
  const int fd = writing ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                         : ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(path.c_str());
    return nullptr;
  }
  auto stream =
      std::make_unique<jex::Stream>(host, std::make_unique<DescriptorHandle>(host, fd), writing);
  if (stream->set_buffer(jex::STREAM_MAX_BUFFER) != 0) return nullptr;
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: decode_bench STREAMS INDEX OUTDIR\n");
    return 2;
  }
  jex::TestHost host;
  std::unique_ptr<jex::Stream> archive = open_stream(host, argv[1], false);
  std::ifstream index(argv[2]);
  if (!archive || !index) {
    std::fprintf(stderr, "decode_bench: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  // One decoder for the run; it is large, so not on the stack.
  auto decoder = std::make_unique<jex::Decoder>();
  uint32_t offset = 0, stream_bytes = 0, original_bytes = 0;
  int entry = 0;
  while (index >> offset >> stream_bytes >> original_bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%06d", ++entry);
    std::unique_ptr<jex::Stream> output = open_stream(host, argv[3] + std::string(name), true);
    if (!output || archive->seek(offset) != 0) return 1;
    host.print_text("Creating %-30s      ", name + 1);
    const uint32_t missing = decoder->decode_entry(host, *archive, *output, original_bytes);
    host.print_text("\n");
    if (output->close() != 0 || missing > 2) {
      std::fprintf(stderr, "decode_bench: entry %d failed\n", entry);
      return 1;
    }
    host.output.clear();  // the counters' text is not the point
  }
  return entry > 0 ? 0 : 1;
}
