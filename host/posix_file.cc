#include "host/posix_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/file_window.h"
#include "host/posix_features.h"

#if JEX_HAVE_FALLOCATE
#include <linux/magic.h>  // TMPFS_MAGIC
#include <sys/vfs.h>
#endif

namespace jex::posix {

namespace {

constexpr uint64_t RESERVE_FROM = 256 * 1024;  // bytes; smaller files gain nothing
constexpr size_t GATHER_BLOCK = 64 * 1024;      // bytes, a multiple of the page size

bool nobody_may_write(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The error for something at a name that is not a regular file.
int not_a_file(const struct stat& info) { return S_ISDIR(info.st_mode) ? EISDIR : EINVAL; }

int open_at(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int open_placed(const PlacedName& placed, OpenMode mode, struct stat& info, int& error) {
  error = 0;
  const int dir_fd = placed.directory.get();
  if (placed.name.empty()) {  // a drive's root, or the file system's
    error = EISDIR;
    return -1;
  }
  const char* name = placed.name.c_str();
  constexpr int COMMON = O_CLOEXEC | O_NOCTTY;
  const bool create = mode == OpenMode::EXCLUSIVE ||
                      ((mode == OpenMode::WRITE || mode == OpenMode::APPEND) && !placed.exists);
  if (create) {
    int flags = COMMON | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    if (mode == OpenMode::APPEND) flags |= O_APPEND;
    const int fd = open_at(dir_fd, name, flags);
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      error = errno;
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  // What is at the name, a link followed, before anything is opened.
  struct stat before;
  if (::fstatat(dir_fd, name, &before, 0) != 0) {
    error = errno;
    return -1;
  }
  if (!S_ISREG(before.st_mode)) {
    error = not_a_file(before);
    return -1;
  }
  int flags = COMMON | O_NONBLOCK;
  switch (mode) {
    case OpenMode::READ:
      flags |= O_RDONLY;
      break;
    case OpenMode::APPEND:
      flags |= O_WRONLY | O_APPEND;
      break;
    default:  // WRITE empties the file once it is known to be one; UPDATE leaves it
      flags |= O_WRONLY;
      break;
  }
  if (mode != OpenMode::READ && nobody_may_write(before)) {
    error = EACCES;
    return -1;
  }
  const int fd = open_at(dir_fd, name, flags);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // The name may have changed between the look and the opening: the descriptor decides.
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = not_a_file(info);
  } else if (mode != OpenMode::READ && nobody_may_write(info)) {
    error = EACCES;
  } else if (mode == OpenMode::WRITE && ::ftruncate(fd, 0) != 0) {
    error = errno;
  } else if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return -1;
  }
  if (mode == OpenMode::WRITE) info.st_size = 0;
  return fd;
}

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

long PosixFile::fail() {
  host_.set_last_error(errno);
  return -1;
}

long PosixFile::read(uint8_t* data, size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t got = ::read(fd_, data, size);
    if (got >= 0) {
      position_ += got;
      return static_cast<long>(got);
    }
    if (errno != EINTR) return fail();
  }
}

long PosixFile::read_at(uint64_t offset, uint8_t* data, size_t size) {
  if (fd_ < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<long>(done);
}

std::unique_ptr<FileHandle> PosixFile::duplicate() {
  if (fd_ < 0) return nullptr;
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(host_, fd, info_, stamps_);
}

long PosixFile::write(const uint8_t* data, size_t size) {
  if (fd_ < 0) return -1;
  if (!gathered_) return write_through(data, size);
  for (size_t done = 0; done < size;) {
    const size_t take = std::min(size - done, GATHER_BLOCK - held_);
    std::memcpy(gathered_.get() + held_, data + done, take);
    held_ += take;
    done += take;
    if (held_ == GATHER_BLOCK && !write_gathered()) return -1;
  }
  return static_cast<long>(size);
}

long PosixFile::write_through(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd_, data + done, size - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      host_.set_last_error(errno);
      // A full disk, or the file size limit, is a short write; anything else failed outright.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || done > 0) {
        return static_cast<long>(done);
      }
      return -1;
    }
    done += static_cast<size_t>(wrote);
    end_ += wrote;
  }
  return static_cast<long>(done);
}

bool PosixFile::write_gathered() {
  if (held_ == 0) return true;
  const size_t held = held_;
  held_ = 0;
  return write_through(gathered_.get(), held) == static_cast<long>(held);
}

bool PosixFile::reserve(uint64_t size) {
#if JEX_HAVE_FALLOCATE
  if (size < RESERVE_FROM || gathered_ || fd_ < 0) return false;
  // A reservation that keeps the size is not checked against the file size limit; a file that
  // could reach it is written as it comes, so the limit shows at the byte it is reached.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)) {
    return false;
  }
  if (::lseek(fd_, 0, SEEK_CUR) != 0) return false;  // only a new file written from its start
  // tmpfs sets space aside by clearing every page first, which costs more than the reservation
  // saves (a tenth of a 40 MiB install); its files are written as they come.
  struct statfs system;
  if (::fstatfs(fd_, &system) == 0 && system.f_type == TMPFS_MAGIC) return false;
  gathered_.reset(new (std::nothrow) uint8_t[GATHER_BLOCK]);
  if (!gathered_) return false;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    gathered_.reset();
    return false;
  }
  return true;
#else
  (void)size;
  (void)RESERVE_FROM;
  (void)GATHER_BLOCK;
  return false;
#endif
}

long PosixFile::copy_from(FileHandle& source, uint64_t offset, size_t size) {
#if JEX_HAVE_COPY_FILE_RANGE
  // The archive inside a self-extracting installer is a window on the program's file.
  if (auto* window = dynamic_cast<FileWindow*>(&source)) {
    return copy_from(window->whole_file(), window->start() + offset, size);
  }
  auto* from = dynamic_cast<PosixFile*>(&source);
  if (from == nullptr || from->fd_ < 0 || fd_ < 0) return COPY_UNSUPPORTED;
  if (!write_gathered()) return -1;
  loff_t in = static_cast<loff_t>(offset);
  // The system copies through a pipe of 16 pages: from a source off the page grid of this file
  // each pass moves a little under 64 KiB, every write after the first lands off the grid, and
  // the file's cache is built in small pieces, which costs more than the copy. Steps that end
  // on COPY_ALIGNMENT boundaries of this file keep every write on the grid.
  constexpr uint64_t PAGE = 4096;
  const bool off_grid = (offset - static_cast<uint64_t>(end_)) % PAGE != 0;
  size_t done = 0;
  while (done < size) {
    size_t step = size - done;
    if (off_grid) step = std::min(step, COPY_ALIGNMENT - static_cast<size_t>(end_) % COPY_ALIGNMENT);
    const ssize_t copied = ::copy_file_range(from->fd_, &in, fd_, nullptr, step, 0);
    if (copied > 0) {
      done += static_cast<size_t>(copied);
      end_ += copied;
      continue;
    }
    if (copied == 0) {  // the source ended
      host_.set_last_error(EIO);
      return static_cast<long>(done);
    }
    if (errno == EINTR) continue;
    // Between file systems that can't copy, or a kernel without the call: nothing was done.
    if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == ENOSYS || errno == EBADF)) {
      return COPY_UNSUPPORTED;
    }
    host_.set_last_error(errno);
    // As a write: a full disk or the size limit is a short copy, anything else failed outright.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || done > 0) {
      return static_cast<long>(done);
    }
    return -1;
  }
  return static_cast<long>(done);
#else
  (void)source;
  (void)offset;
  (void)size;
  return COPY_UNSUPPORTED;
#endif
}

int PosixFile::seek(uint32_t offset) {
  if (fd_ < 0 || !write_gathered()) return -1;
  // A file read from is where its reads have left it; positioning it there again can't fail,
  // and every entry of an archive is found by a seek, most often to just there.
  if (end_ == 0 && position_ == static_cast<off_t>(offset)) return 0;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  position_ = at;
  return at < 0 ? static_cast<int>(fail()) : 0;
}

int64_t PosixFile::length() {
  if (fd_ < 0 || !write_gathered()) return -1;
  if (end_ == 0) return static_cast<int64_t>(info_.st_size);  // nothing written since opened
  struct stat info;
  if (::fstat(fd_, &info) != 0) return fail();
  return static_cast<int64_t>(info.st_size);
}

int PosixFile::get_time(FileStamp& stamp) {
  if (fd_ < 0) return -1;
  struct stat info = info_;
  if (end_ != 0 && ::fstat(fd_, &info) != 0) return static_cast<int>(fail());  // written since
  stamp = stamp_from_time(info.st_mtime);
  return 0;
}

int PosixFile::set_time(const FileStamp& stamp) {
  // The stamp must follow the last write, or the write would move it again.
  if (fd_ < 0 || !write_gathered()) return -1;
  time_t when;
  if (!stamps_.to_time(stamp, when)) {
    host_.set_last_error(EINVAL);
    return -1;
  }
  // DOS keeps one time per file: the modification time. Access stays as the system keeps it.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return static_cast<int>(fail());
  info_.st_mtime = when;
  return 0;
}

int PosixFile::make_runnable() {
  if (fd_ < 0) return -1;
  struct stat info;
  if (::fstat(fd_, &info) != 0 || ::fchmod(fd_, (info.st_mode & 07777) | S_IXUSR) != 0) {
    return static_cast<int>(fail());
  }
  return 0;
}

int PosixFile::close() {
  if (fd_ < 0) return -1;
  const bool written = write_gathered();
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return static_cast<int>(fail());
  return written ? 0 : -1;
}

}  // namespace jex::posix
