// The POSIX host. DOS paths ("C:\DIR\NAME") are resolved by this file alone: each drive letter
// is a host directory, every drive keeps its own current directory here (the process never
// changes its working directory), "." and ".." are taken lexically so no path climbs above its
// drive, and a component that does not exist exactly is matched without regard to a-z case, as
// a DOS file system would. DOS names are code page 437; on the host their bytes from 0x80 up are
// the UTF-8 characters they stand for.
//
// The terminal is put into raw mode when the host is made and given back as it was found on
// every way out: exit, the termination signals, a stop (Ctrl-Z) and around a command run. The
// typed directory line is edited here too, so the terminal's own line mode is never used.

#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <new>
#include <unordered_map>
#include <vector>

namespace jex {

namespace {

// Unicode code points of code page 437 bytes 0x80 to 0xFF.
const uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Length of the UTF-8 sequence that starts with the byte, 0 when no sequence can start with it.
int utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

char upper_az(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Applies the components of text to the list: empty parts and "." are dropped and ".." takes
// one away, never more than the list holds, so nothing climbs above where the list starts.
void apply_components(std::string_view text, std::vector<std::string>& parts) {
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

// join_host in place.
void append_host(std::string& base, const std::string& name) {
  if (!base.empty() && base.back() != '/') base += '/';
  base += name;
}

std::string join_host(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Directory listings for the lookups that ignore case. A name that is not in a directory exactly
// must be looked for among all its names, and installing N new files into one directory would
// list it N times over; so a directory, once listed, is kept in memory and kept in step with the
// file system by inotify, whose events are queued before the call that changed the directory
// returns. The cache answers only while its directory is the same (device and inode) and lives
// on a local file system, whose every change inotify sees; anywhere else, or without inotify,
// every lookup lists the directory afresh, as it does for a directory listed only a few times.
class ListingCache {
 public:
  ListingCache() = default;
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;
  ~ListingCache() {
    if (fd_ >= 0) ::close(fd_);
  }

  // When directory's listing is kept and current, the name in it that a lookup of wanted (and
  // then of raw, the name's bytes as given) finds: the exact name first, then the first in byte
  // order of those equal without regard to a-z case, and otherwise wanted with found false. A
  // kept listing holds every name the directory has, so it answers without asking the file
  // system. known is what stat or lstat has just found at the directory's path, to check the
  // listing against. absent, on a miss, says that the file system would have answered ENOENT
  // for either name, so that nothing below it can be there either (see Listing::searchable).
  // False when the listing is not kept (nothing is changed then).
  bool kept(const std::string& directory, const struct stat& known, const std::string& wanted,
            const std::string& raw, std::string& name, bool& found, bool& absent) {
    Listing* listing = cached(directory, &known);
    if (listing == nullptr) return false;
    found = listing->look_up(wanted, raw, name);
    absent = !found && listing->searchable && owner_may_search(known) &&
             asks_fit(directory, wanted) && asks_fit(directory, raw);
    return true;
  }

  // Whether directory's listing is kept and, as it stood after the events last applied, has
  // nothing for a lookup of wanted or raw. It only chooses the order in which to ask: it checks
  // neither the directory's identity nor the events since, so an answer never rests on it.
  bool foresees_miss(const std::string& directory, const std::string& wanted,
                     const std::string& raw) const {
    for (const Listing& listing : listings_) {
      std::string unused;
      if (listing.directory == directory) return !listing.look_up(wanted, raw, unused);
    }
    return false;
  }

  // The name in directory that equals wanted without regard to a-z case, the first in byte
  // order when several do; false when there is none, or the directory cannot be listed.
  // known, when given, is what lstat just found at the directory's path, so that the kept
  // listing can be checked against it without asking again.
  // consulted says that kept() was asked about this directory just before and had nothing.
  // searched says that the file system has just answered ENOENT for a name in directory.
  bool find(const std::string& directory, const struct stat* known, const std::string& wanted,
            std::string& found, bool consulted, bool searched) {
    if (!consulted) {
      if (Listing* listing = cached(directory, known)) return listing->first(fold(wanted), found);
    }
    // A directory is kept once listing it again and again has cost about what keeping it will.
    size_t& listed = entries_listed(directory);
    Listing fresh;
    const size_t keep_after = listings_.empty() ? FIRST_KEEP_AFTER_ENTRIES : KEEP_AFTER_ENTRIES;
    const bool keep = listed >= keep_after && start_watch(directory, fresh);
    fresh.searchable = searched;
    listed += LISTING_COST;
    // The watch comes first: a change while the directory is read is then queued as an event
    // and applied on top of what was read, in order.
    DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
    if (stream == nullptr) {
      if (keep) ::inotify_rm_watch(fd_, fresh.watch);
      return false;
    }
    bool any = false;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++listed;
      if (keep) fresh.add(std::string(name));
      if (equal_ignoring_az_case(name, wanted) && (!any || name < found)) {
        found = name;
        any = true;
      }
    }
    ::closedir(stream);
    if (keep) remember(std::move(fresh));
    return any;
  }

 private:
  static constexpr size_t MAX_LISTINGS = 4;  // directories kept; an installation uses one or two
  // Directory entries read before a directory's listing is kept; a listing counts LISTING_COST
  // entries besides its own (reading an entry costs about half a microsecond; opening, reading
  // and closing an empty directory about eight). The first watch makes the process wait when
  // it ends while the kernel retires its watches, about 0.1 ms as measured on Linux 6.18, some
  // 200 entries' worth; once one is in place, a further watch costs hardly more than the calls
  // that make it. So a plan that probes many names in an empty directory lists it 16 times
  // before keeping it, and installing new files into a second directory lists it twice.
  static constexpr size_t FIRST_KEEP_AFTER_ENTRIES = 256;
  static constexpr size_t KEEP_AFTER_ENTRIES = 16;
  static constexpr size_t LISTING_COST = 16;
  static constexpr size_t MAX_COUNTED = 8;  // directories whose listing costs are counted

  static bool equal_ignoring_az_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (upper_az(a[i]) != upper_az(b[i])) return false;
    }
    return true;
  }

  size_t& entries_listed(const std::string& directory) {
    for (auto& [name, count] : listed_) {
      if (name == directory) return count;
    }
    if (listed_.size() == MAX_COUNTED) listed_.erase(listed_.begin());
    listed_.emplace_back(directory, 0);
    return listed_.back().second;
  }

  static std::string fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = upper_az(c);
    return folded;
  }

  struct Listing {
    std::string directory;
    int watch = -1;
    dev_t device = 0;
    ino_t inode = 0;
    // The file system answered ENOENT for a name in the directory just before it was kept, so
    // searching it was allowed then, security modules included. Whether it still is shows in
    // its owner and mode (owner_may_search), which every stat of it brings up to date.
    bool searchable = false;
    // Folded name to the names that fold to it (almost always one).
    std::unordered_map<std::string, std::vector<std::string>> names;

    void add(std::string name) {
      std::vector<std::string>& same = names[fold(name)];
      if (std::find(same.begin(), same.end(), name) == same.end()) same.push_back(std::move(name));
    }
    void remove(const std::string& name) {
      const auto it = names.find(fold(name));
      if (it == names.end()) return;
      std::vector<std::string>& same = it->second;
      same.erase(std::remove(same.begin(), same.end(), name), same.end());
      if (same.empty()) names.erase(it);
    }
    bool has(const std::string& name) const {
      const auto it = names.find(fold(name));
      return it != names.end() &&
             std::find(it->second.begin(), it->second.end(), name) != it->second.end();
    }
    bool first(const std::string& key, std::string& found) const {
      const auto it = names.find(key);
      if (it == names.end()) return false;
      found = *std::min_element(it->second.begin(), it->second.end());
      return true;
    }
    // What a lookup finds, in the order the file system is asked when nothing is kept.
    bool look_up(const std::string& wanted, const std::string& raw, std::string& name) const {
      if (has(wanted)) {
        name = wanted;
      } else if (raw != wanted && has(raw)) {
        name = raw;
      } else if (!first(fold(wanted), name)) {
        name = wanted;
        return false;
      }
      return true;
    }
  };

  // Whether this process may search the directory that stat described: as its owner, by the
  // owner's bits, which an access list never overrides for the owner. Anyone else's right
  // could rest on an access list that stat does not show, so it is not taken for granted.
  bool owner_may_search(const struct stat& info) const {
    return info.st_uid == effective_user_ && (info.st_mode & S_IXUSR) != 0;
  }

  // Whether the file system would look the name up in directory at all: a name or a path too
  // long is refused with ENAMETOOLONG, not ENOENT.
  static bool asks_fit(const std::string& directory, const std::string& name) {
    return name.size() <= NAME_MAX && directory.size() + 1 + name.size() < PATH_MAX;
  }

  // The listing of directory if it is kept and still current.
  Listing* cached(const std::string& directory, const struct stat* known) {
    if (listings_.empty()) return nullptr;
    apply_events();
    for (auto it = listings_.begin(); it != listings_.end(); ++it) {
      if (it->directory != directory) continue;
      struct stat asked;
      const struct stat* info = known;
      if (info == nullptr) info = ::stat(directory.c_str(), &asked) == 0 ? &asked : nullptr;
      if (info == nullptr || info->st_dev != it->device || info->st_ino != it->inode) {
        drop(it);  // another directory has taken the path
        return nullptr;
      }
      if (it != listings_.begin()) std::iter_swap(it, listings_.begin());
      return &listings_.front();
    }
    return nullptr;
  }

  bool start_watch(const std::string& directory, Listing& listing) {
    if (fd_ == -2) return false;  // inotify is not to be had
    if (fd_ < 0) {
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ < 0) {
        fd_ = -2;
        return false;
      }
    }
    struct statfs system;
    if (directory.empty() || ::statfs(directory.c_str(), &system) != 0 ||
        !sees_every_change(system.f_type)) {
      return false;
    }
    listing.watch = ::inotify_add_watch(fd_, directory.c_str(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (listing.watch < 0) return false;
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0) {
      ::inotify_rm_watch(fd_, listing.watch);
      return false;
    }
    listing.directory = directory;
    listing.device = info.st_dev;
    listing.inode = info.st_ino;
    return true;
  }

  // Local file systems, whose every change passes through this kernel, so that inotify hears
  // of it; a network or user-space file system can change behind its back. (An overlay's
  // layers must not be changed while it is mounted, so the overlay sees every change too.)
  static bool sees_every_change(long type) {
    switch (static_cast<unsigned long>(type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // XFS
      case 0x9123683E:  // Btrfs
      case 0x01021994:  // tmpfs
      case 0x858458F6:  // ramfs
      case 0xF2F52010:  // F2FS
      case 0x2FC12FC1:  // ZFS
      case 0x794C7630:  // overlay
        return true;
      default:
        return false;
    }
  }

  void remember(Listing listing) {
    // One inode, one watch: a second path to the same directory replaces the first.
    for (auto it = listings_.begin(); it != listings_.end(); ++it) {
      if (it->watch == listing.watch) {
        listings_.erase(it);
        break;
      }
    }
    if (listings_.size() == MAX_LISTINGS) drop(std::prev(listings_.end()));
    listings_.insert(listings_.begin(), std::move(listing));
  }

  void drop(std::vector<Listing>::iterator it) {
    ::inotify_rm_watch(fd_, it->watch);
    listings_.erase(it);
  }

  void apply_events() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;  // nothing queued (EAGAIN)
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        apply(*event);
      }
      // A read takes every event that fits; with room left over, the queue was empty.
      if (static_cast<size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
    }
  }

  void apply(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {  // events were lost: nothing kept can be trusted
      while (!listings_.empty()) drop(std::prev(listings_.end()));
      return;
    }
    for (auto it = listings_.begin(); it != listings_.end(); ++it) {
      if (it->watch != event.wd) continue;
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        if ((event.mask & IN_IGNORED) != 0) {
          listings_.erase(it);  // the watch is gone already
        } else {
          drop(it);
        }
      } else if (event.len > 0) {
        const std::string name(event.name);
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) it->add(name);
        if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) it->remove(name);
      }
      return;
    }
  }

  int fd_ = -1;  // the inotify descriptor; -2 once it cannot be had
  uid_t effective_user_ = ::geteuid();  // whose search rights owner_may_search judges
  std::vector<Listing> listings_;  // most recently used first
  std::vector<std::pair<std::string, size_t>> listed_;  // entries read so far, per directory
};

// Whether any byte is 0x80 or above, looked at eight at a time: the counters alone make more
// than a megabyte of console text for a large installation.
bool has_high_byte(const char* text, size_t size) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    any |= word;
  }
  for (; i < size; ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x8080808080808080ULL) != 0;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Signal-safe state. The handlers may read only what lives here: fixed arrays and flags that
// the host updates with the termination signals blocked.

constexpr int SIGNAL_TEMPORARIES = 8;  // temporary files a run has at once is one or two
constexpr size_t SIGNAL_PATH = PATH_MAX;

enum TerminalMode : int { TERMINAL_AS_FOUND = 0, TERMINAL_RAW = 1 };

struct SignalState {
  char temporaries[SIGNAL_TEMPORARIES][SIGNAL_PATH];
  volatile sig_atomic_t temporary_count;
  volatile sig_atomic_t terminal_saved;  // found and raw below are valid
  volatile sig_atomic_t terminal_mode;
  struct termios found;
  struct termios raw;
};
SignalState g_signal;

// Ctrl-\ and a reader that went away end the run as well; the terminal is given back then too.
const int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr size_t TERMINATING_COUNT = std::size(TERMINATING_SIGNALS);

void apply_terminal(int mode) {
  const struct termios* wanted = mode == TERMINAL_RAW ? &g_signal.raw : &g_signal.found;
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, wanted);
}

void restore_terminal_from_signal() {
  if (g_signal.terminal_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_signal.found);
}

void reraise_with_default(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

extern "C" void on_terminating_signal(int signal_number) {
  for (int i = 0; i < g_signal.temporary_count; ++i) ::unlink(g_signal.temporaries[i]);
  restore_terminal_from_signal();
  // With the default action the exit status tells the caller which signal ended the run.
  reraise_with_default(signal_number);
}

void install_handler(int signal_number, void (*handler)(int));

extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  const int mode = g_signal.terminal_mode;
  restore_terminal_from_signal();
  reraise_with_default(signal_number);  // stops here until continued
  install_handler(signal_number, on_stop_signal);
  if (g_signal.terminal_saved && mode != TERMINAL_AS_FOUND) apply_terminal(mode);
  errno = saved_errno;
}

void install_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : TERMINATING_SIGNALS) sigaddset(&action.sa_mask, other);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

// The hold of the termination signals around an exclusive create and its registration
// (Host::hold_interrupts). Blocking and letting them through again takes two system calls,
// which an installation of many small files would make per file; so a hold that ends leaves
// them blocked a little longer, and a hold that comes meanwhile needs no call at all. They are
// let through once they have been held for LINGER_NS, at the next file or console write, and
// always before anything that waits (for a key, for a command) or ends the process. A signal
// that comes meanwhile is delivered then, and finds every file it must delete registered.
class SignalHold {
 public:
  void begin() {
    wanted_ = true;
    if (blocked_) return;
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : TERMINATING_SIGNALS) sigaddset(&block, signal_number);
    ::sigprocmask(SIG_BLOCK, &block, &before_);
    blocked_ = true;
    ::clock_gettime(CLOCK_MONOTONIC, &since_);
  }
  void end() {
    wanted_ = false;
    let_through_if_due();
  }
  // Lets the signals through when they have been held long enough and no hold is on.
  void let_through_if_due() {
    if (!blocked_ || wanted_) return;
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t held = (static_cast<int64_t>(now.tv_sec) - since_.tv_sec) * 1000000000 +
                         (now.tv_nsec - since_.tv_nsec);
    if (held >= LINGER_NS) let_through();
  }
  // Lets them through now, unless a hold is on.
  void let_through() {
    if (!blocked_ || wanted_) return;
    blocked_ = false;
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  static constexpr int64_t LINGER_NS = 5000000;  // 5 ms: a delay no one can see
  bool blocked_ = false;  // the signals are blocked by a hold, ended or not
  bool wanted_ = false;   // a hold is on
  sigset_t before_;       // the mask to put back
  struct timespec since_ {};
};

// One per process, as the signal mask is.
SignalHold g_hold;

// Blocks the termination signals while the signal-safe copies change.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : TERMINATING_SIGNALS) sigaddset(&block, signal_number);
    sigaddset(&block, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &block, &previous_);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// The output file closed last, when every name on its path was found as it was asked for. The
// installer opens a file for appending right after writing it, only to stamp it; while that
// host path is still a file we may write, the walk down the path would find it again, name by
// name (an exact name always wins), and the stamp can be set by the path alone, without an
// opening. Any other file operation of the host forgets it first (a current directory that
// changes, say, would change what a relative path names).
struct ClosedOutput {
  bool valid = false;
  std::string path;       // as given to open_file
  std::string host_path;  // where it was made

  void forget() { valid = false; }
};

// The last DOS stamp turned into a time, and the time: an installation gives most of its files
// one or a few stamps, and each conversion of local time asks the system for the zone again.
struct StampMemo {
  bool valid = false;
  FileStamp stamp{0, 0};
  time_t time = 0;

  bool convert(const FileStamp& wanted, time_t& result) {
    if (!valid || wanted.time != stamp.time || wanted.date != stamp.date) {
      time_t converted;
      if (!time_from_stamp(wanted, converted)) return false;
      valid = true;
      stamp = wanted;
      time = converted;
    }
    result = time;
    return true;
  }
};

// An open file. Writes go straight to the system, each as the stream hands it over, so that a
// full disk shows at the byte where the stream's buffer could not be written. Except when the
// whole file's space has been set aside (reserve): no write can then run out of room, and the
// stream's 32767-byte pieces are gathered into whole, aligned blocks, which the page cache takes
// in about half the time that it takes pieces that start and end inside pages.
class PosixFile : public FileHandle {
 public:
  PosixFile(Host& host, int fd, StampMemo& stamps) : host_(host), fd_(fd), stamps_(stamps) {}
  // A file opened for appending whose opening waits until something needs its descriptor; a
  // stamp alone is set by its path.
  PosixFile(Host& host, std::string host_path, StampMemo& stamps)
      : host_(host), fd_(-1), stamps_(stamps), deferred_(std::move(host_path)), lazy_(true) {}

  // An output file: closing it successfully records it in closed, under path.
  void record_on_close(ClosedOutput& closed, const std::string& path,
                       const std::string& host_path) {
    record_ = &closed;
    path_ = path;
    host_path_ = host_path;
  }

  // What fstat found as a file was opened for reading; its length and stamp are then answered
  // from it (the plan asks for both of every file it finds, right after opening it).
  void keep_status(const struct stat& info) {
    opened_ = info;
    have_opened_ = true;
  }
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  long read(uint8_t* data, size_t size) override {
    if (!opened()) return -1;
    for (;;) {
      const ssize_t got = ::read(fd_, data, size);
      if (got >= 0) {
        position_ += got;
        return static_cast<long>(got);
      }
      if (errno != EINTR) return fail();
    }
  }

  long write(const uint8_t* data, size_t size) override {
    if (!opened()) return -1;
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

  bool reserve(uint64_t size) override {
    if (size < RESERVE_FROM || gathered_ || lazy_ || !opened()) return false;
    // The file size limit is not checked by a reservation that keeps the size; a file that
    // could reach it is written as it comes.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)) {
      return false;
    }
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at != 0) return false;  // only a new file written from its start
    gathered_.reset(new (std::nothrow) uint8_t[GATHER_BLOCK]);
    if (!gathered_) return false;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
      gathered_.reset();
      return false;
    }
    return true;
  }

  long copy_from(FileHandle& source, uint64_t offset, size_t size) override {
    auto* from = dynamic_cast<PosixFile*>(&source);
    if (from == nullptr || from->fd_ < 0 || lazy_) return COPY_UNSUPPORTED;
    if (!write_gathered()) return -1;
    loff_t in = static_cast<loff_t>(offset);
    // The system copies through a pipe of 16 pages: from a source off the page grid of this
    // file each pass moves a little under 64 KiB, every write after the first lands off the
    // grid, and the file's cache is built in small pieces, which costs more than the copy.
    // Steps that end on COPY_ALIGNMENT boundaries of this file keep every write on the grid.
    constexpr uint64_t PAGE = 4096;
    const bool off_grid = (offset - static_cast<uint64_t>(end_)) % PAGE != 0;
    size_t done = 0;
    while (done < size) {
      g_hold.let_through_if_due();
      size_t step = size - done;
      if (off_grid) {
        step = std::min(step, COPY_ALIGNMENT - static_cast<size_t>(end_) % COPY_ALIGNMENT);
      }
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
      // As a write: a full disk is a short copy, anything else failed outright.
      if (errno == ENOSPC || errno == EDQUOT || done > 0) return static_cast<long>(done);
      return -1;
    }
    return static_cast<long>(done);
  }

  int seek(uint32_t offset) override {
    if (!opened() || !write_gathered()) return -1;
    // A regular file read from is where its reads have left it; positioning it there again
    // can't fail, and every entry of an archive is found by a seek, most often to just there.
    if (have_opened_ && S_ISREG(opened_.st_mode) && position_ == static_cast<off_t>(offset)) {
      return 0;
    }
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    position_ = at;
    return at < 0 ? static_cast<int>(fail()) : 0;
  }

  int64_t length() override {
    if (have_opened_) return static_cast<int64_t>(opened_.st_size);
    if (!opened() || !write_gathered()) return -1;
    struct stat info;
    if (::fstat(fd_, &info) != 0) return fail();
    return static_cast<int64_t>(info.st_size);
  }

  int get_time(FileStamp& stamp) override {
    struct stat info = opened_;
    if (!have_opened_ && (!opened() || ::fstat(fd_, &info) != 0)) return static_cast<int>(fail());
    stamp = stamp_from_time(info.st_mtim.tv_sec);
    return 0;
  }

  int set_time(const FileStamp& stamp) override {
    // The stamp must follow the last write, or the write would move it again.
    if (!write_gathered()) return -1;
    time_t when;
    if (!stamps_.convert(stamp, when)) {
      host_.set_last_error(EINVAL);
      return -1;
    }
    // DOS keeps one time per file: the modification time. Access stays as the system keeps it.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    if (fd_ < 0 && lazy_) {
      // Not opened yet: the path is that of a regular file, which is what is stamped.
      return ::utimensat(AT_FDCWD, deferred_.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0
                 ? static_cast<int>(fail())
                 : 0;
    }
    return ::futimens(fd_, times) != 0 ? static_cast<int>(fail()) : 0;
  }

  int close() override {
    if (fd_ < 0 && lazy_) return 0;  // never opened
    const bool written = write_gathered();
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return static_cast<int>(fail());
    if (!written) return -1;
    if (record_ != nullptr) {
      record_->valid = true;
      record_->path = std::move(path_);
      record_->host_path = std::move(host_path_);
    }
    return 0;
  }

 private:
  static constexpr uint64_t RESERVE_FROM = 256 * 1024;  // bytes; smaller files gain nothing
  static constexpr size_t GATHER_BLOCK = 64 * 1024;      // bytes, a multiple of the page size

  long write_through(const uint8_t* data, size_t size) {
    g_hold.let_through_if_due();
    size_t done = 0;
    while (done < size) {
      const ssize_t wrote = ::write(fd_, data + done, size - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        host_.set_last_error(errno);
        // A full disk is a short write; anything else failed outright.
        if (errno == ENOSPC || errno == EDQUOT || done > 0) return static_cast<long>(done);
        return -1;
      }
      done += static_cast<size_t>(wrote);
      end_ += wrote;
    }
    return static_cast<long>(done);
  }

  // Writes out what was gathered; false (the last error set) when not all of it went out.
  bool write_gathered() {
    if (held_ == 0) return true;
    const size_t held = held_;
    held_ = 0;
    return write_through(gathered_.get(), held) == static_cast<long>(held);
  }

  long fail() {
    host_.set_last_error(errno);
    return -1;
  }

  // Opens a file whose opening was put off, as opening it for appending does; false (the last
  // error set) when that fails, or when the file was closed.
  bool opened() {
    if (fd_ >= 0) return true;
    if (!lazy_ || deferred_.empty()) {
      host_.set_last_error(EBADF);
      return false;
    }
    int fd;
    do {
      fd = ::open(deferred_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      fail();
      return false;
    }
    fd_ = fd;
    deferred_.clear();
    return true;
  }

  Host& host_;
  int fd_;
  StampMemo& stamps_;
  ClosedOutput* record_ = nullptr;  // for an output file
  std::string path_;
  std::string host_path_;
  std::string deferred_;  // the host path of a file not opened yet
  bool lazy_ = false;     // opened for appending, when something needed it
  off_t position_ = 0;  // of a file opened for reading, which only reads and seeks move
  off_t end_ = 0;       // bytes written, where the next write goes in a file made afresh
  std::unique_ptr<uint8_t[]> gathered_;  // set once the file's space is reserved
  size_t held_ = 0;                      // bytes gathered, not yet written
  struct stat opened_ {};                // for a file opened for reading
  bool have_opened_ = false;
};

// The locale variables in their order of precedence, for when the locale cannot be loaded.
bool locale_names_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower;
    for (const char* c = value; *c != '\0'; ++c) lower += static_cast<char>(std::tolower(*c));
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

constexpr size_t OUTPUT_BLOCK = 512;  // bytes written at a time when output is redirected

class PosixHost : public Host {
 public:
  PosixHost();
  ~PosixHost() override;

  int read_key() override;
  bool read_line(std::string& line) override;
  int delete_file(const std::string& path) override;
  int make_directory(const std::string& path) override;
  int change_directory(const std::string& path) override;
  int rename_file(const std::string& from, const std::string& to) override;
  int current_drive() override { return current_; }
  int select_drive(int drive) override;
  int current_directory(int drive, std::string& directory) override;
  void free_space(int drive, DiskSpace& space) override;
  int run_command(const std::string& command_line) override;
  int detect_adapter() override { return parse_display(std::getenv("JEX_DISPLAY")); }

 protected:
  bool write_output(const char* text, size_t size) override {
    // Redirected plain text (the counter above all): straight into the block, a block at a time.
    if (!output_terminal_) {
      if (!has_high_byte(text, size)) {
        bool written = true;
        while (size > 0) {
          const size_t take = std::min(size, OUTPUT_BLOCK - pending_size_);
          std::memcpy(pending_output_ + pending_size_, text, take);
          pending_size_ += take;
          text += take;
          size -= take;
          if (pending_size_ == OUTPUT_BLOCK) {
            pending_size_ = 0;
            g_hold.let_through_if_due();
            if (!write_all(STDOUT_FILENO, pending_output_, OUTPUT_BLOCK)) written = false;
          }
        }
        return written;
      }
    }
    return write_any_output(text, size);
  }
  void write_counter(const char* counter) override {
    char text[8];
    std::memcpy(text, "\b\b\b\b", 4);
    std::memcpy(text + 4, counter, 4);
    write_output(text, sizeof text);
  }
  // write_output's general case: text to translate, a terminal, or a block to write out.
  bool write_any_output(const char* text, size_t size);
  void write_error(const char* text, size_t size) override;
  void flush_output() override;
  std::string error_text(int error) const override { return std::strerror(error); }
  void place_cursor(int column, int row) override;
  void blank_screen() override;
  std::unique_ptr<FileHandle> open_handle(const std::string& path, OpenMode mode) override;
  // The output file closed last, when path names it and it is opened to append to: a file
  // whose opening waits until it is needed, and a walk down the path that is not made.
  std::unique_ptr<FileHandle> reopen_closed(const std::string& path, OpenMode mode);
  [[noreturn]] void end_process(int status) override;
  void temporary_files_changed() override;
  void hold_interrupts(bool hold) override;

 private:
  struct Drive {
    bool mapped = false;
    std::string root;                    // host directory, absolute
    std::vector<std::string> directory;  // current directory: DOS names below the root
  };

  // The host path that a path names, or false with the last error set. A DOS path also gives
  // its drive and its DOS components below the drive's root.
  bool resolve(const std::string& path, std::string& host_path, int* drive = nullptr,
               std::vector<std::string>* dos_parts = nullptr);
  std::string host_directory(int drive);
  // The name in directory that is the entry asked for: exact first (the name as translated, then
  // its bytes as given), then without regard to a-z case (the first in byte order when several
  // match, so the choice does not depend on the directory's order), and otherwise the translated
  // name itself, which is what a new file is called; found says whether any of them is there.
  // directory_info, when given, is what lstat found at directory; info is what it finds for
  // the name (its st_mode 0 when the name was found in a kept listing).
  std::string match_component(const std::string& directory, const struct stat* directory_info,
                              const std::string& wanted, const std::string& raw,
                              struct stat& info, bool& found);
  // Appends the components to the host path, each as match_component finds it. Below a
  // component that is not there nothing can be, so the rest are taken as they are.
  void append_components(std::string& resolved, const std::vector<std::string>& parts,
                         bool translate);
  // The deepest mapped drive whose root holds the absolute host path, and the DOS names below.
  int locate(const std::string& host_path, std::vector<std::string>& dos_parts) const;
  int drive_count() const;

  void set_terminal(int mode);
  void enter_raw_mode();
  // A byte of standard input: 0 to 255, -1 at its end, -2 when timeout_ms passed first.
  int read_input_byte(int timeout_ms);
  int read_terminal_key(int first);
  bool read_terminal_line(std::string& line);
  // Writes what the user typed back to the terminal they typed it on.
  void echo(const std::string& text);

  Drive drives_[26];
  ListingCache listings_;
  ClosedOutput closed_output_;
  StampMemo stamps_;
  uid_t effective_user_ = ::geteuid();
  // Set by the last walk down a path: a directory on it is not there, as the file system said
  // for every name tried (so nothing below it can be opened, or made, but with ENOENT).
  bool missing_directory_ = false;
  bool exact_walk_ = false;  // every name on the path was found, or is to be made, as asked
  // match_component's last miss stands for ENOENT: the file system's, or a kept listing's
  // where the listing proves it (ListingCache::kept).
  std::vector<std::string> resolve_parts_;  // resolve's DOS components, kept for their room
  bool last_absent_ = false;
  std::string scratch_;       // a path being tried, kept for its memory
  int current_ = 2;
  std::string start_directory_;
  bool utf8_console_ = false;
  bool output_terminal_ = false;
  bool input_terminal_ = false;
  bool cursor_addressing_ = false;
  // Redirected output short of a whole block.
  char pending_output_[OUTPUT_BLOCK];
  size_t pending_size_ = 0;
  // The DOS path and host path of the last file opened, and those of the temporary files.
  std::pair<std::string, std::string> last_opened_;
  std::vector<std::pair<std::string, std::string>> temporary_hosts_;
  std::vector<std::string> signal_paths_;  // what g_signal.temporaries holds, below its count
  std::deque<int> pending_keys_;
  int pushed_back_ = -1;  // a byte read ahead from a terminal that starts the next key
  bool input_ended_ = false;
  bool raw_ready_ = false;  // the raw mode has been made from the terminal as found
  struct sigaction previous_actions_[TERMINATING_COUNT + 1];  // and SIGTSTP
};

constexpr int ESCAPE_WAIT_MS = 30;    // a key sequence's bytes arrive together, well within this

PosixHost::PosixHost() {
  // Only the codeset is wanted from the locale; everything else keeps to the C locale.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8_console_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  } else {
    // A locale that names UTF-8 but is not installed still means a UTF-8 terminal.
    utf8_console_ = locale_names_utf8();
  }
  std::setlocale(LC_CTYPE, saved.c_str());

  output_terminal_ = ::isatty(STDOUT_FILENO) == 1;
  input_terminal_ = ::isatty(STDIN_FILENO) == 1;
  const char* term = std::getenv("TERM");
  cursor_addressing_ =
      output_terminal_ && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;

  char buffer[PATH_MAX];
  start_directory_ = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";

  for (int letter = 0; letter < 26; ++letter) {
    const std::string name = std::string("JEX_DRIVE_") + static_cast<char>('A' + letter);
    const char* value = std::getenv(name.c_str());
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
    if (::realpath(root.c_str(), real) != nullptr) {
      root = real;
    } else {
      // A directory that does not exist (yet): the drive is mapped but not ready.
      std::vector<std::string> parts;
      apply_components(root, parts);
      root = "/";
      for (const std::string& part : parts) root = join_host(root, part);
    }
    drives_[letter].mapped = true;
    drives_[letter].root = root;
  }

  std::vector<std::string> parts;
  const int found = locate(start_directory_, parts);
  if (found >= 0) {
    current_ = found;
    drives_[found].directory = parts;
  }

  g_signal.temporary_count = 0;
  for (size_t i = 0; i < TERMINATING_COUNT; ++i) {
    ::sigaction(TERMINATING_SIGNALS[i], nullptr, &previous_actions_[i]);
    // A signal ignored when the run started (nohup, a background job) stays ignored.
    if (previous_actions_[i].sa_handler != SIG_IGN) {
      install_handler(TERMINATING_SIGNALS[i], on_terminating_signal);
    }
  }
  ::sigaction(SIGTSTP, nullptr, &previous_actions_[TERMINATING_COUNT]);
  if (previous_actions_[TERMINATING_COUNT].sa_handler != SIG_IGN) {
    install_handler(SIGTSTP, on_stop_signal);
  }
  // Raw from the start, not from the first question on: a key pressed while the listing is
  // printed must not be echoed by the terminal, as no key ever is but by the installer itself.
  if (input_terminal_) enter_raw_mode();
}

PosixHost::~PosixHost() {
  flush_output();
  g_hold.let_through();
  set_terminal(TERMINAL_AS_FOUND);
  {
    SignalBlock block;
    g_signal.temporary_count = 0;
    g_signal.terminal_saved = 0;
  }
  for (size_t i = 0; i < TERMINATING_COUNT; ++i) {
    ::sigaction(TERMINATING_SIGNALS[i], &previous_actions_[i], nullptr);
  }
  ::sigaction(SIGTSTP, &previous_actions_[TERMINATING_COUNT], nullptr);
}

int PosixHost::drive_count() const {
  int count = 3;
  for (int letter = 0; letter < 26; ++letter) {
    if (drives_[letter].mapped) count = std::max(count, letter + 1);
  }
  return count;
}

int PosixHost::locate(const std::string& host_path, std::vector<std::string>& dos_parts) const {
  int best = -1;
  for (int letter = 0; letter < 26; ++letter) {
    const Drive& drive = drives_[letter];
    if (!drive.mapped) continue;
    const std::string& root = drive.root;
    const bool inside =
        host_path == root ||
        (host_path.compare(0, root.size(), root) == 0 &&
         (root.back() == '/' || (host_path.size() > root.size() && host_path[root.size()] == '/')));
    // Deepest root wins; among equal roots the first letter.
    if (inside && (best < 0 || root.size() > drives_[best].root.size())) best = letter;
  }
  if (best < 0) return -1;
  std::vector<std::string> host_parts;
  apply_components(std::string_view(host_path).substr(drives_[best].root.size()), host_parts);
  dos_parts.clear();
  for (const std::string& part : host_parts) {
    std::string dos;
    // A name code page 437 cannot write keeps its bytes; resolve finds it by them.
    dos_parts.push_back(utf8_to_cp437(part, dos) ? dos : part);
  }
  return best;
}

bool PosixHost::resolve(const std::string& path, std::string& host_path, int* drive_out,
                        std::vector<std::string>* dos_parts) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    set_last_error(ENOENT);
    return false;
  }
  const bool has_drive = path.size() >= 2 && path[1] == ':' &&
                         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!has_drive) {
    // A host path: the command line's archive, in the host's own encoding.
    std::vector<std::string> parts;
    if (!is_separator(path[0])) apply_components(start_directory_, parts);
    apply_components(path, parts);
    std::string resolved = "/";
    append_components(resolved, parts, false);
    host_path = resolved;
    if (drive_out != nullptr) *drive_out = -1;
    return true;
  }
  const int letter = upper_az(path[0]) - 'A';
  const Drive& drive = drives_[letter];
  if (!drive.mapped) {
    set_last_error(ENODEV);
    return false;
  }
  const std::string_view rest = std::string_view(path).substr(2);
  // Kept from call to call: every file of an installation is resolved twice.
  std::vector<std::string>& parts = resolve_parts_;
  parts.clear();
  if (rest.empty() || !is_separator(rest[0])) parts = drive.directory;
  apply_components(rest, parts);
  host_path = drive.root;
  append_components(host_path, parts, true);
  if (drive_out != nullptr) *drive_out = letter;
  if (dos_parts != nullptr) *dos_parts = parts;
  return true;
}

std::string PosixHost::host_directory(int drive) {
  std::string resolved = drives_[drive].root;
  append_components(resolved, drives_[drive].directory, true);
  return resolved;
}

std::string PosixHost::match_component(const std::string& directory,
                                       const struct stat* directory_info,
                                       const std::string& wanted, const std::string& raw,
                                       struct stat& info, bool& found) {
  found = true;
  // A kept listing answers alone, without an lstat of the name, when the walk's lstat of the
  // directory is at hand to check it by. Without it (the drive's directory, or one reached
  // through a link) checking costs a stat of its own. That pays where the listing foresees a
  // miss, as when a plan probes the entries of a directory not made yet: a miss would cost an
  // lstat of the name and then the same stat for the listing. Where a hit is foreseen, the
  // lstat of the name comes first, since the walk below the name needs what lstat finds.
  std::string other;
  bool absent = false;
  struct stat directory_now;
  if (directory_info == nullptr && listings_.foresees_miss(directory, wanted, raw) &&
      ::stat(directory.c_str(), &directory_now) == 0) {
    directory_info = &directory_now;
  }
  if (directory_info != nullptr &&
      listings_.kept(directory, *directory_info, wanted, raw, other, found, absent)) {
    info.st_mode = 0;  // not looked at
    last_absent_ = absent;
    return other;
  }
  scratch_ = directory;
  append_host(scratch_, wanted);
  if (::lstat(scratch_.c_str(), &info) == 0) return wanted;
  absent = errno == ENOENT;
  if (raw != wanted) {
    scratch_ = directory;
    append_host(scratch_, raw);
    if (::lstat(scratch_.c_str(), &info) == 0) return raw;
    absent = absent && errno == ENOENT;
  }
  if (listings_.find(directory, directory_info, wanted, other, directory_info != nullptr,
                     absent)) {
    info.st_mode = 0;  // not looked at
    return other;
  }
  found = false;
  last_absent_ = absent;
  return wanted;
}

void PosixHost::append_components(std::string& resolved, const std::vector<std::string>& parts,
                                  bool translate) {
  bool found = true;
  struct stat info;
  bool info_is_directory = false;  // info is what lstat found at resolved, a directory
  missing_directory_ = false;
  exact_walk_ = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const std::string name = translate ? cp437_to_utf8(part) : part;
    if (!found) {
      append_host(resolved, name);
      continue;
    }
    struct stat directory_info = info;
    last_absent_ = false;
    const std::string matched = match_component(
        resolved, info_is_directory ? &directory_info : nullptr, name, part, info, found);
    if (matched != name) exact_walk_ = false;
    append_host(resolved, matched);
    info_is_directory = found && S_ISDIR(info.st_mode);
    if (!found && last_absent_ && i + 1 < parts.size()) missing_directory_ = true;
  }
}

std::unique_ptr<FileHandle> PosixHost::open_handle(const std::string& path, OpenMode mode) {
  if (std::unique_ptr<FileHandle> again = reopen_closed(path, mode)) return again;
  std::string host_path;
  if (!resolve(path, host_path)) return nullptr;
  if (missing_directory_) {  // what opening, or creating, anything below it ends in
    set_last_error(ENOENT);
    return nullptr;
  }
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case OpenMode::READ:
      flags |= O_RDONLY;
      break;
    case OpenMode::WRITE:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::APPEND:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::UPDATE:
      flags |= O_WRONLY;
      break;
    case OpenMode::EXCLUSIVE:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  int fd;
  do {
    fd = ::open(host_path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    set_last_error(errno);
    return nullptr;
  }
  // A file just created is a new, writable file; only the others need a look.
  if (mode == OpenMode::EXCLUSIVE || mode == OpenMode::WRITE) {
    last_opened_ = {path, host_path};
    auto file = std::make_unique<PosixFile>(*this, fd, stamps_);
    if (exact_walk_) file->record_on_close(closed_output_, path, host_path);
    return file;
  }
  struct stat info;
  int error = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  // A file that nobody may write is read-only, as the DOS attribute would make it, even for the
  // superuser, whom open() lets through: a protected file must not be written or replaced.
  if (error == 0 && (mode == OpenMode::UPDATE || mode == OpenMode::APPEND) &&
      (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    error = EACCES;
  }
  if (error != 0) {  // a directory opens for reading, but it is no file
    set_last_error(error);
    ::close(fd);
    return nullptr;
  }
  last_opened_ = {path, host_path};
  auto file = std::make_unique<PosixFile>(*this, fd, stamps_);
  if (mode == OpenMode::READ) file->keep_status(info);
  return file;
}

std::unique_ptr<FileHandle> PosixHost::reopen_closed(const std::string& path, OpenMode mode) {
  if (!closed_output_.valid) return nullptr;
  closed_output_.forget();
  if (mode != OpenMode::APPEND || path != closed_output_.path) return nullptr;
  // What opening it would find there: a regular file that we, its owner, may write (anything
  // else is left to the opening by path to decide, as it decides for every other file).
  struct stat info;
  const std::string& host_path = closed_output_.host_path;
  if (::lstat(host_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != effective_user_ || (info.st_mode & S_IWUSR) == 0) {
    return nullptr;
  }
  last_opened_ = {path, host_path};
  return std::make_unique<PosixFile>(*this, host_path, stamps_);
}

int PosixHost::delete_file(const std::string& path) {
  closed_output_.forget();
  g_hold.let_through_if_due();
  std::string host_path;
  if (!resolve(path, host_path)) return -1;
  if (::unlink(host_path.c_str()) != 0) {
    set_last_error(errno);
    return -1;
  }
  return 0;
}

int PosixHost::make_directory(const std::string& path) {
  closed_output_.forget();
  std::string host_path;
  if (!resolve(path, host_path)) return -1;
  if (::mkdir(host_path.c_str(), 0777) != 0) {
    set_last_error(errno);
    return -1;
  }
  return 0;
}

int PosixHost::change_directory(const std::string& path) {
  closed_output_.forget();
  std::string host_path;
  int drive = -1;
  std::vector<std::string> parts;
  if (!resolve(path, host_path, &drive, &parts)) return -1;
  struct stat info;
  if (::stat(host_path.c_str(), &info) != 0) {
    set_last_error(errno);
    return -1;
  }
  if (!S_ISDIR(info.st_mode)) {
    set_last_error(ENOTDIR);
    return -1;
  }
  if (drive < 0) {
    // A host path names the drive whose directory holds it.
    drive = locate(host_path, parts);
    if (drive < 0) {
      set_last_error(ENOENT);
      return -1;
    }
  }
  drives_[drive].directory = parts;
  return 0;
}

int PosixHost::rename_file(const std::string& from, const std::string& to) {
  closed_output_.forget();
  std::string source;
  std::string target;
  if (!resolve(from, source) || !resolve(to, target)) return -1;
  // rename(2) replaces whatever is at the target, a link included, and never follows one.
  if (::rename(source.c_str(), target.c_str()) != 0) {
    set_last_error(errno);
    return -1;
  }
  return 0;
}

int PosixHost::select_drive(int drive) {
  closed_output_.forget();
  if (drive >= 0 && drive < 26 && drives_[drive].mapped) current_ = drive;
  return drive_count();
}

int PosixHost::current_directory(int drive, std::string& directory) {
  const int index = drive == 0 ? current_ : drive - 1;
  if (index < 0 || index >= 26 || !drives_[index].mapped) {
    set_last_error(ENODEV);
    return -1;
  }
  if (!is_directory(drives_[index].root)) {  // mapped, but not ready
    set_last_error(ENOENT);
    return -1;
  }
  std::string text;
  for (const std::string& part : drives_[index].directory) {
    if (!text.empty()) text += '\\';
    text += part;
  }
  if (text.size() > 63) {  // more than any DOS caller has room for
    set_last_error(ENAMETOOLONG);
    return -1;
  }
  directory = text;
  return 0;
}

void PosixHost::free_space(int drive, DiskSpace& space) {
  const int index = drive == 0 ? current_ : drive - 1;
  space = DiskSpace{0, 0, 512, DRIVE_NOT_READY};
  if (index < 0 || index >= 26 || !drives_[index].mapped) return;
  struct statvfs info;
  if (!is_directory(drives_[index].root) || ::statvfs(drives_[index].root.c_str(), &info) != 0) {
    return;
  }
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  // 32768 sectors (16 MB) at most, so a cluster never reads as the not-ready mark.
  const uint64_t sectors = std::clamp<uint64_t>(unit / 512, 1, 32768);
  const uint64_t cluster = sectors * 512;
  auto clusters = [&](uint64_t blocks) {
    const unsigned __int128 bytes = static_cast<unsigned __int128>(blocks) * unit;
    const unsigned __int128 count = bytes / cluster;
    return static_cast<uint32_t>(std::min<unsigned __int128>(count, UINT32_MAX));
  };
  space.available_clusters = clusters(info.f_bavail);
  space.total_clusters = clusters(info.f_blocks);
  space.sectors_per_cluster = static_cast<uint32_t>(sectors);
}

int PosixHost::run_command(const std::string& command_line) {
  closed_output_.forget();
  g_hold.let_through();  // not held while the command runs
  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr || *comspec == '\0') {
    set_last_error(ENOENT);
    return -1;
  }
  if (command_line.size() > MAX_COMMAND_LINE) {
    set_last_error(E2BIG);
    return -1;
  }
  std::string program;
  if (!resolve(command_line, program)) return -1;
  const std::string directory = host_directory(current_);
  std::string interpreter = comspec;
  // The child starts elsewhere; a relative interpreter path means the one from here.
  if (interpreter.find('/') != std::string::npos && interpreter[0] != '/') {
    interpreter = join_host(start_directory_, interpreter);
  }

  // The installed file is flagged to run, so it is made runnable; a link is never followed.
  struct stat info;
  if (::lstat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    ::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR);
  }

  const std::string quoted = quote_for_shell(program);
  char* argv[] = {const_cast<char*>(interpreter.c_str()), const_cast<char*>("-c"),
                  const_cast<char*>(quoted.c_str()), nullptr};
  int report[2];  // the child writes errno here when it cannot start the interpreter
  if (::pipe2(report, O_CLOEXEC) != 0) {
    set_last_error(errno);
    return -1;
  }

  flush_output();
  const bool was_raw = g_signal.terminal_mode == TERMINAL_RAW;
  set_terminal(TERMINAL_AS_FOUND);
  const pid_t child = ::fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (::chdir(directory.c_str()) != 0) {
      error = errno;
    } else {
      ::execvp(argv[0], argv);
      error = errno;
    }
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int result = 0;
  if (child < 0) {
    set_last_error(errno);
    result = -1;
  } else {
    // As system() does: while the command runs, Ctrl-C and Ctrl-\ are the command's.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int;
    struct sigaction old_quit;
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    int error = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (got == static_cast<ssize_t>(sizeof error)) {
      set_last_error(error);
      result = -1;
    }
  }
  ::close(report[0]);
  if (was_raw) set_terminal(TERMINAL_RAW);
  return result;
}

void PosixHost::temporary_files_changed() {
  // A temporary file is registered just after it was created, so the host path it was created
  // under is known; it is kept for as long as the file is registered, which is also the path an
  // interrupt must delete.
  const int saved_error = last_error();
  auto same_paths = [&](size_t files_from, size_t hosts_from, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (temporary_files_[files_from + i] != temporary_hosts_[hosts_from + i].first) return false;
    }
    return true;
  };
  const size_t files = temporary_files_.size();
  const size_t hosts = temporary_hosts_.size();
  const auto registered_as = [&](const std::string& path) {
    return std::find_if(temporary_hosts_.begin(), temporary_hosts_.end(),
                        [&](const auto& pair) { return pair.first == path; });
  };
  if (files == hosts + 1 && same_paths(0, 0, hosts) &&
      temporary_files_.back() == last_opened_.first &&
      registered_as(last_opened_.first) == temporary_hosts_.end()) {
    // The usual step: the file just created is added at the end.
    temporary_hosts_.push_back(last_opened_);
  } else {
    size_t gone = 0;  // the other usual step: one path given up, the rest as they were
    while (gone < files && gone < hosts &&
           temporary_files_[gone] == temporary_hosts_[gone].first) {
      ++gone;
    }
    if (hosts == files + 1 && same_paths(gone, gone + 1, files - gone)) {
      temporary_hosts_.erase(temporary_hosts_.begin() + static_cast<std::ptrdiff_t>(gone));
    } else {
      std::vector<std::pair<std::string, std::string>> registered;
      for (const std::string& path : temporary_files_) {
        std::string host_path;
        const auto known = registered_as(path);
        if (known != temporary_hosts_.end()) {
          host_path = known->second;
        } else if (path == last_opened_.first) {
          host_path = last_opened_.second;
        } else if (!resolve(path, host_path)) {
          continue;
        }
        registered.emplace_back(path, host_path);
      }
      temporary_hosts_ = std::move(registered);
    }
  }
  set_last_error(saved_error);
  const std::string* wanted_paths[SIGNAL_TEMPORARIES];  // what the handler is to delete, in order
  size_t wanted_count = 0;
  for (const auto& [path, host_path] : temporary_hosts_) {
    if (wanted_count == SIGNAL_TEMPORARIES) break;
    if (host_path.size() < SIGNAL_PATH) wanted_paths[wanted_count++] = &host_path;
  }
  const std::span<const std::string* const> wanted(wanted_paths, wanted_count);
  // The handler reads only the slots below the count. A path added after the others is
  // written into the first free slot before the count takes it in, and a path that was the
  // last is given up by lowering the count: a signal at any moment finds whole paths, so the
  // two steps of every file (its creation and its completion) need no blocking of signals.
  // Any other change rewrites the slots with the signals blocked.
  size_t same = 0;
  while (same < wanted.size() && same < signal_paths_.size() &&
         *wanted[same] == signal_paths_[same]) {
    ++same;
  }
  if (same == signal_paths_.size() || same == wanted.size()) {
    for (size_t i = same; i < wanted.size(); ++i) {
      std::memcpy(g_signal.temporaries[i], wanted[i]->c_str(), wanted[i]->size() + 1);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_signal.temporary_count = static_cast<int>(wanted.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    SignalBlock block;
    for (size_t i = 0; i < wanted.size(); ++i) {
      std::memcpy(g_signal.temporaries[i], wanted[i]->c_str(), wanted[i]->size() + 1);
    }
    g_signal.temporary_count = static_cast<int>(wanted.size());
  }
  signal_paths_.resize(wanted.size());
  for (size_t i = same; i < wanted.size(); ++i) signal_paths_[i] = *wanted[i];
}

void PosixHost::hold_interrupts(bool hold) {
  if (hold) {
    g_hold.begin();
  } else {
    g_hold.end();
  }
}

// Console. ---------------------------------------------------------------------------------

bool PosixHost::write_any_output(const char* text, size_t size) {
  const std::string_view given(text, size);
  // Only archive text holds bytes from 0x80 up; everything else (the counter above all) is
  // plain ASCII and goes out as it is.
  const bool high = has_high_byte(text, size);
  std::string bytes;
  if (high) {
    bytes = utf8_console_ ? cp437_to_utf8(given) : std::string(given);
    if (output_terminal_ && !utf8_console_) {
      // A terminal with an 8-bit character set takes bytes 0x80 to 0x9F as control codes (0x9B
      // begins a control sequence, as Esc [ does), and none of them is a character there:
      // archive text shows them as '?', so it can never drive the terminal.
      for (char& c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte <= 0x9F) c = '?';
      }
    }
  }
  std::string_view out = high ? std::string_view(bytes) : given;
  g_hold.let_through_if_due();
  if (output_terminal_) return write_all(STDOUT_FILENO, out.data(), out.size());
  bool written = true;
  while (!out.empty()) {
    const size_t take = std::min(out.size(), OUTPUT_BLOCK - pending_size_);
    std::memcpy(pending_output_ + pending_size_, out.data(), take);
    pending_size_ += take;
    out.remove_prefix(take);
    if (pending_size_ == OUTPUT_BLOCK) {
      if (!write_all(STDOUT_FILENO, pending_output_, OUTPUT_BLOCK)) written = false;
      pending_size_ = 0;
    }
  }
  return written;
}

void PosixHost::flush_output() {
  if (pending_size_ == 0) return;
  write_all(STDOUT_FILENO, pending_output_, pending_size_);
  pending_size_ = 0;
}

void PosixHost::write_error(const char* text, size_t size) {
  write_all(STDERR_FILENO, text, size);
}

void PosixHost::blank_screen() {
  if (!cursor_addressing_) return;
  static const char CLEAR[] = "\x1b[H\x1b[2J";
  write_all(STDOUT_FILENO, CLEAR, sizeof CLEAR - 1);
}

void PosixHost::place_cursor(int column, int row) {
  if (!cursor_addressing_) return;
  // Relative rows: the screen may have scrolled since the model's row 1 was at its top.
  std::string move;
  if (row < cursor_row()) move += "\x1b[" + std::to_string(cursor_row() - row) + "A";
  if (row > cursor_row()) move += "\x1b[" + std::to_string(row - cursor_row()) + "B";
  move += "\x1b[" + std::to_string(column) + "G";
  write_all(STDOUT_FILENO, move.data(), move.size());
}

void PosixHost::set_terminal(int mode) {
  if (!g_signal.terminal_saved || g_signal.terminal_mode == mode) return;
  SignalBlock block;
  g_signal.terminal_mode = mode;
  apply_terminal(mode);
}

void PosixHost::enter_raw_mode() {
  if (!raw_ready_) {
    struct termios found;
    if (::tcgetattr(STDIN_FILENO, &found) != 0) {
      input_terminal_ = false;  // not a terminal after all: read it as a stream
      return;
    }
    SignalBlock block;
    g_signal.found = found;
    g_signal.raw = found;
    // Keys one at a time and unechoed; ISIG stays so Ctrl-C still interrupts. Return arrives as
    // 13 and Ctrl-S, Ctrl-Q and Ctrl-V as keys, as on DOS. Output processing is untouched, so
    // "\n" still starts a new line.
    g_signal.raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    g_signal.raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    g_signal.raw.c_cc[VMIN] = 1;
    g_signal.raw.c_cc[VTIME] = 0;
    g_signal.terminal_saved = 1;
    raw_ready_ = true;
  }
  set_terminal(TERMINAL_RAW);
}

int PosixHost::read_input_byte(int timeout_ms) {
  g_hold.let_through();  // an interrupt is never held while the installer waits
  if (timeout_ms >= 0) {
    struct pollfd wait_for{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&wait_for, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return -2;
  }
  unsigned char byte;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

int PosixHost::read_terminal_key(int first) {
  if (first == KEY_ESC) {
    std::string sequence;
    const int next = read_input_byte(ESCAPE_WAIT_MS);
    if (next == -1) input_ended_ = true;
    if (next < 0) return KEY_ESC;  // a lone Esc
    if (next == KEY_ESC) {
      pushed_back_ = next;  // Esc pressed twice: two keys
      return KEY_ESC;
    }
    sequence += static_cast<char>(next);
    while (!escape_sequence_complete(sequence)) {
      const int more = read_input_byte(ESCAPE_WAIT_MS);
      if (more == -1) input_ended_ = true;
      if (more < 0) break;  // cut short: thrown away all the same
      sequence += static_cast<char>(more);
    }
    pending_keys_.push_back(translate_escape(sequence));
    return 0;
  }
  if (first < 0x80 || !utf8_console_) return first;
  // A UTF-8 terminal sends a character as several bytes; it is one key, and code page 437
  // gives it its DOS code when it has one.
  const int length = utf8_length(static_cast<unsigned char>(first));
  std::string text(1, static_cast<char>(first));
  for (int i = 1; i < length; ++i) {
    const int more = read_input_byte(ESCAPE_WAIT_MS);
    if (more == -1) input_ended_ = true;
    if (more < 0) break;
    text += static_cast<char>(more);
  }
  std::string bytes;
  if (utf8_to_cp437(text, bytes) && bytes.size() == 1) return static_cast<unsigned char>(bytes[0]);
  pending_keys_.push_back(0);  // a character DOS has no code for: a key without a character
  return 0;
}

int PosixHost::read_key() {
  if (!pending_keys_.empty()) {
    const int key = pending_keys_.front();
    pending_keys_.pop_front();
    return key;
  }
  flush_output();
  if (pushed_back_ >= 0) {
    const int first = pushed_back_;
    pushed_back_ = -1;
    return read_terminal_key(first);
  }
  if (input_ended_) return KEY_END;
  const int first = read_input_byte(-1);
  if (first < 0) {
    input_ended_ = true;
    return KEY_END;
  }
  return input_terminal_ ? read_terminal_key(first) : first;
}

bool PosixHost::read_line(std::string& line) {
  flush_output();
  pending_keys_.clear();
  pushed_back_ = -1;  // an Esc typed ahead belongs to no line
  if (input_ended_) return false;
  if (input_terminal_) return read_terminal_line(line);
  std::string text;
  bool any = false;
  for (;;) {
    const int byte = read_input_byte(-1);
    if (byte < 0 || byte == 0x1A) {  // end of input, or Ctrl-Z, which ends it as well
      input_ended_ = true;
      break;
    }
    any = true;
    if (byte == '\n') break;
    if (byte != '\r') text += static_cast<char>(byte);
  }
  if (!any) return false;
  line = text;
  return true;
}

// The line is edited here, with the keys still raw, rather than by the terminal's own line mode:
// that way a cursor or function key is dropped whole, as at every question, instead of landing
// in the name as its escape sequence, and keys typed before the prompt showed are echoed with
// the rest. Characters are kept as their DOS codes, one column each, so Backspace takes back
// exactly one.
bool PosixHost::read_terminal_line(std::string& line) {
  std::string text;
  for (;;) {
    int first = pushed_back_;
    pushed_back_ = -1;
    if (first < 0) first = read_input_byte(-1);
    if (first < 0) {  // the terminal went away: what was typed is the line, as from a pipe
      input_ended_ = true;
      if (text.empty()) return false;
      break;
    }
    const int key = read_terminal_key(first);
    if (key == '\r' || key == '\n') break;
    if (key == 0x04 && text.empty()) {  // Ctrl-D on an empty line ends the input
      input_ended_ = true;
      return false;
    }
    if (key == 0x7F || key == '\b' || key == 0x15) {  // Backspace; Ctrl-U takes the whole line
      do {
        if (text.empty()) break;
        text.pop_back();
        echo("\b \b");
      } while (key == 0x15);
      continue;
    }
    if (key == 0) {
      pending_keys_.clear();  // its scan code, or the 0 of a character DOS lacks
      continue;
    }
    if (key < 0x20) continue;  // Esc, Tab and the other control keys are no part of a name
    const std::string typed(1, static_cast<char>(key));
    text += typed;
    echo(utf8_console_ ? cp437_to_utf8(typed) : typed);
  }
  echo("\n");
  track_cursor(text.data(), text.size());
  track_cursor("\n", 1);
  line = text;
  return true;
}

void PosixHost::echo(const std::string& text) {
  // The terminal that keys come from; standard output is that terminal unless it is redirected.
  write_all(output_terminal_ ? STDOUT_FILENO : STDIN_FILENO, text.data(), text.size());
}

void PosixHost::end_process(int status) {
  flush_output();
  g_hold.let_through();  // a signal that came last ends the process as a signal does
  set_terminal(TERMINAL_AS_FOUND);
  std::exit(status);
}

}  // namespace

std::unique_ptr<Host> make_posix_host() { return std::make_unique<PosixHost>(); }

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      append_utf8(out, CP437_HIGH[byte - 0x80]);
    }
  }
  return out;
}

bool utf8_to_cp437(std::string_view text, std::string& bytes) {
  bytes.clear();
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int length = utf8_length(lead);
    if (length == 0 || i + static_cast<size_t>(length) > text.size()) return false;
    if (length == 1) {
      bytes += text[i++];
      continue;
    }
    uint32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    i += static_cast<size_t>(length);
    const uint16_t* found = std::find(std::begin(CP437_HIGH), std::end(CP437_HIGH), code);
    if (found == std::end(CP437_HIGH)) return false;
    bytes += static_cast<char>(0x80 + (found - std::begin(CP437_HIGH)));
  }
  return true;
}

bool escape_sequence_complete(std::string_view sequence) {
  if (sequence.empty()) return false;
  if (sequence[0] == 'O') return sequence.size() >= 2;  // SS3 and one letter
  if (sequence[0] != '[') return true;                  // Alt and a key: two bytes
  if (sequence.size() < 2) return false;
  if (sequence[1] == '[') return sequence.size() >= 3;  // the Linux console's F1 to F5
  for (size_t i = 1; i < sequence.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sequence[i]);
    if (c < 0x20 || c > 0x3F) return true;  // the final byte, or something that ends it
  }
  return sequence.size() >= 16;  // a runaway sequence is not waited for any longer
}

int translate_escape(std::string_view sequence) {
  constexpr int UP = 72, DOWN = 80, LEFT = 75, RIGHT = 77, HOME = 71, END = 79;
  constexpr int PAGE_UP = 73, PAGE_DOWN = 81, INSERT = 82, DELETE = 83, F1 = 59;
  auto letter_key = [&](char final, bool function_keys) {
    switch (final) {
      case 'A': return UP;
      case 'B': return DOWN;
      case 'C': return RIGHT;
      case 'D': return LEFT;
      case 'H': return HOME;
      case 'F': return END;
      case 'P': return function_keys ? F1 : 0;
      case 'Q': return function_keys ? F1 + 1 : 0;
      case 'R': return function_keys ? F1 + 2 : 0;
      case 'S': return function_keys ? F1 + 3 : 0;
      default: return 0;
    }
  };
  if (sequence.size() == 2 && sequence[0] == 'O') return letter_key(sequence[1], true);
  if (sequence.size() < 2 || sequence[0] != '[') return 0;
  if (sequence[1] == '[') {
    if (sequence.size() == 3 && sequence[2] >= 'A' && sequence[2] <= 'E') {
      return F1 + (sequence[2] - 'A');
    }
    return 0;
  }
  const char final = sequence.back();
  const std::string_view parameters = sequence.substr(1, sequence.size() - 2);
  // Numbers and semicolons only: anything else (mouse reports, private modes) is no key.
  if (!std::all_of(parameters.begin(), parameters.end(),
                   [](char c) { return (c >= '0' && c <= '9') || c == ';'; })) {
    return 0;
  }
  if (final != '~') {
    // Modifiers ("1;5A" is Ctrl and Up) are ignored: the key is the key.
    return letter_key(final, !parameters.empty());
  }
  int number = 0;
  for (char c : parameters) {
    if (c == ';') break;
    number = number * 10 + (c - '0');
    if (number > 99) return 0;
  }
  switch (number) {
    case 1: case 7: return HOME;
    case 2: return INSERT;
    case 3: return DELETE;
    case 4: case 8: return END;
    case 5: return PAGE_UP;
    case 6: return PAGE_DOWN;
    case 11: case 12: case 13: case 14: case 15: return F1 + (number - 11);
    case 17: case 18: case 19: case 20: case 21: return F1 + 5 + (number - 17);
    case 23: return 133;  // F11
    case 24: return 134;  // F12
    default: return 0;
  }
}

std::string quote_for_shell(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

int parse_display(const char* value) {
  if (value == nullptr) return ADAPTER_VGA;
  struct Named {
    const char* name;
    int code;
  };
  static const Named NAMES[] = {
      {"none", ADAPTER_NONE}, {"cga", ADAPTER_CGA},   {"ega", ADAPTER_EGA},
      {"vga", ADAPTER_VGA},   {"xga", ADAPTER_8514},
  };
  for (const Named& named : NAMES) {
    if (::strcasecmp(value, named.name) == 0) return named.code;
  }
  if (*value >= '0' && *value <= '9') {
    char* end = nullptr;
    const long code = std::strtol(value, &end, 10);
    if (*end == '\0' && code >= ADAPTER_CGA && code <= ADAPTER_3270) return static_cast<int>(code);
  }
  return ADAPTER_VGA;
}

FileStamp stamp_from_time(time_t time) {
  struct tm local;
  if (::localtime_r(&time, &local) == nullptr || local.tm_year < 80) {
    return FileStamp{0, static_cast<uint16_t>((1 << 5) | 1)};  // 1980-01-01 00:00:00
  }
  if (local.tm_year > 207) {
    return FileStamp{static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
                     static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
  }
  const int seconds = std::min(local.tm_sec, 59);  // a leap second is the one before
  return FileStamp{
      static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2)),
      static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                            local.tm_mday)};
}

bool time_from_stamp(const FileStamp& stamp, time_t& time) {
  const int year = 1980 + (stamp.date >> 9);
  const int month = (stamp.date >> 5) & 0x0F;
  const int day = stamp.date & 0x1F;
  const int hour = stamp.time >> 11;
  const int minute = (stamp.time >> 5) & 0x3F;
  const int seconds = (stamp.time & 0x1F) * 2;
  static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1] || hour > 23 || minute > 59 ||
      seconds > 58) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = seconds;
  local.tm_isdst = -1;  // the zone's rule for that day decides
  const time_t result = ::mktime(&local);
  if (result == static_cast<time_t>(-1)) return false;
  time = result;
  return true;
}

}  // namespace jex
