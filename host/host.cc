// The host operations that every host shares: formatted console output and the cursor model it
// implies, error reports, stream opening with the first buffer, and the end of the run.

#include "host/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "host/text_format.h"

namespace jex {

int Host::print_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int produced = print_text_v(format, args);
  va_end(args);
  return produced;
}

int Host::print_text_v(const char* format, va_list args) {
  // One string for all console text: the percentage counter prints often.
  text_.clear();
  append_text_v(text_, format, args);
  track_cursor(text_.data(), text_.size());
  if (!write_output(text_.data(), text_.size())) return -1;
  return static_cast<int>(text_.size());
}

int read_answer_key(Host& host) {
  for (;;) {
    const int key = host.read_key();
    if (key != 0) return key;
    if (host.read_key() == KEY_END) return KEY_END;  // the scan code, which answers nothing
  }
}

void Host::report_error(const std::string& what) {
  report_failure(last_error_ == 0 ? what : what + ": " + error_text(last_error_));
}

void Host::report_failure(const std::string& what) {
  flush_output();  // the error line belongs after what the console already shows
  const std::string text = "jex: " + what + "\n";
  write_error(text.data(), text.size());
}

void Host::track_cursor(const char* text, size_t size) {
  // Console text is nearly all printable: eight bytes with nothing below 14 (no '\b', '\n' or
  // '\r') move the cursor eight columns, and only the others are looked at one by one.
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  constexpr uint64_t HIGHS = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    // A byte below 14 sets its high bit here; bytes from 0x80 up never do (~word clears it).
    if (((word - 14 * ONES) & ~word & HIGHS) != 0) break;
    column_ += 8;
  }
  for (; i < size; ++i) {
    switch (text[i]) {
      case '\n':
        column_ = 1;
        ++row_;
        break;
      case '\r':
        column_ = 1;
        break;
      case '\b':
        if (column_ > 1) --column_;
        break;
      default:
        ++column_;  // console text is single-byte (code page 437) until the host translates it
        break;
    }
  }
}

void Host::move_cursor(int column, int row) {
  if (column < 1 || row < 1) return;  // off the screen: the cursor stays
  if (row == row_ && column < column_) {
    static const char BACK[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
    size_t left = static_cast<size_t>(column_ - column);
    column_ = column;
    while (left > 0) {
      const size_t step = std::min(left, sizeof BACK - 1);
      write_output(BACK, step);
      left -= step;
    }
    return;
  }
  place_cursor(column, row);
  column_ = column;
  row_ = row;
}

void Host::write_text(const char* text, size_t size) {
  track_cursor(text, size);
  write_output(text, size);
}

void Host::clear_screen() {
  blank_screen();
  column_ = 1;
  row_ = 1;
}

std::unique_ptr<Stream> Host::open_file(const std::string& path, const char* mode) {
  OpenMode open_mode;
  if (std::strcmp(mode, "rb") == 0) {
    open_mode = OpenMode::READ;
  } else if (std::strcmp(mode, "wb") == 0) {
    open_mode = OpenMode::WRITE;
  } else if (std::strcmp(mode, "ab") == 0) {
    open_mode = OpenMode::APPEND;
  } else if (std::strcmp(mode, "r+b") == 0) {
    open_mode = OpenMode::UPDATE;
  } else if (std::strcmp(mode, "wbx") == 0) {
    open_mode = OpenMode::EXCLUSIVE;
  } else {
    return nullptr;
  }
  return make_stream(open_handle(path, open_mode), open_mode != OpenMode::READ);
}

std::unique_ptr<Stream> Host::open_program() { return make_stream(open_program_handle(), false); }

std::unique_ptr<Stream> Host::make_stream(std::unique_ptr<FileHandle> handle, bool writing) {
  if (!handle) return nullptr;
  auto stream = std::make_unique<Stream>(*this, std::move(handle), writing);
  if (stream->set_buffer(STREAM_FIRST_BUFFER) != 0) {
    stream->close();
    return nullptr;
  }
  return stream;
}

int Host::cores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

std::thread Host::start_helper(std::function<void()> work) { return std::thread(std::move(work)); }

bool Host::keeps_names(const std::string& /*path*/) { return true; }

int Host::dos_directory(const std::string& /*host_directory*/, std::string& /*dos_path*/) {
  return -1;
}

int Host::read_key() {
  flush_output();
  return read_console_key();
}

bool Host::read_line(std::string& line) {
  flush_output();
  bool echoed = false;
  if (!read_console_line(line, echoed)) return false;
  if (echoed) {
    track_cursor(line.data(), line.size());
    track_cursor("\n", 1);
  }
  return true;
}

int Host::current_directory(int drive, std::string& directory) {
  std::string found;
  if (drive_directory(drive, found) != 0) return -1;
  if (found.size() > MAX_DIRECTORY_NAME) return fail(ENAMETOOLONG);
  directory = found;
  return 0;
}

int Host::run_command(const std::string& command_line) {
  if (!interpreter_named()) {
    fail(ENOENT);
    return COMMAND_NO_INTERPRETER;
  }
  if (command_line.size() > MAX_COMMAND_LINE) return fail(E2BIG);
  flush_output();  // what was printed shows before anything the command prints
  return run_interpreter(command_line);
}

DiskSpace Host::disk_space(uint64_t available_bytes, uint64_t total_bytes,
                           uint32_t bytes_per_sector, uint64_t sectors_per_cluster) {
  const uint64_t sector = std::max<uint32_t>(bytes_per_sector, 1);
  const uint64_t sectors = std::clamp<uint64_t>(sectors_per_cluster, 1, 32768);
  const uint64_t cluster = sectors * sector;
  auto clusters = [&](uint64_t bytes) {
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / cluster, UINT32_MAX));
  };
  return DiskSpace{clusters(available_bytes), clusters(total_bytes),
                   static_cast<uint32_t>(sector), static_cast<uint32_t>(sectors)};
}

void Host::end_process(int status) { std::exit(status); }

void Host::exit_program(int status) {
  // close() unregisters, so work from a copy.
  const std::vector<Stream*> open_streams = streams_;
  for (Stream* stream : open_streams) stream->close();
  delete_temporary_files();
  flush_output();
  give_back_console();
  end_process(status & 0xFF);
  std::abort();  // end_process never returns; this keeps the promise if a host breaks it
}

std::unique_ptr<Stream> Host::create_temporary_file(const std::string& path) {
  std::unique_ptr<FileHandle> handle = create_temporary(path);
  if (!handle) return nullptr;
  auto stream = std::make_unique<Stream>(*this, std::move(handle), true);
  if (stream->set_buffer(STREAM_FIRST_BUFFER) != 0) {
    stream->close();
    delete_file(path);
    remove_temporary_file(path);
    return nullptr;
  }
  return stream;
}

void Host::register_stream(Stream* stream) { streams_.push_back(stream); }

void Host::unregister_stream(Stream* stream) {
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

}  // namespace jex
