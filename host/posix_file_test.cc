// Files on the POSIX host: the open modes, what is never opened (links for creating, FIFOs,
// sockets, devices and directories for anything), stamps and the run bit set through the open
// file, reservations, and bytes copied between files by the system.

#include "host/posix_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/posix_features.h"
#include "host/posix_host.h"
#include "tests/support/archive_builder.h"
#include "tests/support/posix_fixture.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using posix_file = PosixFixture;

time_t modified(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : time_t{-1};
}

// As take_bytes, put_from may give fewer bytes than asked for: this moves them all, or as many
// as the source has.
long move_bytes(Stream& out, Stream& source, size_t size) {
  size_t moved = 0;
  while (moved < size) {
    const long got = out.put_from(source, size - moved);
    if (got <= 0) return got < 0 ? -1L : static_cast<long>(moved);
    moved += static_cast<size_t>(got);
  }
  return static_cast<long>(moved);
}

// What a run that installed nothing made is removed again: an empty directory only, in the
// directory held, and a link at the name is never followed.
TEST_F(posix_file, only_an_empty_directory_is_removed) {
  make_dirs("c/EMPTY");
  make_dirs("c/FULL");
  make_dirs("elsewhere");
  write("c/FULL/KEPT.TXT", "kept");
  map('C', "c");
  ASSERT_EQ(0, ::symlink(at("elsewhere").c_str(), at("c/LINK").c_str()));
  std::unique_ptr<Host> host = make_posix_host();
  EXPECT_EQ(0, host->remove_directory("C:\\EMPTY"));
  EXPECT_FALSE(exists("c/EMPTY"));
  EXPECT_EQ(-1, host->remove_directory("C:\\FULL"));
  EXPECT_EQ(ENOTEMPTY, host->last_error());
  EXPECT_EQ("kept", read("c/FULL/KEPT.TXT"));
  EXPECT_EQ(-1, host->remove_directory("C:\\LINK"));
  EXPECT_EQ(ENOTDIR, host->last_error());
  EXPECT_TRUE(fs::is_symlink(at("c/LINK")));
  EXPECT_TRUE(exists("elsewhere"));
  EXPECT_EQ(-1, host->remove_directory("C:\\FULL\\KEPT.TXT"));
  EXPECT_EQ("kept", read("c/FULL/KEPT.TXT"));
}

TEST_F(posix_file, open_modes) {
  write("outside.txt", "secret");
  make_dirs("c/dir");
  map('C', "c");
  write("c/KEEP.TXT", "kept");
  ASSERT_EQ(0, ::symlink(at("outside.txt").c_str(), at("c/LINK.TXT").c_str()));
  ASSERT_EQ(0, ::symlink(at("nothing.txt").c_str(), at("c/DANGLING.TXT").c_str()));
  std::unique_ptr<Host> host = make_posix_host();

  EXPECT_FALSE(host->open_file("C:\\KEEP.TXT", "wbx"));
  EXPECT_EQ(EEXIST, host->last_error());
  for (const char* mode : {"wbx", "wb", "ab"}) {  // never created through a link
    SCOPED_TRACE(mode);
    EXPECT_FALSE(host->open_file("C:\\DANGLING.TXT", mode));
    EXPECT_FALSE(exists("nothing.txt"));
  }
  EXPECT_FALSE(host->create_temporary_file("C:\\DANGLING.TXT"));
  EXPECT_EQ(EEXIST, host->last_error());
  EXPECT_FALSE(exists("nothing.txt"));
  EXPECT_TRUE(put(*host, "C:\\FRESH.TXT", "fresh", "wbx"));
  EXPECT_EQ("fresh", read("c/FRESH.TXT"));
  EXPECT_EQ("secret", get(*host, "C:\\LINK.TXT"));  // a link is followed for reading

  EXPECT_FALSE(host->open_file("C:\\ABSENT.TXT", "r+b"));
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_FALSE(exists("c/ABSENT.TXT"));
  {
    std::unique_ptr<Stream> update = host->open_file("C:\\KEEP.TXT", "r+b");
    ASSERT_TRUE(update);
    EXPECT_EQ(0, update->close());
  }
  EXPECT_EQ("kept", read("c/KEEP.TXT"));

  write("c/LOCKED.TXT", "locked");
  ASSERT_EQ(0, ::chmod(at("c/LOCKED.TXT").c_str(), 0444));
  for (const char* mode : {"r+b", "ab", "wb"}) {  // refused for the superuser as well
    SCOPED_TRACE(mode);
    EXPECT_FALSE(host->open_file("C:\\LOCKED.TXT", mode));
    EXPECT_EQ(EACCES, host->last_error());
  }
  EXPECT_EQ("locked", read("c/LOCKED.TXT"));
  EXPECT_EQ("locked", get(*host, "C:\\LOCKED.TXT"));

  EXPECT_TRUE(put(*host, "C:\\KEEP.TXT", "+more", "ab"));
  EXPECT_EQ("kept+more", read("c/KEEP.TXT"));
  EXPECT_TRUE(put(*host, "C:\\KEEP.TXT", "short", "wb"));
  EXPECT_EQ("short", read("c/KEEP.TXT"));
  EXPECT_TRUE(put(*host, "C:\\NEW.TXT", "appended", "ab"));
  EXPECT_EQ("appended", read("c/NEW.TXT"));

  for (const char* mode : {"rb", "wb", "ab", "r+b"}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(host->open_file("C:\\DIR", mode));
    EXPECT_EQ(EISDIR, host->last_error());
    EXPECT_FALSE(host->open_file("C:\\", mode));
    EXPECT_EQ(EISDIR, host->last_error());
  }
  EXPECT_FALSE(host->open_file("Q:\\FILE.TXT", "wb"));  // a drive that is not mapped
  EXPECT_EQ(ENODEV, host->last_error());
}

// A FIFO, a socket or a device at a name is never opened: an open could wait for a writer, or
// read and write the device. Whatever the mode, the open fails at once; a create finds the name
// taken. A child process runs the opens, so that one that waits ends the test rather than hangs
// it.
TEST_F(posix_file, a_fifo_socket_or_device_at_a_name_is_never_opened) {
  make_dirs("c/dir");
  map('C', "c");
  ASSERT_EQ(0, ::mkfifo(at("c/PIPE").c_str(), 0666));
  ASSERT_EQ(0, ::symlink(at("c/PIPE").c_str(), at("c/TOPIPE").c_str()));
  ASSERT_EQ(0, ::symlink("/dev/null", at("c/NULL.DEV").c_str()));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = at("c/SOCK");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  struct Case {
    const char* path;
    int error;  // for reading, writing and updating
  };
  const Case CASES[] = {
      {"C:\\PIPE", EINVAL},   {"C:\\pipe", EINVAL}, {"C:\\TOPIPE", EINVAL},
      {"C:\\NULL.DEV", EINVAL}, {"C:\\SOCK", EINVAL}, {"C:\\DIR", EISDIR},
  };
  const int failed = run_in_child([&] {
    ::alarm(20);  // only for an open that waits, which is the fault
    std::unique_ptr<Host> host = make_posix_host();
    int failures = 0;
    for (const Case& c : CASES) {
      for (const char* mode : {"rb", "r+b", "wb", "ab"}) {
        if (host->open_file(c.path, mode) || host->last_error() != c.error) {
          std::fprintf(stderr, "%s %s: error %d\n", c.path, mode, host->last_error());
          ++failures;
        }
      }
      if (host->open_file(c.path, "wbx") || host->last_error() != EEXIST) ++failures;
      if (host->create_temporary_file(c.path) || host->last_error() != EEXIST) ++failures;
    }
    return failures;
  });
  EXPECT_EQ(0, failed);
  ::close(listener);
  struct stat info;
  ASSERT_EQ(0, ::lstat(at("c/PIPE").c_str(), &info));
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(0, ::lstat(at("c/NULL.DEV").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(posix_file, rename_replaces_a_link_and_delete_removes_one) {
  write("outside.txt", "secret");
  make_dirs("c");
  map('C', "c");
  ASSERT_EQ(0, ::symlink(at("outside.txt").c_str(), at("c/link.txt").c_str()));
  ASSERT_EQ(0, ::symlink(at("outside.txt").c_str(), at("c/OTHER.TXT").c_str()));
  std::unique_ptr<Host> host = make_posix_host();
  ASSERT_TRUE(put(*host, "C:\\JEX1.TMP", "installed", "wbx"));
  ASSERT_EQ(0, host->rename_file("C:\\JEX1.TMP", "C:\\LINK.TXT"));
  struct stat info;
  ASSERT_EQ(0, ::lstat(at("c/link.txt").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ("installed", read("c/link.txt"));
  EXPECT_FALSE(exists("c/LINK.TXT"));  // the existing name was replaced, not a second one made
  EXPECT_FALSE(exists("c/JEX1.TMP"));
  EXPECT_EQ("secret", read("outside.txt"));

  ASSERT_EQ(0, host->delete_file("C:\\OTHER.TXT"));
  EXPECT_FALSE(exists("c/OTHER.TXT"));
  EXPECT_EQ("secret", read("outside.txt"));

  EXPECT_EQ(-1, host->delete_file("C:\\OTHER.TXT"));
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_EQ(-1, host->rename_file("C:\\NONE.TMP", "C:\\X.TXT"));
  EXPECT_EQ(ENOENT, host->last_error());
  EXPECT_EQ(0, host->make_directory("C:\\NEWDIR"));
  EXPECT_EQ(-1, host->make_directory("C:\\NEWDIR"));
  EXPECT_EQ(EEXIST, host->last_error());
  EXPECT_EQ(-1, host->make_directory("C:\\A\\B"));
  EXPECT_EQ(ENOENT, host->last_error());
  // A directory once missing is found by the next walk after it is made.
  EXPECT_FALSE(host->open_file("C:\\MADE\\F.TXT", "wbx"));
  ASSERT_EQ(0, host->make_directory("C:\\MADE"));
  EXPECT_TRUE(put(*host, "C:\\MADE\\F.TXT", "below", "wbx"));
  EXPECT_EQ("below", read("c/MADE/F.TXT"));
}

// The stamp is set on the file as it is written, before it is closed, and stays.
TEST_F(posix_file, stamps_set_before_closing_stay_and_read_back) {
  std::unique_ptr<Host> host = make_posix_host();
  const FileStamp stamp{dos_time(12, 34, 56), dos_date(2024, 7, 15)};
  {
    std::unique_ptr<Stream> out = host->open_file("C:\\STAMPED.TXT", "wbx");
    ASSERT_TRUE(out);
    for (char c : std::string("content")) out->put_byte(c);
    ASSERT_EQ(0, out->set_time(stamp));
    ASSERT_EQ(0, out->close());
  }
  struct stat info;
  ASSERT_EQ(0, ::stat(at("STAMPED.TXT").c_str(), &info));
  struct tm local {};
  ASSERT_NE(nullptr, ::localtime_r(&info.st_mtime, &local));
  EXPECT_EQ(2024 - 1900, local.tm_year);
  EXPECT_EQ(6, local.tm_mon);
  EXPECT_EQ(12, local.tm_hour);
  EXPECT_EQ(34, local.tm_min);
  EXPECT_EQ(56, local.tm_sec);
  EXPECT_EQ("content", read("STAMPED.TXT"));
  std::unique_ptr<Stream> again = host->open_file("C:\\STAMPED.TXT", "rb");
  FileStamp back{};
  ASSERT_EQ(0, again->get_time(back));
  EXPECT_EQ(stamp.time, back.time);
  EXPECT_EQ(stamp.date, back.date);

  // A stamp that names no real time is refused, and the file keeps its time.
  std::unique_ptr<Stream> update = host->open_file("C:\\STAMPED.TXT", "r+b");
  EXPECT_EQ(-1, update->set_time(FileStamp{0, dos_date(2023, 2, 29)}));
  EXPECT_EQ(EINVAL, host->last_error());
  EXPECT_EQ(0, update->close());
  EXPECT_EQ(info.st_mtime, modified(at("STAMPED.TXT")));
}

// Stamping and making runnable act on the file that was written, through its descriptor: a
// swap of the name meanwhile, for another file or a link to one outside, changes only ours.
TEST_F(posix_file, stamp_and_run_bit_go_to_the_file_written_whatever_its_name_leads_to) {
  write("outside.txt", "secret");
  ASSERT_EQ(0, ::chmod(at("outside.txt").c_str(), 0600));
  const time_t outside_time = modified(at("outside.txt"));
  make_dirs("c");
  map('C', "c");
  std::unique_ptr<Host> host = make_posix_host();
  const FileStamp stamp{dos_time(8, 9, 10), dos_date(2001, 2, 3)};
  for (const char* mode : {"wbx", "temporary"}) {
    SCOPED_TRACE(mode);
    std::unique_ptr<Stream> out = std::string(mode) == "wbx"
                                      ? host->open_file("C:\\RUN.BAT", "wbx")
                                      : host->create_temporary_file("C:\\RUN.BAT");
    ASSERT_TRUE(out);
    out->put_byte('x');
    fs::rename(at("c/RUN.BAT"), at("c/ours"));
    ASSERT_EQ(0, ::symlink(at("outside.txt").c_str(), at("c/RUN.BAT").c_str()));
    ASSERT_EQ(0, out->make_runnable());
    ASSERT_EQ(0, out->set_time(stamp));
    ASSERT_EQ(0, out->close());
    host->remove_temporary_file("C:\\RUN.BAT");
    struct stat info;
    ASSERT_EQ(0, ::stat(at("c/ours").c_str(), &info));
    EXPECT_NE(0u, info.st_mode & S_IXUSR);
    EXPECT_EQ("x", read("c/ours"));
    ASSERT_EQ(0, ::stat(at("outside.txt").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ(outside_time, info.st_mtime);
    EXPECT_EQ("secret", read("outside.txt"));
    time_t when = 0;
    ASSERT_TRUE(time_from_stamp(stamp, when));
    EXPECT_EQ(when, modified(at("c/ours")));
    fs::remove(at("c/RUN.BAT"));
    fs::remove(at("c/ours"));
  }
}

// A file whose space was reserved is written in larger steps; what arrives on the disk, its
// length on the way and its stamp are the same as for any other file.
TEST_F(posix_file, reserved_files_come_out_whole_with_their_stamp) {
  std::unique_ptr<Host> host = make_posix_host();
  std::string data;
  for (int i = 0; i < 300001; ++i) data += static_cast<char>(i * 13 % 256);
  std::unique_ptr<Stream> out = host->open_file("C:\\BIG.BIN", "wbx");
  ASSERT_EQ(0, out->set_buffer(32767));
  out->reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(data[i]), out->put_byte(static_cast<unsigned char>(data[i])));
    if (i == 100000) {
      EXPECT_EQ(3 * 32767, out->length());  // three buffers written by then
    }
  }
  const FileStamp stamp{dos_time(10, 30, 0), dos_date(1992, 6, 15)};
  ASSERT_EQ(0, out->set_time(stamp));
  ASSERT_EQ(0, out->close());
  EXPECT_EQ(data, read("BIG.BIN"));
  // Blocks handed over whole, bytes one at a time between them: all in order.
  std::unique_ptr<Stream> mixed = host->open_file("C:\\MIXED.BIN", "wbx");
  ASSERT_EQ(0, mixed->set_buffer(32767));
  mixed->reserve(data.size());
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t at = 0;
  for (size_t step : {5000, 40000, 1, 32767, 70000}) {
    ASSERT_EQ(0, mixed->put_bytes(bytes + at, step));
    at += step;
    for (int i = 0; i < 3; ++i, ++at) ASSERT_EQ(bytes[at], mixed->put_byte(bytes[at]));
  }
  ASSERT_EQ(0, mixed->put_bytes(bytes + at, data.size() - at));
  ASSERT_EQ(0, mixed->close());
  EXPECT_EQ(data, read("MIXED.BIN"));
  std::unique_ptr<Stream> again = host->open_file("C:\\BIG.BIN", "rb");
  FileStamp found{};
  ASSERT_EQ(0, again->get_time(found));
  EXPECT_EQ(stamp.time, found.time);
  EXPECT_EQ(stamp.date, found.date);
}

// Bytes moved from one file to another by put_from are copied by the system where it can (one
// file system) and read and written where it can't (another file system): either way the same
// file, a source that goes on reading where the copy left it, and with bytes put one at a time
// between copies, everything in order.
TEST_F(posix_file, bytes_moved_between_files_arrive_whole_and_in_order) {
  std::string data;
  for (int i = 0; i < 400000; ++i) data += static_cast<char>(i * 31 % 251);
  std::vector<std::string> sources = {at("SOURCE.BIN")};
  struct stat here;
  struct stat shm;
  if (::stat(top_.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
      here.st_dev != shm.st_dev) {
    sources.push_back("/dev/shm/jex-posix-source-" + std::to_string(::getpid()));
  }
  const auto move = move_bytes;
  for (const std::string& source_path : sources) {
    std::ofstream(source_path, std::ios::binary) << data;
    for (bool reserve : {false, true}) {
      SCOPED_TRACE(source_path + (reserve ? ", reserved" : ""));
      std::unique_ptr<Host> host = make_posix_host();
      std::unique_ptr<Stream> source = host->open_file(source_path, "rb");
      std::unique_ptr<Stream> out = host->open_file("C:\\COPY.BIN", "wb");
      ASSERT_TRUE(source && out);
      ASSERT_EQ(0, source->set_buffer(32767));
      ASSERT_EQ(0, out->set_buffer(32767));
      if (reserve) out->reserve(data.size() - 1000);
      ASSERT_EQ(0, source->seek(1000));
      std::string expected;
      size_t at = 1000;
      // Copies alone first, then each followed by a byte read and put by hand.
      for (size_t step : {1u, 5000u, 32767u, 40000u, 0u, 1u, 100000u, 3u, 150000u}) {
        if (step == 0) {
          const int byte = source->get_byte();
          ASSERT_EQ(static_cast<unsigned char>(data[at]), byte);
          ASSERT_EQ(byte, out->put_byte(byte));
          expected += data[at++];
          continue;
        }
        ASSERT_EQ(static_cast<long>(step), move(*out, *source, step));
        expected += data.substr(at, step);
        at += step;
        ASSERT_EQ(at, source->tell());
        if (expected.size() > 50000) {
          const int byte = source->get_byte();
          ASSERT_EQ(static_cast<unsigned char>(data[at]), byte);
          ASSERT_EQ(byte, out->put_byte(byte));
          expected += data[at++];
        }
      }
      // The source's end: what is left, and no more.
      EXPECT_EQ(static_cast<long>(data.size() - at), move(*out, *source, 1 << 20));
      expected += data.substr(at);
      EXPECT_EQ(0, out->put_from(*source, 10));
      ASSERT_EQ(0, out->close());
      EXPECT_EQ(expected, read("COPY.BIN"));
      ASSERT_EQ(0, source->seek(7));  // and back to anywhere
      EXPECT_EQ(static_cast<unsigned char>(data[7]), source->get_byte());
      // The source closed first: what the output holds of it is written out then.
      std::unique_ptr<Stream> last = host->open_file("C:\\LAST.BIN", "wb");
      ASSERT_EQ(0, last->set_buffer(32767));
      ASSERT_EQ(1000, move(*last, *source, 1000));
      source.reset();
      ASSERT_EQ(0, last->close());
      EXPECT_EQ(data.substr(8, 1000), read("LAST.BIN"));
    }
    if (source_path != at("SOURCE.BIN")) fs::remove(source_path);
  }
}

// A source cut short after its bytes were taken for a copy still to be written out: the write
// fails, and the stream says the source was at fault, not the disk. (Where the system can't copy
// between files, the bytes are read when they are taken, and the copy is whole.)
TEST_F(posix_file, a_source_cut_short_under_a_copy_is_the_sources_failure) {
  write("SOURCE.BIN", std::string(100000, 'x'));
  for (bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "reserved" : "not reserved");
    std::unique_ptr<Host> host = make_posix_host();
    std::unique_ptr<Stream> source = host->open_file("C:\\SOURCE.BIN", "rb");
    std::unique_ptr<Stream> out = host->open_file("C:\\COPY.BIN", "wb");
    ASSERT_TRUE(source && out);
    ASSERT_EQ(0, out->set_buffer(32767));
    if (reserve) out->reserve(100000);
    ASSERT_EQ(20000, move_bytes(*out, *source, 20000));
    fs::resize_file(at("SOURCE.BIN"), 5000);
    if (JEX_HAVE_COPY_FILE_RANGE) {
      EXPECT_NE(0, out->close());
      EXPECT_TRUE(out->source_failed());
    } else {
      EXPECT_EQ(0, out->close());
      EXPECT_FALSE(out->source_failed());
      EXPECT_EQ(std::string(20000, 'x'), read("COPY.BIN"));
    }
    write("SOURCE.BIN", std::string(100000, 'x'));
  }
}

// Where a write can still fail (here at the file size limit), a reservation changes nothing:
// the failure shows at the same byte as without one. Nor does copying the bytes from another
// file instead of putting them: the copy fails in the same piece as putting the pieces does.
TEST_F(posix_file, a_reservation_never_moves_a_write_failure) {
  write("SOURCE.BIN", std::string(300000, 'x'));
  enum How { BYTES, PIECES, COPIES };
  auto first_failure = [&](bool reserve, How how) {
    return run_in_child([&] {
      const struct rlimit limit{100000, 100000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::unique_ptr<Host> host = make_posix_host();  // which ignores SIGXFSZ
      const std::string name = std::string("C:\\OUT") + (reserve ? "R" : "P") +
                               std::to_string(static_cast<int>(how)) + ".BIN";
      std::unique_ptr<Stream> out = host->open_file(name, "wbx");
      std::unique_ptr<Stream> source = host->open_file("C:\\SOURCE.BIN", "rb");
      if (!out || !source || out->set_buffer(32767) != 0) return 255;
      if (reserve) out->reserve(300000);
      const std::string piece(1000, 'x');
      for (int i = 0; i < 300000;) {
        long done = 1;
        if (how == BYTES) {
          done = out->put_byte('x') < 0 ? -1 : 1;
        } else if (how == PIECES) {
          const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
          done = out->put_bytes(bytes, piece.size()) < 0 ? -1 : 1000;
        } else {
          done = out->put_from(*source, 1000);
        }
        // Where the failed write was found; a full file is never blamed on the source.
        if (done <= 0) return out->source_failed() ? 200 : i / 32767;
        i += static_cast<int>(done);
      }
      return 254;
    });
  };
  for (bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "reserved" : "not reserved");
    EXPECT_EQ(4, first_failure(reserve, BYTES));  // the fourth buffer reaches past 100000 bytes
    EXPECT_EQ(3, first_failure(reserve, PIECES));  // the piece from 131000 on fills it
    EXPECT_EQ(3, first_failure(reserve, COPIES));
  }
}

// The archive inside a self-extracting installer is read through a window on the program's
// file; the check before writing reads it from helpers through a duplicate of that window, and
// the run then reads on. A duplicate shares the file's position, so making it must not move
// the window's reads (it once did: the entries after the check decoded from the program's
// first bytes and failed their hashes).
TEST_F(posix_file, a_windows_duplicate_leaves_its_reads_where_they_were) {
  std::string program(5000, 'p');
  std::string archive;
  for (int i = 0; i < 100000; ++i) archive += static_cast<char>('a' + i % 23);
  write("SETUP.BIN", program + archive);
  std::unique_ptr<Host> host = make_posix_host();
  std::unique_ptr<Stream> stream = host->open_file("C:\\SETUP.BIN", "rb");
  ASSERT_TRUE(stream);
  stream->narrow(program.size(), archive.size());
  ASSERT_EQ(0, stream->seek(0));
  std::string read;
  for (int i = 0; i < 40000; ++i) read += static_cast<char>(stream->get_byte());
  std::unique_ptr<FileHandle> helper = stream->duplicate_handle();
  ASSERT_TRUE(helper);
  uint8_t piece[10];
  ASSERT_EQ(10, helper->read_at(70000, piece, sizeof piece));
  EXPECT_EQ(archive.substr(70000, 10), std::string(piece, piece + sizeof piece));
  // On past the stream's buffer, and by a seek to where the reads stand.
  for (int i = 0; i < 30000; ++i) read += static_cast<char>(stream->get_byte());
  ASSERT_EQ(0, stream->seek(70000));
  for (int i = 0; i < 30000; ++i) read += static_cast<char>(stream->get_byte());
  EXPECT_TRUE(read == archive) << "the reads went astray after the duplicate was made";
}

}  // namespace
}  // namespace jex
