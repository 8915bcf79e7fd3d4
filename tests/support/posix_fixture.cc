// The POSIX host tests' directory, environment and standard streams.

#include "tests/support/posix_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace jex {

namespace fs = std::filesystem;

// Runs before and after each test, so neither the caller's settings nor those of an earlier test
// leak in.
void clear_host_environment() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    ::unsetenv((std::string("JEX_DRIVE_") + letter).c_str());
  }
  ::unsetenv("JEX_DISPLAY");
  ::unsetenv("COMSPEC");
  ::unsetenv("LC_ALL");
}

void PosixFixture::SetUp() {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/jex-posix-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(pattern));
  char real[PATH_MAX];
  // Links in the path are resolved, so that top_ matches what getcwd reports inside the directory.
  ASSERT_NE(nullptr, ::realpath(pattern, real));
  top_ = real;
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  saved_cwd_ = cwd;
  clear_host_environment();
  ASSERT_EQ(0, ::chdir(top_.c_str()));
}

void PosixFixture::TearDown() {
  // The test directory is left before it is removed, and the process returns to where SetUp found
  // it.
  ASSERT_EQ(0, ::chdir(saved_cwd_.c_str()));
  clear_host_environment();
  std::error_code ignored;
  // A test may leave a directory that nobody may search.
  for (const auto& entry : fs::recursive_directory_iterator(
           top_, fs::directory_options::skip_permission_denied, ignored)) {
    // The mode is repaired before the iterator steps into the directory, so its contents can be
    // visited and removed. Links are passed over because chmod would follow them to targets that
    // may lie outside the test's tree.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      ::chmod(entry.path().c_str(), 0755);
    }
  }
  fs::remove_all(top_, ignored);
}

void PosixFixture::make_dirs(const std::string& relative) const {
  fs::create_directories(at(relative));
}

void PosixFixture::write(const std::string& relative, const std::string& content) const {
  // The temporary stream closes at the end of the statement, so the content is on disk when this
  // returns.
  std::ofstream(at(relative), std::ios::binary) << content;
}

std::string PosixFixture::read(const std::string& relative) const {
  std::ifstream in(at(relative), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PosixFixture::exists(const std::string& relative) const {
  struct stat info;
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat(at(relative).c_str(), &info) == 0;
}

void PosixFixture::map(char letter, const std::string& relative) const {
  ::setenv((std::string("JEX_DRIVE_") + letter).c_str(), at(relative).c_str(), 1);
}

void PosixFixture::enter(const std::string& relative) const {
  ASSERT_EQ(0, ::chdir(at(relative).c_str()));
}

// Goes through the host under test, where write() goes straight to the file system. True requires
// close to report success too, not just the open.
bool PosixFixture::put(Host& host, const std::string& path, const std::string& content,
                       const char* mode) {
  std::unique_ptr<Stream> stream = host.open_file(path, mode);
  if (!stream) return false;
  for (char c : content) stream->put_byte(static_cast<unsigned char>(c));
  return stream->close() == 0;
}

std::string PosixFixture::get(Host& host, const std::string& path) {
  std::unique_ptr<Stream> stream = host.open_file(path, "rb");
  // A marker text, so that a failed open can be told from an empty file.
  if (!stream) return "<no file>";
  std::string content;
  for (int c = stream->get_byte(); c >= 0; c = stream->get_byte()) content += static_cast<char>(c);
  return content;
}

bool open_pty(int& master, int& slave) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. On success
  // the caller owns both descriptors.
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  return slave >= 0;
}

std::string read_terminal(int master, size_t size) {
  std::string shown;
  struct pollfd ready {master, POLLIN, 0};
  // Stops once size bytes are in, or after five seconds without any. The result may exceed size,
  // as one read takes up to 256 bytes.
  while (shown.size() < size && ::poll(&ready, 1, 5000) == 1) {
    char buffer[256];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  return shown;
}

StreamSwap::StreamSwap(int target, int replacement) : target_(target), saved_(::dup(target)) {
  // Text still buffered belongs to the old target and must go out before the descriptor changes.
  std::fflush(nullptr);
  ::dup2(replacement, target);
}

StreamSwap::~StreamSwap() {
  // Flushed again before the descriptor is restored, so what was printed during the swap reaches
  // the replacement.
  std::fflush(nullptr);
  ::dup2(saved_, target_);
  ::close(saved_);
}

int wait_for_child(pid_t child) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(child, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != child) return -1;
  // The shell's convention: a child ended by SIGKILL (9) gives 137. A wait that fails for a reason
  // other than an interruption gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace jex
