// A fresh directory per test for the POSIX host's own tests, which run against the real file
// system and terminal. The test starts in that directory with no drive mapped (drive C is then
// the directory), and with JEX_DISPLAY, COMSPEC and LC_ALL unset; each test sets what it needs,
// and the fixture clears it all again.

#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"

namespace jex {

class PosixFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host path of a name below the test's directory.
  std::string at(const std::string& relative) const { return top_ + "/" + relative; }
  void make_dirs(const std::string& relative) const;
  void write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;
  // Anything at the name, a link included (not followed).
  bool exists(const std::string& relative) const;
  // JEX_DRIVE_<letter> names the directory.
  void map(char letter, const std::string& relative) const;
  // The process's working directory, where the next host is started.
  void enter(const std::string& relative) const;

  // Writes a file through the host, as the installer does: false when it can't be opened or
  // closed.
  static bool put(Host& host, const std::string& path, const std::string& content,
                  const char* mode);
  // A file's content read through the host, or "<no file>".
  static std::string get(Host& host, const std::string& path);

  std::string top_;  // real path, no links on the way

 private:
  std::string saved_cwd_;
};

void clear_host_environment();

// A new pseudo-terminal, both ends open (the caller closes them); false when there is none.
bool open_pty(int& master, int& slave);

// What a terminal's master end has to read, until size bytes have come (or none come for a
// long while, when the test has failed anyway).
std::string read_terminal(int master, size_t size);

// Puts a file, pipe or terminal in place of a standard stream for as long as it lives.
class StreamSwap {
 public:
  StreamSwap(int target, int replacement);
  ~StreamSwap();
  StreamSwap(const StreamSwap&) = delete;
  StreamSwap& operator=(const StreamSwap&) = delete;

 private:
  int target_;
  int saved_;
};

// Runs body in a child process and returns its exit status, or 128 + the signal that ended it.
// The child never returns into the test: body's result is its exit status.
int wait_for_child(pid_t child);

template <typename Body>
int run_in_child(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  return wait_for_child(child);
}

}  // namespace jex
