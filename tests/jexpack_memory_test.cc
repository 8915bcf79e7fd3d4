// Large entries: the packer reads them in pieces and streams them to the archive, and the
// archive is the one the whole sources in memory give; its memory does not grow with them.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "archive/integrity.h"
#include "pack/encoder.h"
#include "pack/encoder_input.h"
#include "pack/jexpack_build.h"
#include "tests/support/archive_reader.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

std::vector<uint8_t> random_data(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> data(size);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(generator());
  return data;
}

// Lines of numbers and words: it shrinks, and has matches of every length.
std::vector<uint8_t> text_data(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < size) {
    text += "line " + std::to_string(generator() % 5000) + (generator() % 3 ? " of " : ", then ");
    if (generator() % 7 == 0) text += "\n";
  }
  text.resize(size);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Entries larger than what the packer reads whole, in every way they can be kept: compressed,
// stored because the stream was no smaller (read again), stored as asked, compressed though it
// grows; and a small one. Each entry's data and hash are those of its source, the streams
// those of the encoder given the whole source, and the hash of each stream kept that of its
// stored bytes, whatever the number of threads.
TEST(jexpack_memory, large_entries_come_out_as_from_memory) {
  TempDir dir;
  const size_t large = STREAMED_RING_BYTES + STREAMED_RING_BYTES / 8;  // goes round the ring
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    Compression compression;
    bool compressed;
  };
  const std::vector<Case> cases = {
      {"TEXT.TXT", text_data(large, 1), Compression::AUTO, true},
      {"NOISE.BIN", random_data(large, 2), Compression::AUTO, false},
      {"STORED.TXT", text_data(large, 3), Compression::STORED, false},
      {"FORCED.BIN", random_data(large, 4), Compression::COMPRESSED, true},
      {"SMALL.TXT", text_data(1000, 5), Compression::AUTO, true},
  };
  PackRecipe recipe;
  recipe.stamp = DosStamp{0x5000, 0x18CF};
  for (const Case& c : cases) {
    EntryRecipe entry;
    entry.source = dir.write(c.name, c.data);
    entry.compression = c.compression;
    recipe.entries.push_back(entry);
  }
  EncoderOptions alone;
  alone.use_threads = false;
  std::vector<uint8_t> first;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    PackOptions options;
    options.threads = threads;
    const std::vector<uint8_t> bytes = pack_to_memory(recipe, options);
    const ReadArchive archive = read_archive_bytes(bytes);
    ASSERT_TRUE(archive.complete);
    ASSERT_TRUE(archive.block.present);
    ASSERT_EQ(cases.size(), archive.entries.size());
    size_t compressed = 0;  // the block also hashes each kept stream, as stored
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const ReadEntry& entry = archive.entries[i];
      EXPECT_EQ(cases[i].data.size(), entry.original_size);
      EXPECT_EQ(cases[i].compressed, (entry.flags & FLAG_COMPRESSED) != 0);
      if (first.empty()) {  // the same bytes with 4 threads, compared whole below
        EXPECT_TRUE((cases[i].compressed ? compress(cases[i].data, alone) : cases[i].data) ==
                    entry.data);
      }
      const Digest digest =
          entry_digest_of(EntryHash::SHA256_PIECES, cases[i].data.data(), cases[i].data.size());
      EXPECT_EQ(std::vector<uint8_t>(digest.begin(), digest.end()),
                archive.block.entry_hashes[i]);
      if ((entry.flags & FLAG_COMPRESSED) != 0) {
        const Digest stored =
            entry_digest_of(EntryHash::SHA256_PIECES, entry.data.data(), entry.data.size());
        ASSERT_LT(compressed, archive.block.stored_hashes.size());
        EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()),
                  archive.block.stored_hashes[compressed++]);
      }
    }
    EXPECT_EQ(compressed, archive.block.stored_hashes.size());
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_TRUE(first == bytes);
    }
  }
}

// The peak memory of a jexpack run (its resident set, as the kernel counts it for the child).
long peak_kb_of_jexpack(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = JEXPACK_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return usage.ru_maxrss;
}

// Sources of some hundreds of MB, compressed and stored: what jexpack holds stays far below
// them. Under the sanitizers, memory is theirs to count.
TEST(jexpack_memory, peak_memory_does_not_grow_with_the_entry) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers' own memory";
#endif
#endif
  TempDir dir;
  // Sparse: the file costs no disk, its bytes are zeros with a little text here and there.
  const std::string source = dir / "big.bin";
  const auto make = [&](uint64_t size) {
    std::filesystem::resize_file(dir.write("big.bin", ""), size);
    FILE* file = std::fopen(source.c_str(), "r+b");
    ASSERT_NE(nullptr, file);
    for (uint64_t at = 0; at < size; at += 7 << 20) {
      std::fseek(file, static_cast<long>(at), SEEK_SET);
      std::fputs("a little text between the zeros", file);
    }
    std::fclose(file);
  };
  constexpr long BOUND_KB = 64 * 1024;
  make(uint64_t{160} << 20);
  EXPECT_LT(peak_kb_of_jexpack({"create", "-q", dir / "C.JEX", source + "=BIG.BIN"}), BOUND_KB);
  EXPECT_EQ(read_archive_bytes(read_file_bytes(dir / "C.JEX")).entries.at(0).flags &
                FLAG_COMPRESSED,
            FLAG_COMPRESSED);
  std::filesystem::remove(dir / "C.JEX");
  make(uint64_t{400} << 20);
  EXPECT_LT(peak_kb_of_jexpack({"create", "-q", "--store", dir / "S.JEX", source + "=BIG.BIN"}),
            BOUND_KB);
  EXPECT_GT(std::filesystem::file_size(dir / "S.JEX"), uint64_t{400} << 20);
}

}  // namespace
}  // namespace jex
