// The least a stored install with the integrity block can cost: a file copied in pieces of
// HASH_PIECE_SIZE, each read into a buffer of the thread's own, hashed with SHA-256 (the
// installer's own digest_of) and written from that buffer, on as many threads as asked, with
// nothing else done (no archive, plan, console or check of the hashes). bench/integrity_cost.sh
// times it beside jex and cp for the 40 MiB file: what jex spends beyond it is the installer's
// own, and what it spends beyond cp is the hash the format asks for.
//
//   hash_copy_floor SOURCE TARGET THREADS    TARGET must not exist yet
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "archive/digest.h"
#include "archive/integrity.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) < 1) {
    std::fprintf(stderr, "usage: hash_copy_floor SOURCE TARGET THREADS\n");
    return 2;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  struct stat info;
  if (in < 0 || out < 0 || ::fstat(in, &info) != 0) {
    std::perror("hash_copy_floor");
    return 1;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const uint64_t pieces = (size + jex::HASH_PIECE_SIZE - 1) / jex::HASH_PIECE_SIZE;
  (void)::posix_fallocate(out, 0, static_cast<off_t>(size));  // as jex reserves a large file
  std::vector<jex::Digest> digests(pieces);
  std::atomic<uint64_t> next{0};
  std::atomic<bool> failed{false};
  const auto copy = [&] {
    const auto buffer = std::make_unique<uint8_t[]>(jex::HASH_PIECE_SIZE);
    for (uint64_t piece = next++; piece < pieces; piece = next++) {
      const off_t at = static_cast<off_t>(piece * jex::HASH_PIECE_SIZE);
      const ssize_t got = ::pread(in, buffer.get(), jex::HASH_PIECE_SIZE, at);
      if (got <= 0) {
        failed = true;
        return;
      }
      digests[piece] = jex::digest_of(buffer.get(), static_cast<size_t>(got));
      if (::pwrite(out, buffer.get(), static_cast<size_t>(got), at) != got) failed = true;
    }
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < std::atoi(argv[3]); ++i) helpers.emplace_back(copy);
  copy();
  for (std::thread& helper : helpers) helper.join();
  const struct timespec stamps[2] = {{0, UTIME_OMIT}, {946684800, 0}};  // as jex stamps a file
  if (failed || ::futimens(out, stamps) != 0 || ::close(out) != 0) {
    std::fprintf(stderr, "hash_copy_floor: the copy failed\n");
    return 1;
  }
  return 0;
}
