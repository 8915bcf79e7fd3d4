// Extraction and removal of single entries against the test host: the progress line and its
// counter, buffers, stamps, the run step, and what survives when writing fails.

#include "extract/extract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/decoder.h"
#include "extract/stored_prefetch.h"
#include "tests/support/archive_builder.h"
#include "tests/support/literal_stream.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

const FileStamp OLD_STAMP{dos_time(8, 0, 0), dos_date(1990, 1, 2)};
const FileStamp ENTRY_STAMP{dos_time(10, 30, 0), dos_date(1992, 6, 15)};

// A test host with a fault that the plain one can't express: a heap that grants only the first
// 512 bytes every open stream gets.
class FaultyHost : public TestHost {
 public:
  bool only_open_buffers = false;

  std::unique_ptr<uint8_t[]> allocate_buffer(size_t size) override {
    if (only_open_buffers && !opening_) return nullptr;
    opening_ = false;
    return TestHost::allocate_buffer(size);
  }

 protected:
  std::unique_ptr<FileHandle> open_handle(const std::string& path, OpenMode mode) override {
    opening_ = true;
    return TestHost::open_handle(path, mode);
  }

 private:
  bool opening_ = false;
};

// One extraction setting: the archive on C:, the target E:\DEMO\ and the run's values.
struct Extraction {
  FaultyHost host;
  std::vector<uint8_t> archive_bytes;
  std::unique_ptr<Stream> archive;
  std::string target_path = "E:\\DEMO\\";
  std::string target_dir = "E:\\DEMO";
  int output_buffer_size = 32767;
  Decoder decoder;
  std::unique_ptr<ExtractContext> context;

  Extraction() { host.add_dir("E:\\DEMO"); }

  // Appends data to the archive and returns an entry whose data_offset points at them.
  PlanEntry add_entry(const char* name, const std::string& data, uint8_t flags = 0) {
    PlanEntry entry;
    std::strncpy(entry.header.name, name, ENTRY_NAME_SIZE - 1);
    entry.header.stored_size = static_cast<uint32_t>(data.size());
    entry.header.original_size = static_cast<uint32_t>(data.size());
    entry.header.file_time = ENTRY_STAMP.time;
    entry.header.file_date = ENTRY_STAMP.date;
    entry.header.flags = flags;
    entry.data_offset = static_cast<uint32_t>(archive_bytes.size());
    archive_bytes.insert(archive_bytes.end(), data.begin(), data.end());
    return entry;
  }

  ExtractContext& open() {
    if (!context) {
      host.add_file("C:\\SETUP.JEX", archive_bytes);
      archive = host.open_file("C:\\SETUP.JEX", "rb");
      context.reset(new ExtractContext{host, *archive, target_path, target_dir, 4,
                                       output_buffer_size, decoder});
    }
    return *context;
  }

  void extract(const PlanEntry& entry) { extract_entry(open(), entry); }

  // Runs an extraction that must end the program; returns its status.
  int extract_fatally(const PlanEntry& entry) {
    try {
      extract(entry);
    } catch (const ProgramExit& exit) {
      return exit.status;
    }
    ADD_FAILURE() << "the extraction returned";
    return -1;
  }

  // Files in the target directory, to show that no temporary file stayed behind.
  std::vector<std::string> target_files() const {
    std::vector<std::string> names;
    for (const auto& [key, file] : host.files) {
      if (key.rfind("E:\\DEMO\\", 0) == 0) names.push_back(key.substr(8));
    }
    return names;
  }
};

std::string literal_text_stream(const std::string& text) {
  const std::vector<uint8_t> bytes = literal_stream(text);
  return std::string(bytes.begin(), bytes.end());
}

std::string progress_start(const char* name) {
  return "Creating " + std::string(name) + std::string(30 - std::strlen(name), ' ') + "      ";
}

// The counter values printed after the progress line, in order.
std::vector<std::string> counter_prints(const std::string& output, const std::string& start) {
  std::vector<std::string> shown;
  size_t at = output.find(start);
  if (at == std::string::npos) return shown;
  at += start.size();
  while (output.compare(at, 4, "\b\b\b\b") == 0) {
    const size_t end = output.find('%', at + 4);
    shown.push_back(output.substr(at + 4, end - at - 4));
    at = end + 1;
  }
  return shown;
}

std::vector<std::string> counting(int from, int to) {
  std::vector<std::string> values;
  for (int v = from; v <= to; ++v) {
    std::string text = std::to_string(v);
    values.push_back(std::string(3 - text.size(), ' ') + text);
  }
  return values;
}

TEST(extract, stored_entry_is_written_stamped_with_its_counter) {
  struct CounterCase {
    size_t size;
    std::vector<std::string> shown;
  };
  const CounterCase cases[] = {
      {0, {}},
      {1, {"100"}},
      {3, {" 33", " 66", "100"}},  // every byte prints: the shown value only counts prints
      {200, counting(0, 100)},     // 0 after the first byte, one more every two bytes
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.size);
    Extraction x;
    std::string data;
    for (size_t i = 0; i < c.size; ++i) data += static_cast<char>('a' + i % 26);
    const PlanEntry entry = x.add_entry("README.TXT", data);
    x.extract(entry);
    const std::string start = progress_start("README.TXT");
    EXPECT_EQ(c.shown, counter_prints(x.host.output, start));
    EXPECT_EQ('\n', x.host.output.back());
    EXPECT_EQ(0u, x.host.output.find(start));
    EXPECT_EQ(data, x.host.file_text("E:\\DEMO\\README.TXT"));
    EXPECT_EQ(ENTRY_STAMP.time, x.host.file("E:\\DEMO\\README.TXT").stamp.time);
    EXPECT_EQ(ENTRY_STAMP.date, x.host.file("E:\\DEMO\\README.TXT").stamp.date);
    EXPECT_EQ(0, x.context->failures);
    EXPECT_TRUE(x.host.temporaries().empty());
  }
}

TEST(extract, screen_shows_the_counter_in_the_last_four_columns) {
  Extraction x;
  x.extract(x.add_entry("A.TXT", std::string(50, 'x')));
  EXPECT_EQ("Creating A.TXT" + std::string(27, ' ') + "100%\n", x.host.screen());
}

TEST(extract, replacing_keeps_no_temporary_and_leaves_other_files_alone) {
  Extraction x;
  x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
  x.host.add_file("E:\\DEMO\\JEX0.TMP", "the user's own file");  // in the way of the first name
  x.extract(x.add_entry("README.TXT", "new"));
  EXPECT_EQ("new", x.host.file_text("E:\\DEMO\\README.TXT"));
  EXPECT_EQ(ENTRY_STAMP.date, x.host.file("E:\\DEMO\\README.TXT").stamp.date);
  EXPECT_EQ("the user's own file", x.host.file_text("E:\\DEMO\\JEX0.TMP"));
  EXPECT_EQ((std::vector<std::string>{"JEX0.TMP", "README.TXT"}), x.target_files());
  EXPECT_TRUE(x.host.temporaries().empty());
}

TEST(extract, output_buffer_halves_once_for_the_run) {
  struct BufferCase {
    size_t heap_limit;
    bool only_open_buffers;
    const char* first_message;
    int size_after;
  };
  const BufferCase cases[] = {
      {SIZE_MAX, false, "", 32767},
      {16384, false, "Unable to allocate 32K output buffer - using 16K output buffer\n", 16384},
      {512, false, "Unable to allocate 32K output buffer - using 0K output buffer\n", 512},
      // Not even 512 bytes: the message all the same, then files are written unbuffered.
      {SIZE_MAX, true, "Unable to allocate 32K output buffer - using 0K output buffer\n", 512},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.first_message);
    Extraction x;
    const PlanEntry first = x.add_entry("ONE.TXT", std::string(1000, '1'));
    const PlanEntry second = x.add_entry("TWO.TXT", std::string(700, '2'));
    x.open();
    x.host.heap_limit = c.heap_limit;
    x.host.only_open_buffers = c.only_open_buffers;
    x.extract(first);
    EXPECT_EQ(std::string(c.first_message) + progress_start("ONE.TXT"),
              x.host.output.substr(0, std::strlen(c.first_message) + 45));
    x.host.output.clear();
    x.extract(second);
    EXPECT_EQ(progress_start("TWO.TXT"), x.host.output.substr(0, 45));  // no second message
    EXPECT_EQ(c.size_after, x.output_buffer_size);
    EXPECT_EQ(std::string(1000, '1'), x.host.file_text("E:\\DEMO\\ONE.TXT"));
    EXPECT_EQ(std::string(700, '2'), x.host.file_text("E:\\DEMO\\TWO.TXT"));
  }
}

TEST(extract, refused_outputs_print_only_the_open_message) {
  struct RefusalCase {
    const char* what;
    std::string target_path;
    const char* name;
    bool read_only_existing;
  };
  const std::string long_dir = "E:\\" + std::string(65, 'D') + "\\";  // 69 characters
  const RefusalCase cases[] = {
      {"read-only existing file", "E:\\DEMO\\", "README.TXT", true},
      {"path over 80 characters", long_dir, "LONGNAME.TXT", false},
      {"name with a path in it", "E:\\DEMO\\", "..\\AUTOEXEC", false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    Extraction x;
    x.target_path = c.target_path;
    x.host.add_dir(c.target_path);
    if (c.read_only_existing) {
      x.host.add_file(c.target_path + c.name, "protected", OLD_STAMP);
      x.host.files[x.host.key(c.target_path + c.name)].read_only = true;
    }
    x.extract(x.add_entry(c.name, "data"));
    EXPECT_EQ("Error opening output file " + c.target_path + c.name + "\n", x.host.output);
    EXPECT_EQ(1, x.context->failures);
    if (c.read_only_existing) {
      EXPECT_EQ("protected", x.host.file_text(c.target_path + c.name));
      EXPECT_EQ(OLD_STAMP.date, x.host.file(c.target_path + c.name).stamp.date);
    } else {
      EXPECT_FALSE(x.host.has_file(c.target_path + c.name));
    }
    EXPECT_FALSE(x.host.has_file("E:\\AUTOEXEC"));
  }
}

// A full disk while an existing file is replaced: the run ends with status 1 after the disk-full
// message, and the old file is still there, as it was, with no temporary file beside it.
TEST(extract, full_disk_while_replacing_keeps_the_old_file) {
  struct DiskCase {
    const char* what;
    size_t heap_limit;  // a 512-byte buffer fills during the copy; a large one only at close
  };
  const DiskCase cases[] = {{"fails during the copy", 512}, {"fails at close", SIZE_MAX}};
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    Extraction x;
    x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
    const PlanEntry entry = x.add_entry("README.TXT", std::string(3000, 'n'));
    x.open();
    x.host.heap_limit = c.heap_limit;
    x.host.disk_bytes_left = 100;
    EXPECT_EQ(1, x.extract_fatally(entry));
    EXPECT_NE(std::string::npos, x.host.output.find("\nError writing output file - disk full?\n"));
    EXPECT_EQ("old contents", x.host.file_text("E:\\DEMO\\README.TXT"));
    EXPECT_EQ(OLD_STAMP.date, x.host.file("E:\\DEMO\\README.TXT").stamp.date);
    EXPECT_EQ(std::vector<std::string>{"README.TXT"}, x.target_files());
  }
}

TEST(extract, full_disk_on_a_new_file_leaves_nothing) {
  Extraction x;
  const PlanEntry entry = x.add_entry("NEW.TXT", std::string(3000, 'n'));
  x.host.disk_bytes_left = 100;
  EXPECT_EQ(1, x.extract_fatally(entry));
  EXPECT_TRUE(x.target_files().empty());
}

// The archive ends inside the entry's data: reported, nothing installed, the run goes on.
TEST(extract, stored_data_that_end_early_install_nothing) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing" : "new file");
    Extraction x;
    if (existing) x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
    PlanEntry entry = x.add_entry("README.TXT", "only part");
    entry.header.original_size = 500;
    x.extract(entry);
    EXPECT_EQ(progress_start("README.TXT"),
              x.host.output.substr(0, progress_start("README.TXT").size()));
    EXPECT_NE(std::string::npos,
              x.host.output.find("\nEntry README.TXT is damaged: its data end early\n"));
    EXPECT_EQ(1, x.context->failures);
    EXPECT_TRUE(x.host.temporaries().empty());
    if (existing) {
      EXPECT_EQ("old contents", x.host.file_text("E:\\DEMO\\README.TXT"));
      EXPECT_EQ(std::vector<std::string>{"README.TXT"}, x.target_files());
    } else {
      EXPECT_TRUE(x.target_files().empty());
    }
  }
}

// The stored copy one byte at a time, get_byte, put_byte and the counter after every byte: what
// copy_stored, which moves the bytes between two prints as one block, must be indistinguishable
// from.
bool copy_byte_by_byte(ExtractContext& context, Stream& output, uint32_t size, EntryDigest*,
                       StoredPrefetch*) {
  Host& host = context.host;
  int shown = -1;
  for (uint32_t count = 0; count < size;) {
    const int byte = context.archive.get_byte();
    if (byte < 0) return false;
    if (output.put_byte(byte) < 0) {
      host.print_text("\nError writing output file - disk full?\n");
      host.exit_program(1);
    }
    ++count;
    const int percent = static_cast<int>(std::min<uint64_t>(100, uint64_t{count} * 100 / size));
    if (percent > shown) {
      host.move_cursor(host.cursor_column() - 4, host.cursor_row());
      host.print_text("%3d%%", percent);
      ++shown;
    }
  }
  return true;
}

TEST(extract, stored_copy_is_a_byte_by_byte_copy) {
  struct Outcome {
    int result;  // 1 copied, 0 the archive ended first, otherwise the exit status
    std::string console;
    std::string file;
    std::optional<Digest> digest;  // of the bytes copied, when asked for
    bool operator==(const Outcome&) const = default;
  };
  using Copy = bool (*)(ExtractContext&, Stream&, uint32_t, EntryDigest*, StoredPrefetch*);
  auto run = [](Copy copy, uint32_t size, size_t data_size, int buffer, int64_t disk,
                bool by_system, bool hashed, int helpers = -1) {
    Extraction x;
    x.host.copy_between_files = by_system;  // the bytes copied by the system, not read
    std::string data;
    for (size_t i = 0; i < data_size; ++i) data += static_cast<char>(i * 7 % 251);
    const PlanEntry entry = x.add_entry("DATA.BIN", data);
    ExtractContext& context = x.open();
    std::unique_ptr<Stream> output = x.host.open_file("E:\\DEMO\\OUT.BIN", "wb");
    if (buffer == 0) x.host.heap_limit = 0;  // no buffer to be had: written unbuffered
    output->set_buffer(buffer == 0 ? 512 : buffer);
    x.host.disk_bytes_left = disk;
    x.archive->seek(entry.data_offset);
    x.host.print_text("Creating DATA.BIN      ");
    Outcome outcome;
    EntryDigest digest(EntryHash::SHA256_PIECES);
    // helpers >= 0: the bytes are read ahead and hashed by pieces, on that many helpers.
    std::optional<StoredPrefetch> prefetch;
    if (helpers >= 0) {
      const StoredSpan span{entry.data_offset, size};
      prefetch.emplace(x.host, x.archive->duplicate_handle(), std::vector<StoredSpan>{span},
                       helpers);
      EXPECT_TRUE(prefetch->start_entry(span));
    }
    try {
      outcome.result = copy(context, *output, size, hashed ? &digest : nullptr,
                            prefetch ? &*prefetch : nullptr)
                           ? 1
                           : 0;
      output->close();
      if (hashed) outcome.digest = digest.finish();
    } catch (const ProgramExit& exit) {
      outcome.result = 100 + exit.status;
    }
    outcome.console = x.host.output;
    outcome.file = x.host.file_text("E:\\DEMO\\OUT.BIN");
    return outcome;
  };
  for (uint32_t size : {1u, 2u, 3u, 99u, 100u, 101u, 257u, 1000u, 33000u, 70001u}) {
    for (int buffer : {32767, 4096, 512, 0}) {
      // 32767 and 65535: the disk fills just where a copy may run ahead of the buffer's end.
      for (int64_t disk : {int64_t{-1}, int64_t{700}, int64_t{32767}, int64_t{40000},
                           int64_t{65535}}) {
        for (size_t data_size : {size_t{size}, size_t{size / 2}, size_t{1}, size_t{0}}) {
          // The system may copy the bytes, unless a digest must see them; or they are read
          // ahead, by the main thread alone or by helpers too.
          for (int way = 0; way < 5; ++way) {
            const bool by_system = way > 0;
            const bool hashed = way >= 2;
            const int helpers = way - 3;
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(data_size) +
                         " in the archive, buffer " + std::to_string(buffer) + ", disk " +
                         std::to_string(disk) + (by_system ? ", copied by the system" : "") +
                         (hashed ? ", hashed" : "") +
                         (helpers >= 0 ? ", read ahead by " + std::to_string(helpers) : ""));
            const Outcome expected =
                run(copy_byte_by_byte, size, data_size, buffer, disk, by_system, false);
            const Outcome got =
                run(copy_stored, size, data_size, buffer, disk, by_system, hashed, helpers);
            EXPECT_EQ(expected.result, got.result);
            EXPECT_EQ(expected.console, got.console);
            EXPECT_EQ(expected.file, got.file);
            if (hashed && got.result == 1) {
              // Every byte copied, whether or not the disk then took it.
              std::string copied;
              for (uint32_t i = 0; i < size; ++i) copied += static_cast<char>(i * 7 % 251);
              EXPECT_EQ(entry_digest_of(EntryHash::SHA256_PIECES,
                                        reinterpret_cast<const uint8_t*>(copied.data()), size),
                        got.digest);
            }
          }
        }
      }
    }
  }
}

// A staged file's line is printed after it was written: its counter must show just what the
// copy shows for a sound entry of its size.
TEST(extract, a_staged_files_counter_is_the_copys) {
  for (uint32_t size : {1u, 2u, 3u, 7u, 99u, 100u, 101u, 257u, 70001u}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    Extraction x;
    const PlanEntry entry = x.add_entry("DATA.BIN", std::string(size, 'd'));
    ExtractContext& context = x.open();
    std::unique_ptr<Stream> output = x.host.open_file("E:\\DEMO\\OUT.BIN", "wb");
    x.archive->seek(entry.data_offset);
    x.host.print_text("Creating DATA.BIN      ");
    ASSERT_TRUE(copy_byte_by_byte(context, *output, size, nullptr, nullptr));
    const std::string copied = x.host.output;
    x.host.output.clear();
    x.host.print_text("Creating DATA.BIN      ");
    print_stored_counter(x.host, size);
    EXPECT_EQ(copied, x.host.output);
  }
}

// Space is set aside only for what the archive's own bytes can produce: a stored entry's size
// when its data hold it, a compressed entry's size when its stream could decode to that much,
// never a size claimed beyond (an archive of a few bytes could claim gigabytes).
TEST(extract, reservations_are_bounded_by_the_archive) {
  Extraction x;  // every entry is added before the first extraction opens the archive
  const std::string text(300000, 's');
  const PlanEntry stored = x.add_entry("STORED.DAT", text);
  PlanEntry short_stored = x.add_entry("SHORT.DAT", "abc");
  short_stored.header.original_size = 1u << 30;  // longer than its data: refused as damaged
  const std::string stream = literal_text_stream("tiny");
  PlanEntry claims = x.add_entry("CLAIMS.DAT", stream, FLAG_COMPRESSED);
  claims.header.original_size = static_cast<uint32_t>(stream.size() * 48 + 1);
  PlanEntry packed = x.add_entry("PACKED.DAT", stream, FLAG_COMPRESSED);  // last: look-ahead
  packed.header.original_size = 4;
  for (const PlanEntry& entry : {stored, short_stored, claims, packed}) x.extract(entry);
  EXPECT_EQ((std::vector<uint64_t>{text.size(), 4}), x.host.reservations);
  EXPECT_EQ(text, x.host.file_text("E:\\DEMO\\STORED.DAT"));
  EXPECT_EQ("tiny", x.host.file_text("E:\\DEMO\\PACKED.DAT"));
}

TEST(extract, compressed_entry_is_decoded_from_its_offset) {
  Extraction x;
  x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
  x.add_entry("FIRST.TXT", "data of another entry");
  PlanEntry entry = x.add_entry("README.TXT", literal_text_stream("hello, world"),
                                FLAG_COMPRESSED);  // last in the archive: the readers look past it
  entry.header.original_size = 12;
  x.extract(entry);
  EXPECT_EQ("hello, world", x.host.file_text("E:\\DEMO\\README.TXT"));
  EXPECT_EQ(ENTRY_STAMP.date, x.host.file("E:\\DEMO\\README.TXT").stamp.date);
  EXPECT_EQ("Creating README.TXT" + std::string(22, ' ') + "100%\n", x.host.screen());
  EXPECT_EQ(std::vector<std::string>{"README.TXT"}, x.target_files());
  EXPECT_EQ(0, x.context->failures);
}

// A compressed stream cut short reads past the end of the archive: more than the two bytes the
// bit readers may look ahead means the entry's data are missing.
TEST(extract, compressed_data_that_end_early_install_nothing) {
  Extraction x;
  x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
  PlanEntry entry = x.add_entry(
      "README.TXT", literal_text_stream(std::string(100, 'z')).substr(0, 20), FLAG_COMPRESSED);
  entry.header.original_size = 100;
  x.extract(entry);
  EXPECT_NE(std::string::npos,
            x.host.output.find("\nEntry README.TXT is damaged: its data end early\n"));
  EXPECT_EQ("old contents", x.host.file_text("E:\\DEMO\\README.TXT"));
  EXPECT_EQ(std::vector<std::string>{"README.TXT"}, x.target_files());
  EXPECT_EQ(1, x.context->failures);
}

// A stream of a few bytes that claims nearly 2 GB: decoding stops where the archive ends, long
// before the zeros it would decode past it could fill the disk (which holds 64 KB here).
TEST(extract, stream_far_shorter_than_its_size_stops_at_the_end_of_the_archive) {
  Extraction x;
  x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
  PlanEntry entry = x.add_entry("README.TXT", literal_text_stream("tiny"), FLAG_COMPRESSED);
  entry.header.original_size = 0x7FFFFFFF;
  x.open();
  x.host.disk_bytes_left = 65536;
  x.extract(entry);
  EXPECT_NE(std::string::npos,
            x.host.output.find("\nEntry README.TXT is damaged: its data end early\n"));
  EXPECT_EQ(std::string::npos, x.host.output.find("disk full"));
  EXPECT_GT(x.host.disk_bytes_left, 65536 - 4096);
  EXPECT_EQ("old contents", x.host.file_text("E:\\DEMO\\README.TXT"));
  EXPECT_EQ(std::vector<std::string>{"README.TXT"}, x.target_files());
  EXPECT_EQ(1, x.context->failures);
}

// An entry's file is made of its own data alone. A stream whose codes run on past its stored
// size, here into the next entry's data, is damaged and its decoding stops where its data end; a
// stored entry longer than its data would copy the next entry's.
TEST(extract, data_beyond_an_entrys_own_bytes_are_never_used) {
  const std::string next_data(100000, '\xA5');  // decodes to plenty, were it read as a stream
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "compressed" : "stored");
    Extraction x;
    x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
    PlanEntry entry = compressed ? x.add_entry("README.TXT", literal_text_stream("head"),
                                               FLAG_COMPRESSED)
                                 : x.add_entry("README.TXT", "head");
    entry.header.original_size = 50000;
    x.add_entry("NEXT.DAT", next_data);
    x.open();
    x.host.disk_bytes_left = 4096;  // far less than the next entry's data would decode to
    x.extract(entry);
    EXPECT_NE(std::string::npos,
              x.host.output.find("\nEntry README.TXT is damaged: its data end early\n"));
    EXPECT_EQ(std::string::npos, x.host.output.find("disk full"));
    EXPECT_EQ("old contents", x.host.file_text("E:\\DEMO\\README.TXT"));
    EXPECT_EQ(std::vector<std::string>{"README.TXT"}, x.target_files());
    EXPECT_EQ(1, x.context->failures);
  }
}

TEST(extract, full_disk_while_decoding_keeps_the_old_file) {
  Extraction x;
  x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
  PlanEntry entry =
      x.add_entry("README.TXT", literal_text_stream(std::string(3000, 'q')), FLAG_COMPRESSED);
  entry.header.original_size = 3000;
  x.open();
  x.host.heap_limit = 512;
  x.host.disk_bytes_left = 100;
  EXPECT_EQ(1, x.extract_fatally(entry));
  EXPECT_NE(std::string::npos, x.host.output.find("\nError writing output file - disk full?\n"));
  EXPECT_EQ("old contents", x.host.file_text("E:\\DEMO\\README.TXT"));
  EXPECT_EQ(std::vector<std::string>{"README.TXT"}, x.target_files());
}

TEST(extract, failed_seek_is_fatal_and_leaves_no_file) {
  Extraction x;
  const PlanEntry entry = x.add_entry("README.TXT", "data");
  x.open();
  x.host.fail_seek = true;
  EXPECT_EQ(1, x.extract_fatally(entry));
  EXPECT_EQ(progress_start("README.TXT"), x.host.output);
  EXPECT_EQ("jex: the archive cannot be repositioned: Invalid argument\n", x.host.errors);
  EXPECT_TRUE(x.target_files().empty());
}

TEST(extract, stamp_failures_are_reported_and_counted) {
  {
    SCOPED_TRACE("set_file_time fails: the file is still run");
    Extraction x;
    x.host.fail_set_time = true;
    x.extract(x.add_entry("GO.BAT", "@", FLAG_RUN));
    EXPECT_NE(std::string::npos,
              x.host.output.find("\nUnable to set date and time for file E:\\DEMO\\GO.BAT\n"));
    EXPECT_EQ("jex: E:\\DEMO\\GO.BAT: cannot set its date and time: Operation not permitted\n", x.host.errors);
    EXPECT_EQ("@", x.host.file_text("E:\\DEMO\\GO.BAT"));
    EXPECT_EQ(std::vector<std::string>{"E:\\DEMO\\GO.BAT"}, x.host.commands_run);
    EXPECT_EQ(1, x.context->failures);
  }
}

TEST(extract, failed_rename_keeps_the_old_file) {
  Extraction x;
  x.host.add_file("E:\\DEMO\\README.TXT", "old contents", OLD_STAMP);
  x.host.fail_rename = true;
  x.extract(x.add_entry("README.TXT", "new"));
  EXPECT_NE(std::string::npos, x.host.output.find("Unable to replace file E:\\DEMO\\README.TXT\n"));
  EXPECT_EQ("jex: E:\\DEMO\\README.TXT: cannot replace: Permission denied\n", x.host.errors);
  EXPECT_EQ("old contents", x.host.file_text("E:\\DEMO\\README.TXT"));
  EXPECT_EQ(std::vector<std::string>{"README.TXT"}, x.target_files());
  EXPECT_EQ(1, x.context->failures);
}

TEST(extract, flagged_entry_runs_from_the_target_directory) {
  struct RunCase {
    const char* what;
    bool fail_change_directory;
    bool comspec_set;
    bool refused;
    const char* message;
    const char* ran_in;  // nullptr: nothing ran
  };
  const RunCase cases[] = {
      {"runs", false, true, false, "", "E:\\DEMO"},
      {"directory can't be made current", true, true, false,
       "Unable to change to directory E:\\DEMO\\\n", "E:"},
      {"no interpreter", false, false, false,
       "File E:\\DEMO\\SETUP.BAT was not run: COMSPEC names no command interpreter\n", nullptr},
      // A file the host refuses to run is a step not taken: it counts as a failure.
      {"refused", false, true, true, "File E:\\DEMO\\SETUP.BAT was not run\n", nullptr},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    Extraction x;
    x.host.fail_change_directory = c.fail_change_directory;
    x.host.comspec_set = c.comspec_set;
    x.host.refuse_commands = c.refused;
    x.extract(x.add_entry("SETUP.BAT", "@", FLAG_RUN));
    EXPECT_EQ(progress_start("SETUP.BAT") + "\b\b\b\b100%\n" + c.message, x.host.output);
    EXPECT_EQ(4, x.host.current);  // the target drive stays current
    if (c.ran_in != nullptr) {
      EXPECT_EQ(std::vector<std::string>{"E:\\DEMO\\SETUP.BAT"}, x.host.commands_run);
      EXPECT_EQ(std::vector<std::string>{c.ran_in}, x.host.command_dirs);
    } else {
      EXPECT_TRUE(x.host.commands_run.empty());
    }
    EXPECT_EQ(c.refused ? 1 : 0, x.context->failures);
  }
}

TEST(extract, remove_entry_reports_each_outcome) {
  Extraction x;
  x.host.add_file("E:\\DEMO\\OLD.EXE", "old");
  PlanEntry present = x.add_entry("OLD.EXE", "");
  PlanEntry missing = x.add_entry("GONE.EXE", "");
  x.open();
  remove_entry(*x.context, present);
  EXPECT_EQ("Deleting OLD.EXE" + std::string(24, ' ') + "   OK\n", x.host.output);
  EXPECT_FALSE(x.host.has_file("E:\\DEMO\\OLD.EXE"));
  EXPECT_EQ(0, x.context->failures);
  x.host.output.clear();
  remove_entry(*x.context, missing);
  EXPECT_EQ("Deleting GONE.EXE" + std::string(23, ' ') + "ERROR - unable to delete file\n",
            x.host.output);
  EXPECT_EQ("jex: E:\\DEMO\\GONE.EXE: cannot delete: No such file or directory\n", x.host.errors);
  EXPECT_EQ(1, x.context->failures);
}

}  // namespace
}  // namespace jex
