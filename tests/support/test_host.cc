// The in-memory test host. Faults are switched on by the test and reported through the last
// error as the POSIX host would report them (errno numbers), so report_error reads the same.

#include "tests/support/test_host.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "control/run.h"

namespace jex {

// An open file. It points straight at its TestFile and is registered in the host's open_handles_
// under the file's key. Deleting and renaming find the handles through that registration and point
// them at the file's new place before the old one goes, which keeps file_ valid.
class TestFileHandle : public FileHandle {
 public:
  // The key must be in files already, since at() throws for a missing one; open_handle therefore
  // makes a new file's entry before the handle.
  TestFileHandle(TestHost& host, std::string key, OpenMode mode)
      : host_(host), key_(std::move(key)), mode_(mode), file_(&host.files.at(key_)) {
    registration_ = host_.open_handles_.emplace(key_, this);
    if (mode_ == OpenMode::APPEND) position_ = file().data.size();
  }
  ~TestFileHandle() override { detach(); }

  // The file stays this handle's when its name goes to another file or to none.
  void detach() {
    // end() marks a handle with no registration, so the destructor can detach again after a delete
    // has done so. Erasing one multimap entry leaves the iterators of the other handles valid.
    if (registration_ != host_.open_handles_.end()) host_.open_handles_.erase(registration_);
    registration_ = host_.open_handles_.end();
  }
  void follow(TestFile* file) { file_ = file; }
  // The file was renamed: the handle goes with it.
  void rename(const std::string& key, TestFile* file) {
    // The old registration has to go before key_ changes. From here on the fault switches and the
    // byte counts go by the new name.
    detach();
    key_ = key;
    file_ = file;
    registration_ = host_.open_handles_.emplace(key_, this);
  }

  // As read, from offset, but called from helper threads: it touches neither the host's last
  // error nor the position.
  long read_at(uint64_t offset, uint8_t* data, size_t size) override {
    // Several threads may be in here at once, so the only host state written is the atomic
    // counter. Tests must not change the files or the fault switches while such reads run.
    if (!host_.read_anywhere) return READ_AT_UNSUPPORTED;
    if (host_.fail_read.count(key_) != 0) return -1;
    const std::vector<uint8_t>& bytes = file().data;
    if (offset >= bytes.size()) return 0;
    size_t take = static_cast<size_t>(std::min<uint64_t>(size, bytes.size() - offset));
    // With the bad place at 40, a read of 100 bytes from offset 0 gives 40, and one from offset 40
    // fails.
    const auto bad = host_.fail_read_from.find(key_);
    if (bad != host_.fail_read_from.end()) {
      if (offset >= bad->second) return -1;
      take = static_cast<size_t>(std::min<uint64_t>(take, bad->second - offset));
    }
    if (take > 0) std::memcpy(data, bytes.data() + offset, take);
    host_.bytes_read_at += take;
    return static_cast<long>(take);
  }

  std::unique_ptr<FileHandle> duplicate() override {
    // The new handle is opened by key, so the key must still lead to this very file; after a
    // delete or a replacement it could open another one. This way round open_handle, an open is
    // neither counted nor made to fail.
    const auto found = host_.files.find(key_);
    if (found == host_.files.end() || &found->second != file_) return nullptr;  // name moved
    return std::make_unique<TestFileHandle>(host_, key_, OpenMode::READ);
  }

  long read(uint8_t* data, size_t size) override {
    if (host_.fail_read.count(key_) != 0) {
      host_.set_last_error(EIO);
      return -1;
    }
    const std::vector<uint8_t>& bytes = file().data;
    if (position_ >= bytes.size()) return 0;
    size_t take = std::min(size, bytes.size() - position_);
    const auto bad = host_.fail_read_from.find(key_);
    if (bad != host_.fail_read_from.end()) {
      if (position_ >= bad->second) {
        host_.set_last_error(EIO);
        return -1;
      }
      take = static_cast<size_t>(std::min<uint64_t>(take, bad->second - position_));
    }
    std::memcpy(data, bytes.data() + position_, take);
    // Noted before the position moves. The caller already has the old bytes, so only later reads
    // see the new content, and erasing the entry makes the change happen once.
    const bool from_start = position_ == 0;
    position_ += take;
    host_.bytes_read[key_] += take;
    const auto change = host_.changed_after_first_read.find(key_);
    if (from_start && change != host_.changed_after_first_read.end()) {
      file().data = std::move(change->second);
      host_.changed_after_first_read.erase(change);
    }
    return static_cast<long>(take);
  }

  long write(const uint8_t* data, size_t size) override {
    if (mode_ == OpenMode::READ) {
      host_.set_last_error(EBADF);
      return -1;
    }
    // With 10 bytes left on the disk, a write of 16 stores 10, returns 10 and sets ENOSPC; the
    // next write stores nothing and returns 0.
    const long allowed = host_.take_disk_space(static_cast<long>(size));
    std::vector<uint8_t>& bytes = file().data;
    // Appending goes to the end as it is now, whatever a seek or another handle's write did since
    // the last one.
    if (mode_ == OpenMode::APPEND) position_ = bytes.size();
    // The file only grows here: a write inside it keeps the length, and one that starts past the
    // end, after a seek, fills the gap with zeros.
    if (bytes.size() < position_ + static_cast<size_t>(allowed)) {
      bytes.resize(position_ + static_cast<size_t>(allowed));
    }
    // A full disk may allow nothing into a file that is still empty (no storage to copy to).
    if (allowed > 0) std::memcpy(bytes.data() + position_, data, static_cast<size_t>(allowed));
    position_ += static_cast<size_t>(allowed);
    if (static_cast<size_t>(allowed) < size) host_.set_last_error(ENOSPC);
    return allowed;
  }

  // Reads the source as its read would, from offset on and leaving it where it was, and writes
  // what it got as write does.
  long copy_from(FileHandle& source, uint64_t offset, size_t size) override {
    auto* from = dynamic_cast<TestFileHandle*>(&source);
    if (!host_.copy_between_files || from == nullptr || mode_ == OpenMode::READ) {
      return COPY_UNSUPPORTED;
    }
    // read works at the handle's own position, so that is moved to offset for the copy and put
    // back after it. Going through read also applies the source's read faults and counts its
    // bytes.
    const size_t kept = from->position_;
    from->position_ = static_cast<size_t>(offset);
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    while (got < size) {
      const long read = from->read(bytes.data() + got, size - got);
      if (read <= 0) break;
      got += static_cast<size_t>(read);
    }
    from->position_ = kept;
    // Getting nothing when bytes were asked for is a failure, even at the source's end. If some
    // bytes came before a fault, they are written and counted, and the fault shows in the next
    // call.
    if (got == 0 && size > 0) {
      if (host_.last_error() == 0) host_.set_last_error(EIO);
      return -1;
    }
    return got == 0 ? 0 : write(bytes.data(), got);
  }

  bool reserve(uint64_t size) override {
    host_.reservations.push_back(size);
    return false;  // as a system that sets nothing aside
  }

  int seek(uint32_t offset) override {
    if (host_.fail_seek || host_.seeks_before_failure == 0) {
      host_.set_last_error(EINVAL);
      return -1;
    }
    // With seeks_before_failure at 2, two seeks succeed and bring it to 0, where it stays and
    // fails every later one. A negative count is never touched.
    if (host_.seeks_before_failure > 0) --host_.seeks_before_failure;
    position_ = offset;
    return 0;
  }

  int64_t length() override { return static_cast<int64_t>(file().data.size()); }

  int get_time(FileStamp& stamp) override {
    if (host_.fail_get_time) {
      host_.set_last_error(EACCES);
      return -1;
    }
    stamp = file().stamp;
    return 0;
  }

  int set_time(const FileStamp& stamp) override {
    if (host_.fail_set_time) {
      host_.set_last_error(EPERM);
      return -1;
    }
    file().stamp = stamp;
    return 0;
  }

  int make_runnable() override {
    file().runnable = true;
    return 0;
  }

  int close() override {
    // The failure undoes nothing: written data stays, and the handle remains registered until it
    // is destroyed.
    if (host_.fail_close.count(key_) != 0) {
      host_.set_last_error(EIO);
      return -1;
    }
    return 0;
  }

 private:
  TestFile& file() { return *file_; }

  TestHost& host_;
  std::string key_;  // the name it was opened by, which the fault switches go by
  OpenMode mode_;
  // Points into files, or into unlinked_files_ once the name is gone. Neither a map nor a list
  // moves its elements, so other files can come and go.
  TestFile* file_;
  std::multimap<std::string, TestFileHandle*>::iterator registration_;
  size_t position_ = 0;
};

// Only the drives within the default drive_count become ready; a test that raises the count later
// must set ready for the added ones itself.
TestHost::TestHost() {
  for (TestDrive& drive : drives) drive.ready = false;
  for (int d = 0; d < drive_count; ++d) drives[d].ready = true;
}

// With C current and DEMO its directory, "sub\..\a.txt" becomes "\DEMO\sub\..\a.txt", whose parts
// end as DEMO and A.TXT, giving "C:\DEMO\A.TXT". A path like "e:x" starts from the current
// directory of E, not of C.
std::string TestHost::key(const std::string& path) const {
  std::string rest = path;
  int drive = current;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    drive = std::toupper(static_cast<unsigned char>(rest[0])) - 'A';
    rest = rest.substr(2);
  }
  std::vector<std::string> parts;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
    // Relative: from the drive's current directory.
    std::string cur = drives[drive].current_directory;
    rest = cur + "\\" + rest;
  }
  std::string part;
  auto flush = [&]() {
    // Empty parts come from leading, trailing or doubled separators and are dropped like ".".
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // At the root there is nothing to pop, so ".." stays there.
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  flush();
  std::string result(1, static_cast<char>('A' + drive));
  result += ':';
  for (const std::string& p : parts) result += "\\" + p;
  return result;
}

// The parent of "C:\A" is "C:", and the parent of "C:" is "C:" again, so loops that climb must
// stop at a length of 2.
std::string TestHost::parent_of(const std::string& k) const {
  const size_t slash = k.rfind('\\');
  return slash == std::string::npos ? k.substr(0, 2) : k.substr(0, slash);
}

void TestHost::add_file(const std::string& path, const std::vector<uint8_t>& data,
                        FileStamp stamp) {
  const std::string k = key(path);
  // Enters every directory above the file, so that a test need not add them first. The root is
  // left out, since dirs doesn't hold roots.
  for (std::string dir = parent_of(k); dir.size() > 2; dir = parent_of(dir)) dirs.insert(dir);
  files[k] = TestFile{data, stamp, false};
}

void TestHost::add_file(const std::string& path, const std::string& data, FileStamp stamp) {
  add_file(path, std::vector<uint8_t>(data.begin(), data.end()), stamp);
}

void TestHost::add_dir(const std::string& path) {
  const std::string k = key(path);
  for (std::string dir = k; dir.size() > 2; dir = parent_of(dir)) dirs.insert(dir);
}

bool TestHost::has_file(const std::string& path) const { return files.count(key(path)) != 0; }

const TestFile& TestHost::file(const std::string& path) const {
  auto found = files.find(key(path));
  if (found == files.end()) throw std::logic_error("no such test file: " + path);
  return found->second;
}

std::string TestHost::file_text(const std::string& path) const {
  const TestFile& f = file(path);
  return std::string(f.data.begin(), f.data.end());
}

// A backspace only moves the column; the old character stays until another is written over it.
// "abc\b\bX" shows as "aXc". There is always at least one line, even for empty output.
std::vector<std::string> TestHost::screen_lines() const {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : output) {
    if (c == '\f') {
      lines.assign(1, std::string());
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else {
      std::string& line = lines.back();
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  return lines;
}

// Newlines go between lines only, so output that ends in a newline, whose last line is empty,
// still ends in exactly one.
std::string TestHost::screen() const {
  std::string text;
  const std::vector<std::string> lines = screen_lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size()) text += '\n';
  }
  return text;
}

int TestHost::read_console_key() {
  if (input_pos >= input.size()) return KEY_END;
  // The cast keeps bytes above 127 from turning negative where char is signed.
  return static_cast<unsigned char>(input[input_pos++]);
}

bool TestHost::read_console_line(std::string& line, bool& /*echoed*/) {
  // Ctrl-Z at the start of a line is left unread, so later line reads end there too. Further
  // along, it ends the line, which is still returned, and drops the rest of the input.
  if (input_pos >= input.size() || input[input_pos] == '\x1a') return false;
  std::string typed;
  while (input_pos < input.size()) {
    const char c = input[input_pos++];
    if (c == '\n') break;
    if (c == '\x1a') {
      input_pos = input.size();
      break;
    }
    if (c != '\r') typed += c;
  }
  line = typed;
  return true;
}

int TestHost::delete_file(const std::string& path) {
  const std::string k = key(path);
  if (fail_delete.count(k) != 0) {
    set_last_error(EACCES);
    return -1;
  }
  if (files.count(k) == 0) {
    set_last_error(ENOENT);
    return -1;
  }
  if (files[k].read_only) {  // as the POSIX host keeps a file that nobody may write
    set_last_error(EACCES);
    return -1;
  }
  // Must come before the erase, because it copies the file out of files for the handles still open
  // on it.
  detach_open_handles(k);
  files.erase(k);
  return 0;
}

void TestHost::detach_open_handles(const std::string& k) {
  const auto [first, last] = open_handles_.equal_range(k);
  if (first == last) return;
  // All open handles share this one copy, so what one of them writes the others still read.
  unlinked_files_.push_back(files.at(k));
  // detach erases from the multimap, which would invalidate the iterator of a loop running over
  // it, so the handles are collected first.
  std::vector<TestFileHandle*> handles;
  for (auto it = first; it != last; ++it) handles.push_back(it->second);
  for (TestFileHandle* handle : handles) {
    handle->detach();
    handle->follow(&unlinked_files_.back());
  }
}

int TestHost::make_directory(const std::string& path) {
  const std::string k = key(path);
  if (fail_make_directory || fail_creates) {
    set_last_error(EACCES);
    return -1;
  }
  if (dirs.count(k) != 0 || files.count(k) != 0 || k.size() <= 2) {
    set_last_error(EEXIST);
    return -1;
  }
  const std::string parent = parent_of(k);
  if (parent.size() > 2 && dirs.count(parent) == 0) {
    set_last_error(ENOENT);
    return -1;
  }
  dirs.insert(k);
  return 0;
}

int TestHost::remove_directory(const std::string& path) {
  const std::string k = key(path);
  if (dirs.count(k) == 0) {
    set_last_error(files.count(k) != 0 ? ENOTDIR : ENOENT);
    return -1;
  }
  // The trailing backslash keeps a neighbour from counting as content: "C:\AB" doesn't start with
  // "C:\A\".
  const std::string inside = k + "\\";
  auto holds = [&inside](const std::string& name) { return name.rfind(inside, 0) == 0; };
  if (std::any_of(files.begin(), files.end(), [&](const auto& f) { return holds(f.first); }) ||
      std::any_of(dirs.begin(), dirs.end(), holds)) {
    set_last_error(ENOTEMPTY);
    return -1;
  }
  dirs.erase(k);
  return 0;
}

int TestHost::change_directory(const std::string& path) {
  const std::string k = key(path);
  if (fail_change_directory || (k.size() > 2 && dirs.count(k) == 0)) {
    set_last_error(ENOENT);
    return -1;
  }
  // Sets the directory of the path's own drive and leaves the current drive alone, as DOS does.
  // "C:\DEMO\SUB" is stored as "DEMO\SUB", the root "C:" as an empty string.
  drives[k[0] - 'A'].current_directory = k.size() > 3 ? k.substr(3) : "";
  return 0;
}

int TestHost::rename_file(const std::string& from, const std::string& to) {
  const std::string source = key(from);
  const std::string target = key(to);
  if (fail_rename || files.count(source) == 0) {
    set_last_error(fail_rename ? EACCES : ENOENT);
    return -1;
  }
  // Without this, the steps below would copy the file onto itself and then erase it.
  if (source == target) return 0;
  // Handles on a replaced target must get their copy of the old content before the next line
  // overwrites it.
  detach_open_handles(target);
  files[target] = files[source];
  const auto [first, last] = open_handles_.equal_range(source);
  std::vector<TestFileHandle*> handles;
  for (auto it = first; it != last; ++it) handles.push_back(it->second);
  // The source's handles move to the new entry before the old one is erased, else they would point
  // at a destroyed file.
  for (TestFileHandle* handle : handles) handle->rename(target, &files[target]);
  files.erase(source);
  return 0;
}

int TestHost::select_drive(int drive) {
  // A drive that can't be selected leaves the current one as it was. The result is the drive count
  // either way, so a caller has to look at current_drive to learn whether it worked.
  if (drive >= 0 && drive < drive_count && drives[drive].ready) current = drive;
  return drive_count;
}

int TestHost::drive_directory(int index, std::string& directory) {
  if (index < 0 || index >= drive_count || !drives[index].ready) {
    set_last_error(ENODEV);
    return -1;
  }
  directory = drives[index].current_directory;
  return 0;
}

void TestHost::free_space(int index, DiskSpace& space) {
  if (index < 0 || index >= 26 || index >= drive_count || !drives[index].ready) {
    space = DiskSpace{0xDEAD, 0xBEEF, 0, DRIVE_NOT_READY};
    return;
  }
  space = drives[index].space;
}

std::unique_ptr<uint8_t[]> TestHost::allocate_buffer(size_t size) {
  if (size > heap_limit) return nullptr;
  return Host::allocate_buffer(size);
}

int TestHost::run_interpreter(const std::string& command_line) {
  if (refuse_commands) {
    set_last_error(EPERM);
    return -1;
  }
  // Nothing is executed: the command line and the place it would have run in are recorded for the
  // test, and success is reported.
  commands_run.push_back(command_line);
  const std::string& dir = drives[current].current_directory;
  command_dirs.push_back(std::string(1, static_cast<char>('A' + current)) + ":" +
                         (dir.empty() ? "" : "\\" + dir));
  return 0;
}

// Grants as much of wanted as is left and takes it off; a negative disk_bytes_left means no limit.
long TestHost::take_disk_space(long wanted) {
  if (disk_bytes_left < 0) return wanted;
  const long allowed = std::min<long>(wanted, static_cast<long>(disk_bytes_left));
  disk_bytes_left -= allowed;
  return allowed;
}

bool TestHost::write_output(const char* text, size_t size) {
  // Text that would pass the limit is refused whole: with a limit of 10 and 8 bytes written, 3
  // more leave the output at 8, while 2 more still fit.
  if (fail_output_after >= 0 && output.size() + size > static_cast<size_t>(fail_output_after)) {
    return false;
  }
  output.append(text, size);
  return true;
}

void TestHost::write_error(const char* text, size_t size) { errors.append(text, size); }

// The common errors have fixed texts, so expected output doesn't hang on the C library's wording;
// the others do.
std::string TestHost::error_text(int error) const {
  switch (error) {
    case ENOENT:
      return "No such file or directory";
    case EACCES:
      return "Permission denied";
    case ENOSPC:
      return "No space left on device";
    case ENOMEM:
      return "Not enough memory";
    default:
      return std::strerror(error);
  }
}

void TestHost::place_cursor(int, int) {}

// The form feed stays in output as the mark at which screen_lines starts afresh.
void TestHost::blank_screen() { output += '\f'; }

std::unique_ptr<FileHandle> TestHost::open_handle(const std::string& path, OpenMode mode) {
  const std::string k = key(path);
  // Counted before any check, so failed opens count too.
  ++open_count[k];
  if (fail_open.count(k) != 0) {
    set_last_error(EACCES);
    return nullptr;
  }
  if (dirs.count(k) != 0 || k.size() <= 2) {
    set_last_error(EISDIR);
    return nullptr;
  }
  auto existing = files.find(k);
  if (mode == OpenMode::READ || mode == OpenMode::UPDATE) {
    if (existing == files.end()) {
      set_last_error(ENOENT);
      return nullptr;
    }
    if (mode == OpenMode::UPDATE && existing->second.read_only) {
      set_last_error(EACCES);
      return nullptr;
    }
    return std::make_unique<TestFileHandle>(*this, k, mode);
  }
  if (existing != files.end()) {
    if (mode == OpenMode::EXCLUSIVE) {
      set_last_error(EEXIST);
      return nullptr;
    }
    if (existing->second.read_only) {
      set_last_error(EACCES);
      return nullptr;
    }
    // WRITE empties the file but keeps its entry, stamp included; APPEND reaches this point as
    // well and keeps the data.
    if (mode == OpenMode::WRITE) existing->second.data.clear();
    return std::make_unique<TestFileHandle>(*this, k, mode);
  }
  const std::string parent = parent_of(k);
  const int drive = k[0] - 'A';
  if (drive >= drive_count || !drives[drive].ready || (parent.size() > 2 && dirs.count(parent) == 0)) {
    set_last_error(ENOENT);
    return nullptr;
  }
  // Only the making of new files is refused; existing ones were handled above and can still be
  // written.
  if (fail_creates) {
    set_last_error(EACCES);
    return nullptr;
  }
  files[k] = TestFile{};
  return std::make_unique<TestFileHandle>(*this, k, mode);
}

std::unique_ptr<FileHandle> TestHost::create_temporary(const std::string& path) {
  std::unique_ptr<FileHandle> handle = open_handle(path, OpenMode::EXCLUSIVE);
  // Registered only once the file was really made. If the name was taken, the file there belongs
  // to someone else and must not be deleted at the end.
  if (handle) temporaries_.push_back(path);
  return handle;
}

void TestHost::remove_temporary_file(const std::string& path) {
  // Takes the path off the list and leaves the file alone. Paths are compared as spelled, not by
  // key, so it must be given just as it was to create_temporary.
  temporaries_.erase(std::remove(temporaries_.begin(), temporaries_.end(), path),
                     temporaries_.end());
}

void TestHost::delete_temporary_files() {
  const std::vector<std::string> registered = temporaries_;
  // A delete that fails is passed over, and the list is emptied all the same.
  for (const std::string& path : registered) delete_file(path);
  temporaries_.clear();
}

// Throwing in place of ending the process unwinds the program's stack, which destroys its open
// handles, and lets the test go on to inspect the host.
void TestHost::end_process(int status) { throw ProgramExit{status}; }

int run_program(TestHost& host, const std::vector<std::string>& args) {
  try {
    const int status = run_installer(host, args);
    // A normal end takes the same way out as a fatal one. No status is returned after the try
    // block, so exit_program must not come back.
    host.exit_program(status);
  } catch (const ProgramExit& exit) {
    return exit.status;
  }
}

}  // namespace jex
