// Decoder tests on hand-made streams. The stream writer below codes each item with the plain
// reference model (tests/support/reference_model.h), not with the decoder's own, so a fault in
// the fast model shows as a wrong decode.

#include "extract/decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/reference_model.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// Writes items as the decoder reads them: symbol codes of the adaptive model, each followed for
// a match by the position code. The last byte is padded with zero bits. It also follows the
// format's own reader (a bit or a byte at a time, taking a byte whenever it holds 8 bits or
// fewer) to know how many bytes that reader takes for the stream.
class StreamWriter {
 public:
  void literal(int byte) { put_symbol(byte); }
  void literals(const std::string& text) {
    for (char c : text) literal(static_cast<uint8_t>(c));
  }
  // A match of length bytes from p + 1 bytes back.
  void match(int length, int p) {
    put_symbol(length + 256 - MATCH_THRESHOLD - 1);
    const int u = p >> 6;
    put_bits(POSITION_TABLES.code[u], POSITION_TABLES.length_of[u]);
    put_bits(static_cast<uint32_t>(p & 0x3F), 6);
    // Read as one byte and then the code's remaining bits one by one.
    read_as_format_does(8);
    for (int i = 0; i < POSITION_TABLES.length_of[u] - 2; ++i) read_as_format_does(1);
  }
  void put_symbol(int symbol) {
    const SymbolCode code = model.code_of(symbol);
    put_bits(code.bits, code.length);
    for (int i = 0; i < code.length; ++i) read_as_format_does(1);
    model.update(symbol);
    ++symbols;
  }
  void read_as_format_does(int bits) {
    while (format_bits_held <= 8) {
      ++format_bytes_taken;
      format_bits_held += 8;
    }
    format_bits_held -= bits;
  }
  void put_bits(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      if (bit_count % 8 == 0) bytes.push_back(0);
      if ((bits >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bit_count % 8));
      ++bit_count;
    }
  }

  ReferenceModel model;
  std::vector<uint8_t> bytes;
  uint64_t bit_count = 0;
  int symbols = 0;
  int format_bits_held = 0;
  uint64_t format_bytes_taken = 0;
};

// One decoder for the run, an archive file and a fresh output file per entry, and a progress
// line ending in six spaces as extraction leaves it.
class decoder : public ::testing::Test {
 protected:

  struct Result {
    std::vector<uint8_t> data;
    uint32_t missing;
    std::string console;  // what the entry printed after the progress line
  };

  Result decode(const std::vector<uint8_t>& stream, uint32_t size,
                uint32_t missing_limit = UINT32_MAX) {
    host.add_file("C:\\DATA.JEX", stream);
    std::unique_ptr<Stream> archive = host.open_file("C:\\DATA.JEX", "rb");
    std::unique_ptr<Stream> output = host.open_file("C:\\FILE.TXT", "wb");
    host.print_text("Creating %-30s      ", "FILE.TXT");
    const size_t mark = host.output.size();
    Result result;
    result.missing = entry_decoder.decode_entry(host, *archive, *output, size,
                                                DecodeLimits{UINT32_MAX, missing_limit});
    EXPECT_EQ(0, output->close());
    result.data = host.file("C:\\FILE.TXT").data;
    result.console = host.output.substr(mark);
    host.print_text("\n");
    return result;
  }

  TestHost host;
  Decoder entry_decoder;
};

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The values the counter printed, from a console text of "\b\b\b\b%3d%" prints; -1 marks
// anything else.
std::vector<int> counter_prints(const std::string& console) {
  std::vector<int> values;
  for (size_t i = 0; i < console.size(); i += 8) {
    const std::string print = console.substr(i, 8);
    if (print.size() != 8 || print.compare(0, 4, "\b\b\b\b") != 0 || print[7] != '%') {
      values.push_back(-1);
      break;
    }
    values.push_back(std::stoi(print.substr(4, 3)));
  }
  return values;
}

std::vector<int> range(int from, int to) {
  std::vector<int> values;
  for (int v = from; v <= to; ++v) values.push_back(v);
  return values;
}

TEST_F(decoder, size_zero_reads_writes_and_prints_nothing) {
  const Result result = decode({0x12, 0x34, 0x56}, 0);
  EXPECT_EQ(0u, result.missing);
  EXPECT_TRUE(result.data.empty());
  EXPECT_EQ("", result.console);
  EXPECT_EQ(0u, host.bytes_read["C:\\DATA.JEX"]);
}

// Streams of a few items and what they decode to.
struct ItemCase {
  const char* name;
  void (*write)(StreamWriter&);
  uint32_t size;
  std::string expected;
};

const ItemCase ITEM_CASES[] = {
    {"first match with p = 0 copies spaces", [](StreamWriter& w) { w.match(5, 0); }, 5,
     "     "},
    {"a literal and a 60-byte p = 0 match give 61 copies",
     [](StreamWriter& w) {
       w.literal('x');
       w.match(60, 0);
     },
     61, std::string(61, 'x')},
    {"an overlapping match repeats the last p + 1 bytes",
     [](StreamWriter& w) {
       w.literals("abc");
       w.match(7, 2);
     },
     10, "abcabcabca"},
    {"a final match carrying count past size is written up to size",
     [](StreamWriter& w) {
       w.literals("12345678");
       w.match(5, 7);
     },
     10, "1234567812"},
    {"a match reaching back past the start copies spaces",
     [](StreamWriter& w) {
       w.literals("ab");
       w.match(4, 3);  // from two bytes before the first one
     },
     6, "ab  ab"},
    {"positions never written hold zeros in the first entry",
     [](StreamWriter& w) { w.match(3, 4095); }, 3, std::string(3, '\0')},
    {"every length and prefix code length",
     [](StreamWriter& w) {
       w.literals("0123456789");
       w.match(3, 9);       // code length 3
       w.match(10, 64);     // 4: 64 back lands on a space
       w.match(60, 300);    // 5
       w.match(30, 800);    // 6
       w.match(4, 2000);    // 7
       w.match(6, 3500);    // 8
     },
     10 + 3 + 10 + 60 + 30 + 4 + 6,
     "0123456789" "012" + std::string(10, ' ') + std::string(60, ' ') + std::string(30, ' ') +
         std::string(4, ' ') + std::string(6, ' ')},
};

TEST_F(decoder, items_decode_as_written) {
  for (const ItemCase& c : ITEM_CASES) {
    SCOPED_TRACE(c.name);
    Decoder fresh;  // each case as the run's first compressed entry
    StreamWriter w;
    c.write(w);
    host.add_file("C:\\DATA.JEX", w.bytes);
    std::unique_ptr<Stream> archive = host.open_file("C:\\DATA.JEX", "rb");
    std::unique_ptr<Stream> output = host.open_file("C:\\FILE.TXT", "wb");
    EXPECT_LE(fresh.decode_entry(host, *archive, *output, c.size), 2u);
    ASSERT_EQ(0, output->close());
    EXPECT_EQ(bytes_of(c.expected), host.file("C:\\FILE.TXT").data);
  }
}

TEST_F(decoder, ring_wraps_and_keeps_its_tail_for_the_next_entry) {
  // Byte i of an entry goes to ring position (4036 + i) % 4096. After 5020 bytes, positions
  // 4036..4095 hold bytes 4096..4155, written after the wrap.
  std::string first;
  for (int i = 0; i < 5000; ++i) first += static_cast<char>('A' + (i * 7 + i / 26) % 26);
  StreamWriter w1;
  w1.literals(first);
  w1.match(20, 4095);  // 4096 back: the 20 bytes from 4096 before the match
  // The entry's size ends inside that last match: the file stops at its size, while the ring
  // takes the whole match, as the next entry may rely on.
  const Result one = decode(w1.bytes, 5010);
  std::string expected = first + first.substr(5000 - 4096, 20);
  EXPECT_EQ(bytes_of(expected.substr(0, 5010)), one.data);
  EXPECT_EQ(10u, entry_decoder.last_overrun());

  // The next entry finds positions 0..4035 spaces again and 4036..4095 as the first left them.
  StreamWriter w2;
  w2.match(60, 4095);  // from position 4036 on, before this entry has written any of it
  const Result two = decode(w2.bytes, 60);
  EXPECT_EQ(bytes_of(expected.substr(4096, 60)), two.data);
}

TEST_F(decoder, first_rebuild_falls_after_32768_minus_314_symbols) {
  // The model starts at root frequency 314 and each symbol adds one, so the update of symbol
  // number 32768 - 314 + 1 finds the root at 32768 and rebuilds first; the symbols after it are
  // coded with the rebuilt tree. A decoder that rebuilt one symbol early or late, or never,
  // would read the codes that follow with the wrong tree.
  StreamWriter w;
  std::mt19937 random(3);
  std::geometric_distribution<int> skewed(0.05);
  std::vector<uint8_t> expected;
  const int before = static_cast<int>(MAX_FREQUENCY) - SYMBOL_COUNT;
  for (int i = 0; i < before; ++i) {
    const int byte = std::min(skewed(random), 255);
    w.literal(byte);
    expected.push_back(static_cast<uint8_t>(byte));
  }
  ASSERT_EQ(MAX_FREQUENCY, w.model.node_freq[ROOT_NODE]);
  // The codes of the next symbols differ between the tree as it stands and the rebuilt one.
  ReferenceModel rebuilt = w.model;
  rebuilt.rebuild();
  int differing = 0;
  for (int s = 0; s < 256; ++s) {
    const SymbolCode now = w.model.code_of(s);
    const SymbolCode then = rebuilt.code_of(s);
    differing += now.bits != then.bits || now.length != then.length;
  }
  ASSERT_GT(differing, 100);
  for (int i = 0; i < 2000; ++i) {
    const int byte = (i * 37) % 256;
    w.literal(byte);
    expected.push_back(static_cast<uint8_t>(byte));
  }
  const Result result = decode(w.bytes, static_cast<uint32_t>(expected.size()));
  EXPECT_EQ(expected, result.data);
}

struct CounterCase {
  const char* name;
  void (*write)(StreamWriter&);
  uint32_t size;
  std::vector<int> prints;
};

const CounterCase COUNTER_CASES[] = {
    {"size 1 prints once, 100", [](StreamWriter& w) { w.literal('a'); }, 1, {100}},
    {"a literal and a 60-byte match print 1 and 100",
     [](StreamWriter& w) {
       w.literal('a');
       w.match(60, 0);
     },
     61, {1, 100}},
    {"200 literals: 0, then one step per two bytes",
     [](StreamWriter& w) {
       for (int i = 0; i < 200; ++i) w.literal(i);
     },
     200, range(0, 100)},
    {"a final match past size ends at 100",
     [](StreamWriter& w) {
       w.literals("abcdefgh");
       w.match(60, 0);
     },
     10, {10, 20, 30, 40, 50, 60, 70, 80, 100}},
};

TEST_F(decoder, counter_prints_after_items) {
  for (const CounterCase& c : COUNTER_CASES) {
    SCOPED_TRACE(c.name);
    StreamWriter w;
    c.write(w);
    const Result result = decode(w.bytes, c.size);
    EXPECT_EQ(c.prints, counter_prints(result.console));
  }
  // The counter overwrites the last four of the progress line's six spaces.
  EXPECT_EQ("Creating FILE.TXT" + std::string(22 + 2, ' ') + "100%", host.screen_lines()[0]);
}

TEST_F(decoder, counter_catches_up_one_step_per_item) {
  // A 60-byte match lifts a 200-byte entry to 30% at once; the counter has shown nothing yet,
  // so it shows 30 and then steps once after each following literal, with the percentage as
  // it stands, until its own count has caught up; then it prints every second literal.
  StreamWriter w;
  w.match(60, 0);
  for (int i = 0; i < 140; ++i) w.literal('z');
  const std::vector<int> prints = counter_prints(decode(w.bytes, 200).console);
  ASSERT_EQ(101u, prints.size());
  const std::vector<int> first = {30, 30, 31, 31, 32, 32};
  EXPECT_EQ(first, std::vector<int>(prints.begin(), prints.begin() + 6));
  EXPECT_EQ(60, prints[60]);   // after literal 60: 120 bytes, caught up
  EXPECT_EQ(61, prints[61]);   // after literal 62
  EXPECT_EQ(100, prints[100]);
}

TEST_F(decoder, stream_cut_short_decodes_zero_bits) {
  StreamWriter w;
  for (int i = 0; i < 3000; ++i) w.literal((i * i) % 251);
  std::vector<uint8_t> cut(w.bytes.begin(), w.bytes.begin() + 1000);
  const Result short_result = decode(cut, 3000);
  EXPECT_GT(short_result.missing, 2u);
  // Zero bits decode to whatever symbols the tree has there, matches included.
  EXPECT_GE(short_result.data.size(), 3000u);
  EXPECT_LT(short_result.data.size(), 3000u + MAX_MATCH);
  // The same stream with the missing bytes present as zeros decodes alike.
  std::vector<uint8_t> padded = cut;
  padded.resize(cut.size() + short_result.missing, 0);
  const Result padded_result = decode(padded, 3000);
  EXPECT_EQ(short_result.data, padded_result.data);
  EXPECT_LE(padded_result.missing, 2u);
  // Up to the cut it is the real data.
  const Result whole = decode(w.bytes, 3000);
  EXPECT_LE(whole.missing, 2u);
  EXPECT_TRUE(std::equal(whole.data.begin(), whole.data.begin() + 500, short_result.data.begin()));

  // With a limit, decoding stops at the first item after more bytes than that went missing.
  const Result limited = decode(cut, 3000, 2);
  EXPECT_EQ(3u, limited.missing);
  EXPECT_LT(limited.data.size(), 3000u);
  EXPECT_GT(limited.data.size(), 500u);
  EXPECT_TRUE(std::equal(limited.data.begin(), limited.data.end(), short_result.data.begin()));
  // A whole stream never reaches the limit of the readers' slack.
  EXPECT_EQ(whole.data, decode(w.bytes, 3000, 2).data);
}

TEST_F(decoder, missing_bytes_counted_as_the_format_reader_takes_them) {
  // The reader holds more bits than the format's reader, but reports the bytes past the end
  // that the format's reader would have asked for: the stream's last byte plus up to two.
  for (int ending = 0; ending < 3; ++ending) {
    StreamWriter w;
    for (int i = 0; i < 50; ++i) w.literal(i % 7);
    if (ending >= 1) w.match(10, 3);
    if (ending == 2) w.match(3, 4000);  // ends on an 8-bit position code
    SCOPED_TRACE(ending);
    for (size_t extra = 0; extra < 4; ++extra) {
      std::vector<uint8_t> stream = w.bytes;
      stream.resize(stream.size() + extra, 0);
      const uint64_t expected =
          w.format_bytes_taken > stream.size() ? w.format_bytes_taken - stream.size() : 0;
      const uint32_t size = 50 + (ending >= 1 ? 10 : 0) + (ending == 2 ? 3 : 0);
      EXPECT_EQ(expected, decode(stream, size).missing) << "extra " << extra;
    }
  }
}

TEST_F(decoder, failed_write_is_fatal) {
  StreamWriter w;
  for (int i = 0; i < 3000; ++i) w.literal(i % 256);
  host.add_file("C:\\DATA.JEX", w.bytes);
  std::unique_ptr<Stream> archive = host.open_file("C:\\DATA.JEX", "rb");
  std::unique_ptr<Stream> output = host.open_file("C:\\FILE.TXT", "wb");
  host.print_text("Creating %-30s      ", "FILE.TXT");
  host.disk_bytes_left = 1000;  // the second 512-byte buffer does not fit
  int status = -1;
  try {
    entry_decoder.decode_entry(host, *archive, *output, 3000);
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(1, status);
  const std::string tail = "\nError writing output file - disk full?\n";
  ASSERT_GE(host.output.size(), tail.size());
  EXPECT_EQ(tail, host.output.substr(host.output.size() - tail.size()));
  // It stopped at byte 1025, the one that found the second buffer unwritable (the counter
  // showed 34% of 3000), and the file holds what fitted.
  EXPECT_NE(std::string::npos, host.output.find(" 34%\n"));
  const std::vector<uint8_t>& data = host.file("C:\\FILE.TXT").data;
  ASSERT_EQ(1000u, data.size());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(i % 256, data[i]);
}

TEST_F(decoder, random_bytes_decode_without_fault) {
  // Any bytes are some stream: the decoder produces size bytes (a last match up to 59 more),
  // stays inside its tables and ends.
  std::mt19937 random(20240601);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> stream(random() % 3000);
    for (uint8_t& b : stream) b = static_cast<uint8_t>(random());
    const uint32_t size = random() % 20000;
    const Result result = decode(stream, size);
    ASSERT_GE(result.data.size(), size);
    ASSERT_LT(result.data.size(), size + MAX_MATCH);
  }
}

}  // namespace
}  // namespace jex
