// Buffered file streams, shared by every host. A host supplies only the unbuffered FileHandle;
// the buffering lives here so that get_byte and put_byte stay inline and cheap: the decoder
// moves every byte of every installed file through them.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace jex {

class Stream;

// What a stream needs of whoever opens it: the heap its buffer comes from, and a register of
// open streams, so that a fatal end can write out and close them all. The defaults, the plain
// heap and no register, serve a program whose streams never outlive an end of that kind (the
// packer's check decodes in memory through them). Every Host is one.
class StreamHome {
 public:
  virtual ~StreamHome() = default;
  // nullptr when the heap can't supply size bytes.
  virtual std::unique_ptr<uint8_t[]> allocate_buffer(size_t size);
  virtual void register_stream(Stream*) {}
  virtual void unregister_stream(Stream*) {}
};

// DOS packed stamp: time = hour * 2048 + minute * 32 + seconds / 2;
// date = (year - 1980) * 512 + month * 32 + day. Local time; the host converts.
struct FileStamp {
  uint16_t time = 0;
  uint16_t date = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class OpenMode {
  READ,       // "rb"
  WRITE,      // "wb": create, or empty an existing file
  APPEND,     // "ab": write at the end, creating
  UPDATE,     // "r+b": an existing file, for writing, left as it is
  EXCLUSIVE,  // "wbx": create a file that must not exist yet
};

// One open host file, unbuffered. Each call that fails sets the host's last error.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Bytes read; 0 at the end of the file; -1 on a read error.
  virtual long read(uint8_t* data, size_t size) = 0;
  // Reads from offset without moving the file's position, and touches nothing but the file and
  // data (not even the host's last error), so that a helper thread may read while the stream
  // is in use on the main thread. Bytes read (fewer only at the end of the file), -1 on a read
  // error, READ_AT_UNSUPPORTED (nothing read) from a host that can't read that way.
  static constexpr long READ_AT_UNSUPPORTED = -2;
  virtual long read_at(uint64_t /*offset*/, uint8_t* /*data*/, size_t /*size*/) {
    return READ_AT_UNSUPPORTED;
  }
  // A second handle on the same open file, for a helper thread's read_at: it stays open when
  // this one closes (a fatal end closes every stream while a helper may still be reading), and
  // it reads what this one reads even if the file's name changes meanwhile. It may share this
  // handle's position in the file (a POSIX dup does), so it is for read_at alone: neither it nor
  // anything made from it may seek or read, or this handle would read from where that left it.
  // nullptr from a host that has none.
  virtual std::unique_ptr<FileHandle> duplicate() { return nullptr; }
  // Bytes written (fewer than size on a full disk); -1 on a write error.
  virtual long write(const uint8_t* data, size_t size) = 0;
  virtual int seek(uint32_t offset) = 0;
  virtual int64_t length() = 0;  // -1 on failure
  virtual int get_time(FileStamp& stamp) = 0;
  virtual int set_time(const FileStamp& stamp) = 0;
  virtual int close() = 0;
  // Makes the file runnable by its owner, as the system runs programs (an entry flagged to run).
  virtual int make_runnable() { return 0; }
  // For a file just made: size bytes are about to be written from its start. A host may set
  // the space aside, and then take the writes in larger steps of its own; true when it did, so
  // that no write of those bytes can fail for want of room. Nothing else changes either way.
  virtual bool reserve(uint64_t /*size*/) { return false; }
  // Appends size bytes of source, from its offset on, to this file inside the system, without
  // passing them through memory, and leaves source where it is. The bytes copied (fewer when
  // this file filled, or when source ended), -1 on an error before any byte, or
  // COPY_UNSUPPORTED (nothing done) when these two files can't be copied between that way.
  static constexpr long COPY_UNSUPPORTED = -2;
  virtual long copy_from(FileHandle& /*source*/, uint64_t /*offset*/, size_t /*size*/) {
    return COPY_UNSUPPORTED;
  }
};

// Where a decoding that must write nothing goes (a check of the archive): the bytes are counted
// and dropped, and no write fails.
class CountingFile : public FileHandle {
 public:
  explicit CountingFile(uint64_t& count) : count_(count) {}
  long read(uint8_t*, size_t) override { return -1; }
  long write(const uint8_t*, size_t size) override {
    count_ += size;
    return static_cast<long>(size);
  }
  int seek(uint32_t) override { return -1; }
  int64_t length() override { return static_cast<int64_t>(count_); }
  int get_time(FileStamp&) override { return -1; }
  int set_time(const FileStamp&) override { return -1; }
  int close() override { return 0; }

 private:
  uint64_t& count_;
};

constexpr int STREAM_FIRST_BUFFER = 512;  // bytes every new stream gets
// Copies between files end on multiples of this many bytes of the file written where they can:
// the system builds its cache of a file in large pieces only from writes that begin on such a
// boundary, and a buffer of STREAM_MAX_BUFFER bytes would put every later copy just off one.
constexpr size_t COPY_ALIGNMENT = 32768;
constexpr int STREAM_MAX_BUFFER = 32767;  // largest buffer set_buffer grants

class Stream {
 public:
  Stream(StreamHome& home, std::unique_ptr<FileHandle> handle, bool writing);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();  // closes, as close would, if still open

  // 0 to 255, or -1 at the end of the file or on a read error.
  int get_byte() {
    if (read_pos_ < read_end_) return buffer_[read_pos_++];
    return refill_and_get();
  }
  // The byte, or -1 when not all of a full buffer could be written.
  int put_byte(int byte) {
    if (write_pos_ < write_limit_) {
      buffer_[write_pos_++] = static_cast<uint8_t>(byte);
      return byte & 0xFF;
    }
    return flush_and_put(byte);
  }

  // The next bytes, up to size of them, exactly as that many get_byte calls would return them:
  // data points into the buffer and stays valid until the next read. 0 where get_byte would
  // give -1 at once (the end of the file or a read error).
  size_t take_bytes(const uint8_t*& data, size_t size);
  // Puts the bytes exactly as that many put_byte calls would, stopping at the first one whose
  // put_byte would fail: 0, or -1 then. The buffer is written out at the same points, so a full
  // disk shows at the same byte.
  int put_bytes(const uint8_t* data, size_t size);
  // Moves the next bytes of source, up to size of them, to this stream exactly as take_bytes
  // from source and put_bytes here would: the same bytes, written out at the same points (so a
  // full disk shows at the same byte). When the two files can copy between themselves the
  // bytes are not read at all but copied by the system when they are written out; they are
  // taken only while source's length says they are there. The bytes taken (0 where take_bytes
  // would give 0), or -1 when a write failed. Closing source first writes out what this stream
  // holds of it.
  long put_from(Stream& source, size_t size);
  // Bytes that put_bytes or put_from can take now without the stream writing to its file, so
  // that no failure can come of them (the buffer's free room: a full buffer is written out
  // only when the next byte comes). Never more than that; 0 when every put may write.
  size_t room() const;

  // Replaces the buffer: 0, or nonzero when size is above STREAM_MAX_BUFFER (stream as it was)
  // or the heap is short (old buffer released, the stream goes on unbuffered).
  int set_buffer(int size);
  // Whole items read; fewer at the end of the file or on a read error.
  size_t read_block(void* data, size_t item_size, size_t item_count);
  // FileHandle::duplicate of the stream's file, nullptr once it is closed.
  std::unique_ptr<FileHandle> duplicate_handle() const {
    return handle_ ? handle_->duplicate() : nullptr;
  }
  // FileHandle::read_at of the stream's file: the stream stays where it is.
  long read_at(uint64_t offset, uint8_t* data, size_t size) {
    return handle_ ? handle_->read_at(offset, data, size) : -1;
  }
  // From now on the stream reads only the part of its file from start, length bytes of it, as
  // if that were the whole file (the archive inside a self-extracting installer): offsets
  // count from start. For a stream that reads; what it had read ahead is dropped.
  void narrow(uint64_t start, uint64_t length);
  int seek(uint32_t offset);  // from the start; 0, or nonzero for failure
  uint32_t tell() const;      // offset of the byte the next read returns
  int64_t length();           // -1 on failure; the position stays
  int get_time(FileStamp& stamp);
  int set_time(const FileStamp& stamp);
  int make_runnable();
  // Passes FileHandle::reserve on, for a stream that writes. Once the space is reserved, the
  // point where a write fails can no longer show, so put_bytes hands the bytes straight to the
  // file whenever its buffer is empty.
  void reserve(uint64_t size);
  // Writes out the buffer, releases it and closes the file: 0, or -1.
  int close();

  // True once a write of buffered data has failed; close reports it as well.
  bool write_failed() const { return write_failed_; }
  // True once bytes that put_from took from another stream could not be read from it after
  // all (its file failed or shrank before they were written out): the write failed for want of
  // its data, not for want of room.
  bool source_failed() const { return source_failed_; }
  int buffer_size() const { return capacity_; }

 private:
  int refill_and_get();
  int flush_and_put(int byte);
  int flush();
  // Writes out the bytes of copy_.source that stand for the buffer: 0, or -1. Up to lead of
  // the bytes that follow, which a put_from in progress has already been given, may go with
  // them, to end the copy on a COPY_ALIGNMENT boundary of the file.
  int flush_copy(size_t lead = 0);
  // Turns them into bytes in the buffer, as put_bytes would hold them (or, when the space is
  // reserved, writes them out): 0, or -1.
  int settle();
  // Positions the file where the stream reads next, after bytes were taken by a copy.
  bool catch_up();

  StreamHome& home_;
  std::unique_ptr<FileHandle> handle_;
  bool writing_;
  bool write_failed_ = false;
  bool source_failed_ = false;
  bool reserved_ = false;
  std::unique_ptr<uint8_t[]> owned_;
  uint8_t single_ = 0;  // the one byte of an unbuffered stream
  uint8_t* buffer_ = &single_;
  int capacity_ = 0;           // bytes; 0 means unbuffered
  size_t read_pos_ = 0;        // next byte to return
  size_t read_end_ = 0;        // bytes valid in the buffer
  size_t write_pos_ = 0;       // bytes waiting to be written
  size_t write_limit_ = 0;     // capacity for a writing stream, 0 for reading
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0] when reading
  uint64_t written_ = 0;  // bytes this stream has written to its file

  // Copies between files (put_from; stream_copy.cc tells the whole story). A writing stream's
  // buffer may stand for bytes of another stream's file instead of holding bytes of its own:
  // they are copied by the system when the buffer would be written out, at the same points.
  struct PendingCopy {
    Stream* source = nullptr;  // whose file the bytes are in; nullptr when nothing is pending
    uint64_t offset = 0;       // where they start there
    size_t length = 0;         // how many the buffer stands for (write_pos_ and write_limit_
                               // are 0 meanwhile, so that a put_byte writes them out first)
    // Of those, the first `ahead` are in this file already: the copy before wrote them early,
    // to end on a COPY_ALIGNMENT boundary. They count where they belong all the same, so the
    // buffer is written out at the same points.
    size_t ahead = 0;
  };
  PendingCopy copy_;
  // The reading side of copies.
  struct CopySource {
    Stream* target = nullptr;  // the stream whose buffer stands for bytes of ours
    bool probed = false;       // the host was asked whether it copies from this file
    bool refused = false;      // copying from this file has been refused
    bool behind = false;       // the file is not yet where the stream reads next
  };
  CopySource as_source_;
};

}  // namespace jex
