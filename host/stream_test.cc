// Buffered streams and the shared host operations, through the test host.

#include "host/stream.h"

#include <gtest/gtest.h>

#include "tests/support/test_host.h"

namespace jex {
namespace {

// The limits are taken one byte apart: 32768 is just above STREAM_MAX_BUFFER and must be refused
// before the old buffer is given up, so the size is still the 512 bytes every stream starts with;
// 32767 is the largest size granted.
TEST(stream, set_buffer_above_limit_fails_and_keeps_the_old_buffer) {
  TestHost host;
  host.add_file("C:\\DATA", std::string(2000, 'x'));
  std::unique_ptr<Stream> stream = host.open_file("C:\\DATA", "rb");
  ASSERT_TRUE(stream);
  EXPECT_NE(0, stream->set_buffer(32768));
  EXPECT_EQ(STREAM_FIRST_BUFFER, stream->buffer_size());
  EXPECT_EQ(0, stream->set_buffer(32767));
  EXPECT_EQ(32767, stream->buffer_size());
}

TEST(stream, heap_failure_leaves_an_unbuffered_stream_that_still_works) {
  TestHost host;
  host.add_file("C:\\DATA", "abcdef");
  std::unique_ptr<Stream> stream = host.open_file("C:\\DATA", "rb");
  ASSERT_TRUE(stream);
  EXPECT_EQ('a', stream->get_byte());
  // Lowered only after the open, which needs 512 bytes of heap itself. The 4096 asked for next
  // can't be had, and by then the old buffer is gone, so capacity drops to 0.
  host.heap_limit = 100;
  EXPECT_NE(0, stream->set_buffer(4096));
  EXPECT_EQ(0, stream->buffer_size());
  // Nothing read ahead is lost when the buffer goes.
  EXPECT_EQ('b', stream->get_byte());
  // Offset 2 after two reads, one on each side of the lost buffer: the count must not jump to
  // where the file had been read ahead to.
  EXPECT_EQ(2u, stream->tell());
  char rest[8] = {};
  // Eight items are asked for and four are left; the zeroed array ends the text for the comparison
  // below.
  EXPECT_EQ(4u, stream->read_block(rest, 1, 8));
  EXPECT_STREQ("cdef", rest);
  EXPECT_EQ(-1, stream->get_byte());
}

// One byte less than STREAM_FIRST_BUFFER. Unlike a failed set_buffer, this leaves no unbuffered
// stream behind: the open itself gives a null pointer.
TEST(stream, open_fails_when_the_first_buffer_cannot_be_had) {
  TestHost host;
  host.add_file("C:\\DATA", "abc");
  host.heap_limit = 511;
  EXPECT_FALSE(host.open_file("C:\\DATA", "rb"));
}

// 60 bytes hold two items of 27 (54 bytes). The seek that follows must work even though the last
// read came up short.
TEST(stream, read_block_counts_whole_items_and_tell_follows) {
  TestHost host;
  host.add_file("C:\\DATA", std::string(60, 'z'));
  std::unique_ptr<Stream> stream = host.open_file("C:\\DATA", "rb");
  uint8_t header[27];
  EXPECT_EQ(1u, stream->read_block(header, 27, 1));
  EXPECT_EQ(1u, stream->read_block(header, 27, 1));
  EXPECT_EQ(0u, stream->read_block(header, 27, 1));  // 6 bytes left: no whole item
  ASSERT_EQ(0, stream->seek(10));
  EXPECT_EQ(10u, stream->tell());
  EXPECT_EQ('z', stream->get_byte());
  EXPECT_EQ(60, stream->length());
}

// Archives find every entry by a seek, mostly to just after the last byte read.
TEST(stream, seeks_within_what_was_read_ahead_read_nothing_again) {
  TestHost host;
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
  host.add_file("C:\\DATA", data);
  std::unique_ptr<Stream> stream = host.open_file("C:\\DATA", "rb");
  ASSERT_EQ(0, stream->set_buffer(1024));
  EXPECT_EQ('a', stream->get_byte());
  // One get_byte fills the whole buffer, so the host's count shows file reads, not bytes returned.
  EXPECT_EQ(1024u, host.bytes_read["C:\\DATA"]);
  // Offset 1024 equals the end of the valid bytes: the seek alone needs no read, but the get_byte
  // after it fetches bytes 1024 to 2047.
  const uint32_t offsets[] = {1000, 3, 0, 1024};  // inside the buffer, and its very end
  for (uint32_t offset : offsets) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(0, stream->seek(offset));
    EXPECT_EQ(offset, stream->tell());
    EXPECT_EQ(data[offset], stream->get_byte());
  }
  EXPECT_EQ(2048u, host.bytes_read["C:\\DATA"]);  // only 1024 needed the next block
  ASSERT_EQ(0, stream->seek(2500));                 // beyond it: read afresh
  EXPECT_EQ(data[2500], stream->get_byte());
  EXPECT_EQ(2500u, stream->tell() - 1);
  host.fail_seek = true;  // a file that cannot be positioned fails even within the buffer
  EXPECT_NE(0, stream->seek(2501));
}

// A full buffer is written only when the next byte comes: index 512 sends out the first block,
// index 1024 the second, and that is the put that fails.
TEST(stream, a_full_disk_shows_at_the_first_byte_after_a_full_buffer) {
  TestHost host;
  host.disk_bytes_left = 700;
  std::unique_ptr<Stream> stream = host.open_file("C:\\OUT", "wb");
  ASSERT_TRUE(stream);
  int first_failure = -1;
  for (int i = 0; i < 2000 && first_failure < 0; ++i) {
    if (stream->put_byte('a') < 0) first_failure = i;
  }
  // Two 512-byte buffers: the first goes out whole, the second finds room for 188 bytes only.
  EXPECT_EQ(1024, first_failure);
  // The failure is remembered, so close reports it too, while the 512 + 188 bytes that fitted stay
  // in the file.
  EXPECT_NE(0, stream->close());
  EXPECT_EQ(700u, host.file("C:\\OUT").data.size());
}

TEST(stream, stamp_set_after_writing_stays) {
  TestHost host;
  std::unique_ptr<Stream> stream = host.open_file("C:\\OUT", "wb");
  for (char c : std::string("hello")) stream->put_byte(c);
  // The five bytes are still waiting in the 512-byte buffer here, so writing them out must not
  // replace the stamp afterwards. The time is 10 * 2048 + 30 * 32 = 0x53C0, or 10:30:00.
  ASSERT_EQ(0, stream->set_time(FileStamp{0x53C0, 0x18CF}));
  EXPECT_EQ(0, stream->close());
  EXPECT_EQ("hello", host.file_text("C:\\OUT"));
  EXPECT_EQ(0x18CF, host.file("C:\\OUT").stamp.date);
}

TEST(host, report_error_shows_the_last_failure_not_a_short_read) {
  TestHost host;
  host.report_error("DATA: cannot read");
  EXPECT_EQ("jex: DATA: cannot read\n", host.errors);
  host.add_file("C:\\DATA", "ab");
  std::unique_ptr<Stream> stream = host.open_file("C:\\DATA", "rb");
  uint8_t block[4];
  // Two bytes make no whole item of four. Reaching the end is not an error, so the next message
  // carries no system reason; the failed open further down does add one.
  EXPECT_EQ(0u, stream->read_block(block, 4, 1));
  host.report_error("DATA: cannot read");
  EXPECT_EQ("jex: DATA: cannot read\njex: DATA: cannot read\n", host.errors);
  EXPECT_FALSE(host.open_file("C:\\MISSING", "rb"));
  host.report_error("MISSING: cannot open");
  host.report_failure("nothing installed");
  EXPECT_EQ(
      "jex: DATA: cannot read\njex: DATA: cannot read\n"
      "jex: MISSING: cannot open: No such file or directory\njex: nothing installed\n",
      host.errors);
}

TEST(host, cursor_moves_left_as_backspaces_and_ignores_off_screen) {
  TestHost host;
  host.print_text("Creating %-30s      ", "A.TXT");
  // 9 + 30 + 6 characters are printed and columns count from 1, so the cursor stands at 46.
  EXPECT_EQ(46, host.cursor_column());
  host.move_cursor(host.cursor_column() - 4, host.cursor_row());
  host.print_text("100%%");
  EXPECT_EQ(std::string("Creating A.TXT") + std::string(27, ' ') + "    " + "\b\b\b\b100%",
            host.output.substr(0, 45 + 4 + 4));
  // Column 0 lies off the screen, so the move leaves the cursor where the four characters of 100%
  // brought it back to.
  host.move_cursor(0, 1);
  EXPECT_EQ(46, host.cursor_column());
  EXPECT_EQ("Creating A.TXT" + std::string(27, ' ') + "100%", host.screen());
}

TEST(host, exit_program_closes_streams_and_removes_temporaries) {
  TestHost host;
  std::unique_ptr<Stream> out = host.open_file("C:\\KEEP", "wb");
  out->put_byte('k');
  std::unique_ptr<Stream> temp = host.create_temporary_file("C:\\JEX1.TMP");
  ASSERT_TRUE(temp);
  // The test host throws instead of ending the process, so the files can be looked at afterwards.
  // The byte in KEEP was only buffered until now: the exit has to write it out while this test
  // still owns both streams.
  EXPECT_THROW(host.exit_program(1), ProgramExit);
  EXPECT_EQ("k", host.file_text("C:\\KEEP"));
  EXPECT_FALSE(host.has_file("C:\\JEX1.TMP"));
}

}  // namespace
}  // namespace jex
