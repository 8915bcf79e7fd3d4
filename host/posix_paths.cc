#include "host/posix_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/cp437.h"
#include "host/posix_features.h"

namespace jex::posix {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Directories on a walk are held only to walk on from them, or to act in them: without
// opening what they hold where the system allows that.
#if JEX_HAVE_O_PATH
constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
// Without O_PATH the open asks for read permission on the directory, not just search permission.
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
#endif

int open_directory(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, DIRECTORY_FLAGS);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void append_host(std::string& base, const std::string& name) {
  if (!base.empty() && base.back() != '/') base += '/';
  base += name;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void apply_components(std::string_view text, std::vector<std::string>& parts) {
  // Room for every name at once: a path is split for every file, and a list grown name by name
  // is allocated again for each.
  const auto separators = std::count_if(text.begin(), text.end(), is_separator);
  parts.reserve(parts.size() + 1 + static_cast<size_t>(separators));
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
}

std::string join_host(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

Paths::Paths(const std::string& start_directory, ListingPolicy policy)
    : start_directory_(start_directory), listings_(policy) {
  for (int letter = 0; letter < 26; ++letter) {
    const std::string variable = std::string("JEX_DRIVE_") + static_cast<char>('A' + letter);
    const char* value = std::getenv(variable.c_str());
    std::string root;
    if (value != nullptr && *value != '\0') {
      root = value;
    } else if (letter == 2) {
      root = start_directory_;
    } else {
      continue;
    }
    if (root[0] != '/') root = join_host(start_directory_, root);
    char real[PATH_MAX];
    // locate compares roots as text, so links are resolved here once.
    if (::realpath(root.c_str(), real) != nullptr) {
      root = real;
    } else {
      // A directory that does not exist (yet): the drive is mapped but not ready.
      std::vector<std::string> parts;
      // Cleaned by text alone, "/a/./b/../c/" becomes "/a/c", without the trailing slash that
      // would keep locate from matching "/a/c" itself.
      apply_components(root, parts);
      root = "/";
      for (const std::string& part : parts) root = join_host(root, part);
    }
    drives_[letter].mapped = true;
    drives_[letter].root = root;
  }
  std::vector<std::string> parts;
  // Needs the complete drive table. When no root holds the starting directory, current_ stays 2,
  // which is mapped in any case because C has a default.
  const int found = locate(start_directory_, parts);
  if (found >= 0) {
    current_ = found;
    drives_[found].directory = parts;
  }
}

void Paths::select(int drive) {
  if (drive >= 0 && drive < 26 && drives_[drive].mapped) current_ = drive;
}

int Paths::drive_count() const {
  // The count runs to the highest mapped letter, gaps included: with C and F mapped it is 6.
  int count = 3;
  for (int letter = 0; letter < 26; ++letter) {
    if (drives_[letter].mapped) count = std::max(count, letter + 1);
  }
  return count;
}

int Paths::map_spare_drive(const std::string& root) {
  for (int letter = 3; letter < 26; ++letter) {
    if (drives_[letter].mapped) continue;
    drives_[letter].mapped = true;
    drives_[letter].root = root;
    drives_[letter].directory.clear();
    return letter;
  }
  return -1;
}

// An index in range gives a pointer even for an unmapped drive, so callers have to look at mapped.
Drive* Paths::drive(int index) { return index >= 0 && index < 26 ? &drives_[index] : nullptr; }

int Paths::locate(const std::string& host_path, std::vector<std::string>& dos_parts) const {
  int best = -1;
  for (int letter = 0; letter < 26; ++letter) {
    const Drive& drive = drives_[letter];
    if (!drive.mapped) continue;
    const std::string& root = drive.root;
    // The character after the root must be a slash: "/data" holds "/data/x" but not "/database".
    // The root "/" ends in its own slash.
    const bool inside =
        host_path == root ||
        (host_path.compare(0, root.size(), root) == 0 &&
         (root.back() == '/' || (host_path.size() > root.size() && host_path[root.size()] == '/')));
    // Deepest root wins; among equal roots the first letter.
    if (inside && (best < 0 || root.size() > drives_[best].root.size())) best = letter;
  }
  if (best < 0) return -1;
  std::vector<std::string> host_parts;
  // What is left after the root may begin with a slash; that gives an empty part, which is
  // dropped.
  apply_components(std::string_view(host_path).substr(drives_[best].root.size()), host_parts);
  dos_parts.clear();
  for (const std::string& part : host_parts) {
    std::string dos;
    // A name code page 437 cannot write keeps its bytes; a walk finds it by them.
    dos_parts.push_back(utf8_to_cp437(part, dos) ? dos : part);
  }
  return best;
}

std::string Paths::match(const HeldDirectory& directory, const std::string& wanted,
                         const std::string& raw, bool& found, int& error) {
  error = 0;
  // A kept listing answers the whole lookup without asking the system: on tmpfs a lookup of a
  // missing name costs as much as the rest of a plan's probe. The listing was read by opening
  // "." in the directory, which the system allows only where names may be looked up, so a name
  // it lacks is one the system would not find (ENOENT; should the directory's permissions be
  // taken away later, the system would say EACCES). A name too long for any directory is left
  // to the system, which says so.
  std::string kept;
  if (wanted.size() <= NAME_MAX && raw.size() <= NAME_MAX &&
      listings_.look_up(directory.device(), directory.inode(), wanted, raw, kept, found)) {
    if (!found) error = ENOENT;
    return kept;
  }
  const int dir_fd = directory.get();
  found = true;
  struct stat info;
  if (::fstatat(dir_fd, wanted.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return wanted;
  const int exact_error = errno;
  if (raw != wanted && ::fstatat(dir_fd, raw.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return raw;
  std::string other;
  if (listings_.find(dir_fd, directory.device(), directory.inode(), wanted, other)) return other;
  found = false;
  error = exact_error;
  return wanted;
}

int Paths::hold(int at, const char* name, HeldDirectory& held) {
  UniqueFd fd(open_directory(at, name));
  struct stat info;
  if (!fd || ::fstat(fd.get(), &info) != 0) return errno;
  held = HeldDirectory(std::move(fd), info.st_dev, info.st_ino);
  return 0;
}

int Paths::split(const std::string& path, int& letter, std::string& root,
                 std::vector<std::string>& parts) const {
  if (path.empty() || path.find('\0') != std::string::npos) return ENOENT;
  const bool has_drive = path.size() >= 2 && path[1] == ':' &&
                         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  parts.clear();
  letter = -1;
  if (has_drive) {
    letter = upper_az(path[0]) - 'A';
    const Drive& drive = drives_[letter];
    if (!drive.mapped) return ENODEV;
    const std::string_view rest = std::string_view(path).substr(2);
    if (rest.empty() || !is_separator(rest[0])) parts = drive.directory;
    apply_components(rest, parts);
    root = drive.root;
  } else {
    // A host path: the command line's archive, in the host's own encoding.
    if (!is_separator(path[0])) apply_components(start_directory_, parts);
    apply_components(path, parts);
    root = "/";
  }
  return 0;
}

int Paths::walk(int letter, const std::string& root, const std::vector<std::string>& parts,
                size_t count, const Held*& found) {
  // The deepest directory held on the way, the drive's root at least.
  size_t from = 0;
  const Held* start = nullptr;
  for (const Held& held : held_) {
    const bool deeper = start == nullptr || held.parts.size() > from;
    if (held.drive != letter || held.parts.size() > count || !deeper ||
        !std::equal(held.parts.begin(), held.parts.end(), parts.begin())) {
      continue;
    }
    start = &held;
    from = held.parts.size();
  }
  // Each directory below is held on top of the one above it, which holds still meanwhile: a
  // walk that meets a missing name (every probe of a plan whose target is still to be made)
  // copies nothing.
  const Held* at = start;
  if (at == nullptr) {
    Held held{letter, {}, root, HeldDirectory()};
    if (const int error = hold(AT_FDCWD, root.c_str(), held.fd); error != 0) return error;
    at = keep(std::move(held));
  }
  const bool translate = letter >= 0;
  for (size_t i = from; i < count; ++i) {
    const std::string name = translate ? cp437_to_utf8(parts[i]) : parts[i];
    bool exists;
    int error;
    const std::string matched = match(at->fd, name, parts[i], exists, error);
    if (!exists) return error;  // nothing below a missing directory can be opened or made
    Held deeper{letter, at->parts, at->host_path, HeldDirectory()};
    if (const int opened = hold(at->fd.get(), matched.c_str(), deeper.fd); opened != 0) {
      return opened;
    }
    deeper.parts.push_back(parts[i]);
    append_host(deeper.host_path, matched);
    at = keep(std::move(deeper));
  }
  found = at;
  return 0;
}

const Paths::Held* Paths::keep(Held held) {
  if (held_.size() >= MAX_HELD) held_.erase(held_.begin());
  held_.push_back(std::move(held));
  return &held_.back();
}

int Paths::place(const std::string& path, PlacedName& placed) {
  int letter;
  std::string root;
  std::vector<std::string> parts;
  if (const int error = split(path, letter, root, parts); error != 0) return error;
  placed = PlacedName{};
  placed.drive = letter;
  const Held* directory = nullptr;
  if (const int error = walk(letter, root, parts, parts.empty() ? 0 : parts.size() - 1, directory);
      error != 0) {
    placed.dos_parts = std::move(parts);
    return error;
  }
  placed.directory = directory->fd;
  std::string host_path = directory->host_path;
  if (!parts.empty()) {
    const std::string name = letter >= 0 ? cp437_to_utf8(parts.back()) : parts.back();
    int unused;  // what becomes of a missing last name is for the caller's next call to say
    placed.name = match(placed.directory, name, parts.back(), placed.exists, unused);
    append_host(host_path, placed.name);
  } else {
    placed.exists = true;
  }
  placed.host_path = std::move(host_path);
  placed.dos_parts = std::move(parts);
  return 0;
}

int Paths::hold_directory(const std::string& path, HeldDirectory& held) {
  int letter;
  std::string root;
  std::vector<std::string> parts;
  if (const int error = split(path, letter, root, parts); error != 0) return error;
  const Held* directory = nullptr;
  if (const int error = walk(letter, root, parts, parts.size(), directory); error != 0) {
    return error;
  }
  held = directory->fd;
  return 0;
}

}  // namespace jex::posix
