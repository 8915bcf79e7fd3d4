// The encoder: three stages that hand their work along, on threads of their own when the input
// is large enough to pay for the threads:
//   finding  match finders run ahead, up to six side by side on segments of the input, and
//            hand out the matches of every position in order;
//   parsing  (the caller's thread) plans block k priced by the adaptive code as it stood after
//            block k - 2 was coded;
//   coding   codes each block's items with the adaptive model, changing it with every symbol
//            exactly as the decoder's changes, then prices the code for the parse.
// Pricing by the code of two blocks back lets parsing and coding overlap. Neither that rule nor
// the segments depend on timing or on the machine, so the stream is the same whether the
// stages run on threads or not.

#include "pack/encoder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#ifdef __linux__
#include <sched.h>
#endif
#include <thread>
#include <utility>

#include "extract/huffman_model.h"
#include "pack/encoder_parse.h"

namespace jex {

namespace {

constexpr size_t THREADED_FROM = 16 * 1024;  // input bytes
// Positions a finder searches on its own. Each segment after the first costs a warm-up of
// WINDOW positions on a finder that did not search the one before (with several finders, all
// of them): at 128 KiB that is 3% more finding, at 32 KiB it was 12%.
constexpr size_t LONGEST_SEGMENT = 128 * 1024;
constexpr int SEGMENT_SPLIT = 3;            // segments of a mid-size input
constexpr int MOST_FINDERS = 6;             // finder threads at most
constexpr int FINDER_DEPTH = 48;            // tree nodes visited per position
constexpr long PRICE_LAG = 2;               // blocks
constexpr size_t OUTPUT_PIECE = 64 * 1024;  // stream bytes handed out at once, about

int symbol_of_length(int length) { return length + 256 - MatchFinder::SHORTEST; }

// Bits go out most significant first, as the decoder reads them.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  void put(uint32_t bits, int count) {  // the low count bits of bits, count up to 32
    assert(count <= 32);
    pending_ = pending_ << count | bits;
    held_ += count;
    while (held_ >= 8) {
      held_ -= 8;
      out_.push_back(static_cast<uint8_t>(pending_ >> held_));
    }
  }
  // The last byte is filled up with zero bits.
  void finish() {
    if (held_ > 0) out_.push_back(static_cast<uint8_t>(pending_ << (8 - held_)));
    held_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t pending_ = 0;
  int held_ = 0;
};

// Codes blocks of items in input order, and prices the code as it stands.
class Coder {
 public:
  Coder(InputView input, std::vector<uint8_t>& out) : input_(input), bits_(out) {}

  // Codes the items that cover the input from start on.
  void code_block(const std::vector<Item>& items, size_t start) {
    size_t at = start;
    for (const Item& item : items) {
      const int symbol = item.distance == 0 ? input_[at] : symbol_of_length(item.length);
      const SymbolCode code = model_.code_of(symbol);
      bits_.put(code.bits, code.length);
      model_.update_model(symbol);
      if (item.distance != 0) {
        const int p = item.distance - 1;
        const int u = p >> 6;
        bits_.put(POSITION_TABLES.code[u], POSITION_TABLES.length_of[u]);
        bits_.put(static_cast<uint32_t>(p & 63), 6);
      }
      at += item.length;
    }
  }

  // A symbol costs the depth of its leaf, the length of its code right now; a position costs
  // its fixed code and the 6 plain bits.
  void price(Prices& prices) const {
    uint8_t depth[NODE_COUNT];
    depth[ROOT_NODE] = 0;
    // Children stand below their parent, so walking down the indices meets a parent first.
    for (int n = ROOT_NODE; n >= 0; --n) {
      const int child = model_.child(n);
      if (child < NODE_COUNT) depth[child] = depth[child + 1] = static_cast<uint8_t>(depth[n] + 1);
    }
    for (int s = 0; s < 256; ++s) prices.literal[s] = depth[model_.leaf_of(s)];
    for (int length = 0; length < MatchFinder::SHORTEST; ++length) prices.match_length[length] = 0;
    for (int length = MatchFinder::SHORTEST; length <= MAX_MATCH; ++length) {
      prices.match_length[length] = depth[model_.leaf_of(symbol_of_length(length))];
    }
    for (int u = 0; u < 64; ++u) prices.position_upper[u] = POSITION_TABLES.length_of[u] + 6u;
  }

  void finish() { bits_.finish(); }

 private:
  InputView input_;
  BitWriter bits_;
  AdaptiveModel model_;
};

// A count that one thread raises (and closes) and another waits for. The raiser only takes the
// lock when someone sleeps, since most hand-overs find the other side busy. Each count has a
// cache line to itself, away from the data the threads write.
class alignas(64) Progress {
 public:
  long get() const { return value_.load() & ~CLOSED; }
  bool closed() const { return (value_.load() & CLOSED) != 0; }
  void raise_to(long count) { store(count); }
  void close() { store(value_.load() | CLOSED); }

  // Waits until the count reaches at_least or the count is closed; returns the count.
  long wait_for(long at_least) {
    const auto ready = [&] {
      const long v = value_.load();
      return (v & ~CLOSED) >= at_least || (v & CLOSED) != 0;
    };
    if (!ready()) {
      std::unique_lock lock(mutex_);
      ++sleepers_;
      woken_.wait(lock, ready);
      --sleepers_;
    }
    return get();
  }

 private:
  // The top bit but one: long has 32 bits on Windows, 64 on Linux.
  static constexpr long CLOSED = 1L << (sizeof(long) * 8 - 2);

  // Sequentially consistent on both sides: either the raiser sees a sleeper, or the sleeper,
  // checking under the lock, sees the new value.
  void store(long v) {
    value_.store(v);
    if (sleepers_.load() > 0) {
      std::lock_guard lock(mutex_);
      woken_.notify_all();
    }
  }

  std::atomic<long> value_{0};
  std::atomic<int> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable woken_;
};

// The prices of the starting code, the same for every input.
const Prices& starting_prices() {
  static const Prices prices = [] {
    Prices p;
    std::vector<uint8_t> none;
    Coder(InputView(std::span<const uint8_t>()), none).price(p);
    return p;
  }();
  return prices;
}

// The coding stage: blocks go in in order, the prices after each block come out. Threaded, the
// coder works through the blocks on its own thread (and lives there, so that its tables are in
// that core's cache); otherwise each block is coded on arrival. With an output, the stream
// leaves in pieces as it is coded, from the coding thread.
//
// The parse submits block k only after block k - PRICE_LAG was coded, so at most PRICE_LAG
// blocks are in flight and SLOTS of each kind never overwrite one still in use.
class CodingStage {
 public:
  using Output = std::function<void(std::span<const uint8_t>)>;

  CodingStage(InputView input, std::vector<uint8_t>& out, const Output& output, bool threaded)
      : out_(out), output_(output) {
    after_[slot(-1)] = starting_prices();
    if (threaded) {
      worker_ = std::thread([this, input] { run(input); });
    } else {
      coder_.emplace(input, out);
    }
  }
  ~CodingStage() { finish(); }

  // Hands over the next block (number submitted_.get()): the items that cover the input from
  // start on (items is left empty).
  void submit(std::vector<Item>& items, size_t start) {
    const long block = submitted_.get();
    if (coder_) {
      coder_->code_block(items, start);
      hand_out(OUTPUT_PIECE);
      coder_->price(after_[slot(block)]);
      items.clear();
      submitted_.raise_to(block + 1);
      coded_.raise_to(block + 1);
      return;
    }
    std::swap(blocks_[slot(block)].items, items);
    blocks_[slot(block)].start = start;
    items.clear();
    submitted_.raise_to(block + 1);
  }

  // The prices of the code after block `after` was coded (the starting code's for -1 or less).
  void prices_after(long after, Prices& prices) {
    after = std::max(after, -1L);
    coded_.wait_for(after + 1);
    prices = after_[slot(after)];
  }

  // Codes every block submitted and completes the stream.
  void finish() {
    if (coder_) {
      coder_->finish();
      hand_out(1);
      coder_.reset();
    }
    if (worker_.joinable()) {
      submitted_.close();
      worker_.join();
    }
  }

 private:
  static constexpr long SLOTS = PRICE_LAG + 1;
  static size_t slot(long block) { return static_cast<size_t>((block + 1) % SLOTS); }

  // Passes the stream coded so far on to the output once it holds at least least bytes.
  void hand_out(size_t least) {
    if (!output_ || out_.size() < least) return;
    output_(out_);
    out_.clear();
  }

  void run(InputView input) {
    Coder coder(input, out_);
    for (long block = 0;; ++block) {
      // Closed once every block is submitted: the coder stops when it has coded them all.
      if (submitted_.wait_for(block + 1) <= block) break;
      const Block& b = blocks_[slot(block)];
      coder.code_block(b.items, b.start);
      hand_out(OUTPUT_PIECE);
      coder.price(after_[slot(block)]);
      coded_.raise_to(block + 1);
    }
    coder.finish();
    hand_out(1);
  }

  struct Block {
    std::vector<Item> items;
    size_t start = 0;
  };

  std::vector<uint8_t>& out_;
  const Output& output_;
  std::optional<Coder> coder_;  // unthreaded only
  Block blocks_[SLOTS];
  Prices after_[SLOTS];  // after_[slot(k)]: the prices after block k
  Progress submitted_;   // blocks submitted
  Progress coded_;       // blocks coded
  std::thread worker_;
};

// Finders that search side by side take segments of the input, each with a finder of its own
// that starts with the WINDOW positions before the segment; a finder that goes on from one
// segment to the next finds the same (MatchFinder::extend), so the segments and the threads
// change nothing in the stream. Inputs get segments of a third of their size up to
// LONGEST_SEGMENT, so that every finder gets work even from a small input.
size_t segment_size(size_t size) {
  if (size < THREADED_FROM) return std::max<size_t>(size, 1);
  return std::min(LONGEST_SEGMENT, (size + SEGMENT_SPLIT - 1) / SEGMENT_SPLIT);
}

size_t segment_count(size_t size) { return (size + segment_size(size) - 1) / segment_size(size); }

size_t segment_end(size_t size, size_t segment) {
  return std::min(size, (segment + 1) * segment_size(size));
}

MatchFinder segment_finder(InputView input, size_t segment) {
  const size_t begin = segment * segment_size(input.size());
  return MatchFinder(input, FINDER_DEPTH, begin, segment_end(input.size(), segment));
}

// One finder through the whole input, on the caller's thread.
class WholeSource : public MatchSource {
 public:
  explicit WholeSource(InputView input) : finder_(input, FINDER_DEPTH) {}
  void next_chunk(MatchChunk& chunk) override { finder_.find_chunk(CHUNK, chunk); }

 private:
  static constexpr size_t CHUNK = 4096;  // positions
  MatchFinder finder_;
};

// The segments on up to MOST_FINDERS threads (lanes), segment j on lane j % lanes. Each lane
// hands its segments over in chunks of CHUNK positions through a ring of its own, which holds
// a whole segment and more: the parse can start on a segment early, while the next lane is
// already a segment ahead. The parse swaps its used chunk in for each new one, and the finder
// fills it again. Each finder lives on its thread, so that its tables are in that core's cache.
class ParallelSource : public MatchSource {
 public:
  static constexpr size_t CHUNK = 4096;  // positions
  static constexpr long RING = LONGEST_SEGMENT / CHUNK + 2;  // chunks a lane holds

  ParallelSource(InputView input, int lanes) : size_(input.size()), lanes_(lanes) {
    assert(lanes >= 1 && lanes <= MOST_FINDERS);
    for (int t = 0; t < lanes_; ++t) {
      lane_[t].worker = std::thread([this, input, t] { run(input, t); });
    }
  }
  ~ParallelSource() override {
    for (int t = 0; t < lanes_; ++t) lane_[t].taken.close();  // the finders stop, done or not
    for (int t = 0; t < lanes_; ++t) lane_[t].worker.join();
  }

  void next_chunk(MatchChunk& chunk) override {
    Lane& lane = lane_[segment_ % static_cast<size_t>(lanes_)];
    const long next = lane.taken.get();
    lane.made.wait_for(next + 1);
    std::swap(chunk, lane.ring[next % RING]);
    lane.taken.raise_to(next + 1);
    left_in_segment_ -= chunk.positions();
    if (left_in_segment_ == 0) {
      ++segment_;
      const size_t begin = std::min(size_, segment_ * segment_size(size_));
      left_in_segment_ = std::min(segment_size(size_), size_ - begin);
    }
  }

 private:
  void run(InputView input, int thread) {
    Lane& lane = lane_[thread];
    MatchChunk local;  // filled here, so that the finder's writes stay off the shared lines
    long chunks = 0;
    std::optional<MatchFinder> finder;
    for (size_t segment = static_cast<size_t>(thread); segment < segment_count(size_);
         segment += static_cast<size_t>(lanes_)) {
      // A single lane has the segments one after another.
      if (finder && lanes_ == 1) {
        finder->extend(segment_end(size_, segment));
      } else {
        finder.emplace(segment_finder(input, segment));
      }
      while (!finder->done()) {
        finder->find_chunk(CHUNK, local);
        // The slot is free once the chunk RING before this one was taken.
        lane.taken.wait_for(chunks - RING + 1);
        if (lane.taken.closed()) return;
        std::swap(local, lane.ring[chunks % RING]);
        lane.made.raise_to(++chunks);
      }
    }
  }

  struct Lane {
    MatchChunk ring[RING];
    Progress made;   // chunks found
    Progress taken;  // chunks handed to the parse
    std::thread worker;
  };

  size_t size_;
  size_t segment_ = 0;  // the segment the parse takes chunks from
  size_t left_in_segment_ = segment_size(size_);
  int lanes_;
  Lane lane_[MOST_FINDERS];  // last: their threads start once everything they use exists
};

// The band a streamed input is read in (pack/encoder_input.h). Ahead of the parse: a lane runs
// at most RING chunks ahead of the first chunk the parse has not taken from it, which lies at
// most MOST_FINDERS - 1 segments ahead, and its finder's window reads ahead of that. Behind
// it: the coder codes up to PRICE_LAG blocks back (of up to 2048 + 59 bytes each, ParseOptions),
// and a finder starting a segment the parse has not reached reads its window before it.
constexpr size_t READ_AHEAD_MOST = (MOST_FINDERS - 1) * LONGEST_SEGMENT +
                                   ParallelSource::RING * ParallelSource::CHUNK +
                                   MatchFinder::READ_AHEAD;
constexpr size_t READ_BEHIND_MOST =
    (PRICE_LAG + 1) * static_cast<size_t>(ParseOptions{}.block + MatchFinder::LONGEST) +
    MatchFinder::WINDOW;
// What the parse keeps behind it when it releases a streamed input.
constexpr size_t RELEASE_MARGIN = 64 * 1024;
static_assert(READ_BEHIND_MOST <= RELEASE_MARGIN);
// Twice the room needed, so that reading never waits for the parse, which may be waiting for
// the finder that reads.
static_assert(2 * (READ_AHEAD_MOST + RELEASE_MARGIN) <= STREAMED_RING_BYTES);

}  // namespace

int cores_at_hand() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::vector<uint8_t> compress(InputView input, const EncoderOptions& options) {
  std::vector<uint8_t> out;
  if (input.empty()) return out;
  out.reserve(options.output ? OUTPUT_PIECE + 4096 : input.size() / 2 + 16);
  // The caller's thread parses. Finding is half the work and splits into segments, so the
  // finders get threads first, a little more than the cores: parse and coding wait for them
  // at times. From 4 cores, coding gets a thread too: on the 40 MiB file two finders beside
  // the parse took 0.92 of one finder's time on two cores, three 0.73 on three, six 0.85 of
  // three on 15.
  int threads = options.threads > 0 ? options.threads : cores_at_hand();
  if (!options.use_threads || input.size() < THREADED_FROM) threads = 1;
  const bool threaded_coder = threads >= 4;
  int finders = threads == 1 ? 0 : threaded_coder ? threads - 1 : threads;
  finders = std::min({finders, MOST_FINDERS, static_cast<int>(segment_count(input.size()))});
  {
    CodingStage coding(input, out, options.output, threaded_coder);
    std::unique_ptr<MatchSource> source;
    if (finders > 0) {
      source = std::make_unique<ParallelSource>(input, finders);
    } else {
      source = std::make_unique<WholeSource>(input);
    }
    Parser parser(input, *source);
    Prices prices;
    std::vector<Item> items;
    for (long block = 0; !parser.done(); ++block) {
      coding.prices_after(block - PRICE_LAG, prices);
      const size_t start = parser.consumed();
      parser.plan_block(prices, items);
      parser.accept_block(items);
      coding.submit(items, start);
      if (parser.consumed() > RELEASE_MARGIN) {
        input.release_below(parser.consumed() - RELEASE_MARGIN);
      }
      if (options.progress) options.progress(parser.consumed());
    }
    coding.finish();
  }
  return out;
}

}  // namespace jex
