// The stored bytes read ahead: every piece the main thread is given is the archive's own bytes
// at the entry's place, with their hash, in order, whatever the helpers did meanwhile; entries
// skipped or left part-read drop out; a piece the archive could not give whole ends its entry.
// scripts/check runs this program under ThreadSanitizer too.

#include "extract/stored_prefetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/integrity.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

constexpr char ARCHIVE[] = "C:\\SETUP.JEX";

struct Case {
  StoredSpan span;
  enum { WHOLE, SKIPPED, PART_READ } use;
};

// Entries of every shape the slots meet: tiny ones that share a slot, pieces that fill one
// exactly or by one byte over, a file of many pieces, neighbours and gaps, and one skipped or
// left after its first piece now and then.
std::vector<Case> cases_for(uint64_t archive_size, std::mt19937& random) {
  const uint32_t shapes[] = {1,     2,     700,  4096,          65535, 65536,
                             65537, 90000, 3000, 65536 * 3 + 5, 17,    131072};
  std::vector<Case> cases;
  uint64_t offset = 0;
  for (size_t i = 0; offset < archive_size; ++i) {
    const uint32_t size = shapes[random() % std::size(shapes)];
    if (offset + size > archive_size) break;
    const int use = static_cast<int>(random() % 8);
    cases.push_back(Case{StoredSpan{offset, size}, use == 0   ? Case::SKIPPED
                                                   : use == 1 ? Case::PART_READ
                                                              : Case::WHOLE});
    offset += size + (random() % 3 == 0 ? random() % 5000 : 0);  // a gap: entries not stored
  }
  return cases;
}

std::vector<uint8_t> random_bytes(size_t size, std::mt19937& random) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The jobs as their pieces' spans and sizes, a job to a line: each piece whole up to its span's
// end, every piece of every span in one job, none twice.
std::string show_jobs(const std::vector<PieceAt>& jobs, const std::vector<StoredSpan>& spans) {
  EXPECT_EQ((PieceAt{0, 0}), jobs.front());
  EXPECT_EQ((PieceAt{static_cast<uint32_t>(spans.size()), 0}), jobs.back());
  std::string shown;
  size_t job = 0;
  for (uint32_t span = 0; span < spans.size(); ++span) {
    for (uint32_t piece = 0; uint64_t{piece} * HASH_PIECE_SIZE < spans[span].size; ++piece) {
      if (job + 1 < jobs.size() && jobs[job + 1] == PieceAt{span, piece}) {
        shown += "|";
        ++job;
      }
      const uint64_t size =
          std::min<uint64_t>(HASH_PIECE_SIZE, spans[span].size - piece * HASH_PIECE_SIZE);
      shown += std::to_string(span) + ":" + std::to_string(size) + " ";
    }
  }
  EXPECT_EQ(job + 2, std::max<size_t>(jobs.size(), 2));  // every job met
  return shown.empty() ? shown : shown + "|";
}

struct JobsCase {
  const char* what;
  std::vector<StoredSpan> spans;
  const char* jobs;
};

TEST(stored_prefetch, jobs_fill_a_piece_s_room_in_span_order) {
  const uint32_t piece = static_cast<uint32_t>(HASH_PIECE_SIZE);
  std::vector<StoredSpan> seventeen;
  for (uint64_t i = 0; i < 17; ++i) seventeen.push_back({i * 10, 1});
  std::string seventeen_jobs;
  for (int i = 0; i < 16; ++i) seventeen_jobs += std::to_string(i) + ":1 ";
  seventeen_jobs += "|16:1 |";
  const JobsCase cases[] = {
      {"none", {}, ""},
      {"small entries share a job", {{0, 700}, {700, 900}, {5000, 3}}, "0:700 1:900 2:3 |"},
      {"one that fills a job exactly", {{0, piece}, {piece, 1}}, "0:65536 |1:1 |"},
      {"a last piece shares with the next entry",
       {{0, 2 * piece + 10}, {300000, 20}},
       "0:65536 |0:65536 |0:10 1:20 |"},
      {"a piece that would not fit starts a job",
       {{0, 1000}, {5000, piece - 999}, {100000, 999}},
       "0:1000 |1:64537 2:999 |"},
      {"no more than so many pieces", seventeen, seventeen_jobs.c_str()},
  };
  for (const JobsCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.jobs, show_jobs(plan_prefetch_jobs(c.spans), c.spans));
  }
}

// With bytes kept, the very bytes and their hash; with hashes alone, the same hashes and no
// bytes, though each thread has read other pieces into its buffer since.
TEST(stored_prefetch, gives_each_entry_its_own_bytes_and_their_hashes) {
  std::mt19937 random(17);
  const std::vector<uint8_t> data = random_bytes(1500000, random);
  for (const PrefetchKeeps keeps : {PrefetchKeeps::BYTES, PrefetchKeeps::DIGESTS}) {
    for (int helpers = 0; helpers <= MAX_PREFETCH_HELPERS; ++helpers) {
      for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(std::string(keeps == PrefetchKeeps::BYTES ? "bytes, " : "hashes, ") +
                     std::to_string(helpers) + " helpers, round " + std::to_string(round));
        TestHost host;
        host.add_file(ARCHIVE, data);
        std::unique_ptr<Stream> archive = host.open_file(ARCHIVE, "rb");
        const std::vector<Case> cases = cases_for(data.size(), random);
        std::vector<StoredSpan> spans;
        for (const Case& c : cases) spans.push_back(c.span);
        StoredPrefetch prefetch(host, archive->duplicate_handle(), spans, helpers, keeps);
        for (const Case& c : cases) {
          if (c.use == Case::SKIPPED) continue;
          ASSERT_TRUE(prefetch.start_entry(c.span));
          const uint8_t* own = data.data() + c.span.offset;
          std::vector<uint8_t> got;
          size_t taken = 0;
          EntryDigest digest(EntryHash::SHA256_PIECES);
          StoredPrefetch::Piece piece;
          while (taken < c.span.size && prefetch.next_piece(piece)) {
            ASSERT_EQ(std::min<size_t>(HASH_PIECE_SIZE, c.span.size - taken), piece.size);
            if (keeps == PrefetchKeeps::BYTES) {
              got.insert(got.end(), piece.data, piece.data + piece.size);
            } else {
              ASSERT_EQ(nullptr, piece.data);
              ASSERT_EQ(digest_of(own + taken, piece.size), piece.digest);
              got.insert(got.end(), own + taken, own + taken + piece.size);
            }
            taken += piece.size;
            digest.add_piece_digest(piece.digest);
            if (c.use == Case::PART_READ) break;
          }
          if (c.use == Case::PART_READ) {
            ASSERT_EQ(std::vector<uint8_t>(own, own + got.size()), got);
            continue;
          }
          ASSERT_EQ(std::vector<uint8_t>(own, own + c.span.size), got);
          EXPECT_EQ(entry_digest_of(EntryHash::SHA256_PIECES, own, c.span.size), digest.finish());
        }
      }
    }
  }
}

// One helper a mebibyte, as far as the cores and the limit go.
TEST(stored_prefetch, helpers_for_the_bytes_and_the_cores) {
  struct HelpersCase {
    uint64_t bytes;
    int cores;
    int most;
    int helpers;
  };
  const HelpersCase cases[] = {
      {0, 16, 4, 0},
      {PREFETCH_BYTES_PER_HELPER - 1, 16, 4, 0},  // a few small entries: the main thread alone
      {PREFETCH_BYTES_PER_HELPER, 16, 4, 1},
      {3 * PREFETCH_BYTES_PER_HELPER + 5, 16, 4, 3},
      {40 * PREFETCH_BYTES_PER_HELPER, 16, 4, 4},
      {40 * PREFETCH_BYTES_PER_HELPER, 3, 8, 2},  // one core is the main thread's
      {40 * PREFETCH_BYTES_PER_HELPER, 1, 8, 0},
      {uint64_t{1} << 40, 64, 8, 8},
  };
  for (const HelpersCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.cores) + " cores");
    EXPECT_EQ(c.helpers, prefetch_helpers(c.bytes, c.cores, c.most));
  }
}

TEST(stored_prefetch, fewer_helpers_write_small_files) {
  struct WritingCase {
    size_t entries;
    uint32_t size;
    int cores;
    int helpers;
  };
  const WritingCase cases[] = {
      {0, 0, 16, 0},
      {1, 40 << 20, 16, 4},         // the main thread does nothing but write
      {1, 40 << 20, 2, 1},          // one core is the main thread's
      {64, 1 << 20, 16, 4},         // making 64 files is a sixteenth of the work
      {1000, 128 << 10, 16, 2},     // making each file costs as long as writing it
      {1820, 33000, 16, 1},         // most of the time goes on making the files
      {10, 1000, 16, 0},            // too few bytes for a helper at all
  };
  for (const WritingCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries of " + std::to_string(c.size));
    const std::vector<StoredSpan> spans(c.entries, StoredSpan{0, c.size});
    EXPECT_EQ(c.helpers, writing_helpers(spans, c.cores));
  }
}

TEST(stored_prefetch, an_entry_that_is_not_a_span_is_not_started) {
  TestHost host;
  host.add_file(ARCHIVE, std::string(1000, 'x'));
  std::unique_ptr<Stream> archive = host.open_file(ARCHIVE, "rb");
  StoredPrefetch prefetch(host, archive->duplicate_handle(), {{100, 50}, {300, 50}}, 1);
  EXPECT_FALSE(prefetch.start_entry({200, 50}));  // no span there
  EXPECT_FALSE(prefetch.start_entry({300, 49}));  // another size
  EXPECT_TRUE(prefetch.start_entry({300, 50}));
  EXPECT_FALSE(prefetch.start_entry({100, 50}));  // passed already
}

// A piece the archive cannot give whole comes with what was read, and nothing of its entry
// after it (a hole in the file) ever does.
TEST(stored_prefetch, a_piece_read_short_ends_its_entry) {
  std::mt19937 random(5);
  const std::vector<uint8_t> data = random_bytes(400000, random);
  const StoredSpan cut{1000, static_cast<uint32_t>(3 * HASH_PIECE_SIZE)};
  const StoredSpan after{300000, 50000};
  struct Failure {
    const char* what;
    uint64_t from;  // reads fail from this offset on, or
    size_t size;    // the archive holds only this many bytes
  };
  for (const Failure failure : {Failure{"read error", 1000 + HASH_PIECE_SIZE + 10, data.size()},
                                Failure{"archive cut", 0, 1000 + HASH_PIECE_SIZE + 10}}) {
    for (int helpers = 0; helpers <= MAX_PREFETCH_HELPERS; ++helpers) {
      SCOPED_TRACE(std::string(failure.what) + ", " + std::to_string(helpers) + " helpers");
      TestHost host;
      host.add_file(ARCHIVE, std::vector<uint8_t>(data.begin(), data.begin() + failure.size));
      if (failure.from > 0) host.fail_read_from[ARCHIVE] = failure.from;
      std::unique_ptr<Stream> archive = host.open_file(ARCHIVE, "rb");
      StoredPrefetch prefetch(host, archive->duplicate_handle(), {cut, after}, helpers);
      ASSERT_TRUE(prefetch.start_entry(cut));
      StoredPrefetch::Piece piece;
      ASSERT_TRUE(prefetch.next_piece(piece));
      EXPECT_EQ(HASH_PIECE_SIZE, piece.size);
      ASSERT_TRUE(prefetch.next_piece(piece));
      EXPECT_EQ(10u, piece.size);
      EXPECT_EQ(std::vector<uint8_t>(data.begin() + 1000 + HASH_PIECE_SIZE,
                                     data.begin() + 1000 + HASH_PIECE_SIZE + 10),
                std::vector<uint8_t>(piece.data, piece.data + piece.size));
      EXPECT_FALSE(prefetch.next_piece(piece));
      EXPECT_FALSE(prefetch.next_piece(piece));
      // The next entry's bytes are past the failure too: none of them are given.
      ASSERT_TRUE(prefetch.start_entry(after));
      EXPECT_FALSE(prefetch.next_piece(piece));
    }
  }
}

// Two small entries share a slot: a call after the first one's last piece says there is no
// more of it, and leaves the second one's piece for it.
TEST(stored_prefetch, a_call_past_an_entrys_end_leaves_the_next_entry_whole) {
  std::mt19937 random(3);
  const std::vector<uint8_t> data = random_bytes(5000, random);
  const StoredSpan first{100, 700};
  const StoredSpan second{800, 900};
  for (int helpers = 0; helpers <= MAX_PREFETCH_HELPERS; ++helpers) {
    SCOPED_TRACE(std::to_string(helpers) + " helpers");
    TestHost host;
    host.add_file(ARCHIVE, data);
    std::unique_ptr<Stream> archive = host.open_file(ARCHIVE, "rb");
    StoredPrefetch prefetch(host, archive->duplicate_handle(), {first, second}, helpers);
    StoredPrefetch::Piece piece;
    ASSERT_TRUE(prefetch.start_entry(first));
    ASSERT_TRUE(prefetch.next_piece(piece));
    EXPECT_EQ(700u, piece.size);
    EXPECT_FALSE(prefetch.next_piece(piece));
    EXPECT_FALSE(prefetch.next_piece(piece));
    ASSERT_TRUE(prefetch.start_entry(second));
    ASSERT_TRUE(prefetch.next_piece(piece));
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 800, data.begin() + 1700),
              std::vector<uint8_t>(piece.data, piece.data + piece.size));
  }
}

// A read that fails once, in the middle of an entry, while the reads after it succeed: nothing
// of the entry after that hole is ever given.
TEST(stored_prefetch, nothing_after_a_piece_that_could_not_be_read_at_all) {
  class OneBadRead : public FileHandle {
   public:
    OneBadRead(const std::vector<uint8_t>& data, uint64_t bad) : data_(data), bad_(bad) {}
    long read_at(uint64_t offset, uint8_t* out, size_t size) override {
      if (offset <= bad_ && bad_ < offset + size) return -1;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(size, data_.size() - offset));
      std::memcpy(out, data_.data() + offset, take);
      return static_cast<long>(take);
    }
    long read(uint8_t*, size_t) override { return -1; }
    long write(const uint8_t*, size_t) override { return -1; }
    int seek(uint32_t) override { return -1; }
    int64_t length() override { return static_cast<int64_t>(data_.size()); }
    int get_time(FileStamp&) override { return -1; }
    int set_time(const FileStamp&) override { return -1; }
    int close() override { return 0; }

   private:
    const std::vector<uint8_t>& data_;
    uint64_t bad_;
  };
  std::mt19937 random(4);
  const std::vector<uint8_t> data = random_bytes(4 * HASH_PIECE_SIZE, random);
  const StoredSpan span{0, static_cast<uint32_t>(3 * HASH_PIECE_SIZE)};
  for (int helpers = 0; helpers <= MAX_PREFETCH_HELPERS; ++helpers) {
    SCOPED_TRACE(std::to_string(helpers) + " helpers");
    TestHost host;
    StoredPrefetch prefetch(host, std::make_unique<OneBadRead>(data, HASH_PIECE_SIZE + 5), {span},
                            helpers);
    StoredPrefetch::Piece piece;
    ASSERT_TRUE(prefetch.start_entry(span));
    ASSERT_TRUE(prefetch.next_piece(piece));
    EXPECT_FALSE(prefetch.next_piece(piece));  // the second piece: the read failed
    EXPECT_FALSE(prefetch.next_piece(piece));  // and never the third after it
  }
}

// A fatal end closes every stream while helpers may be reading ahead: they read through a
// handle of their own, which stays open until they have stopped.
TEST(stored_prefetch, helpers_read_on_through_a_fatal_end) {
  std::mt19937 random(9);
  const std::vector<uint8_t> data = random_bytes(1000000, random);
  for (int round = 0; round < 20; ++round) {
    TestHost host;
    host.add_file(ARCHIVE, data);
    std::unique_ptr<Stream> archive = host.open_file(ARCHIVE, "rb");
    try {
      StoredPrefetch prefetch(host, archive->duplicate_handle(), {{0, 1000000}}, 2);
      ASSERT_TRUE(prefetch.start_entry({0, 1000000}));
      StoredPrefetch::Piece piece;
      ASSERT_TRUE(prefetch.next_piece(piece));
      host.exit_program(1);
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(1, exit.status);
    }
  }
}

}  // namespace
}  // namespace jex
