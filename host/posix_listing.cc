#include "host/posix_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/posix_features.h"

#if JEX_HAVE_INOTIFY
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

namespace jex::posix {

namespace {

constexpr size_t MAX_LISTINGS = 4;  // directories kept; an installation uses one or two
constexpr size_t MAX_COUNTED = 8;   // directories whose listing costs are counted

// FNV-1a of the name with a-z in capitals, so that names equal without regard to case meet.
size_t folded_hash(std::string_view name) {
  uint64_t hash = 14695981039346656037u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(upper_az(c));
    hash *= 1099511628211u;
  }
  return static_cast<size_t>(hash);
}

// The table is made again, without the names removed, once half its entries are taken, live or
// removed, with three entries or more for each name left: half as many changes as it holds
// names come before the next remaking, which pays for it.
constexpr size_t MIN_TABLE = 16;

#if JEX_HAVE_INOTIFY
// Local file systems, whose every change passes through this kernel, so that inotify hears of
// it; a network or user-space file system can change behind its back. (An overlay's layers must
// not be changed while it is mounted, so the overlay sees every change too.)
bool sees_every_change(long type) {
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
#endif

}  // namespace

char upper_az(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_az_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper_az(a[i]) != upper_az(b[i])) return false;
  }
  return true;
}

bool FoldedNames::add(std::string_view name) {
  if ((live_ + gone_ + 1) * 2 > table_.size()) {
    size_t capacity = MIN_TABLE;
    while (capacity < (live_ + 1) * 3) capacity *= 2;
    make_table(capacity);
  }
  const size_t slot = slot_for(name);
  if (table_[slot] != EMPTY) return true;  // there already
  if (bytes_.size() >= GONE) return false;
  table_[slot] = static_cast<uint32_t>(bytes_.size());
  bytes_.append(name);
  bytes_.push_back('\0');
  ++live_;
  return true;
}

void FoldedNames::remove(std::string_view name) {
  if (live_ == 0) return;
  const size_t slot = slot_for(name);
  if (table_[slot] == EMPTY) return;
  table_[slot] = GONE;
  --live_;
  ++gone_;
}

bool FoldedNames::has(std::string_view name) const {
  return live_ != 0 && table_[slot_for(name)] != EMPTY;
}

bool FoldedNames::first(std::string_view wanted, std::string& found, bool& exact) const {
  exact = false;
  if (live_ == 0) return false;
  // Every name that folds as wanted does lies in the run of taken entries from its hash on.
  const size_t mask = table_.size() - 1;
  std::string_view best;
  bool any = false;
  for (size_t i = folded_hash(wanted) & mask; table_[i] != EMPTY; i = (i + 1) & mask) {
    if (table_[i] == GONE) continue;
    const std::string_view name = name_at(table_[i]);
    if (!equal_ignoring_az_case(name, wanted)) continue;
    exact = exact || name == wanted;
    if (!any || name < best) best = name;
    any = true;
  }
  if (any) found = best;
  return any;
}

size_t FoldedNames::slot_for(std::string_view name) const {
  const size_t mask = table_.size() - 1;
  size_t i = folded_hash(name) & mask;
  while (table_[i] != EMPTY && (table_[i] == GONE || name_at(table_[i]) != name)) {
    i = (i + 1) & mask;
  }
  return i;
}

void FoldedNames::make_table(size_t capacity) {
  std::vector<uint32_t> old_table(capacity, EMPTY);
  old_table.swap(table_);
  size_t kept = 0;
  for (const uint32_t at : old_table) {
    if (at != EMPTY && at != GONE) kept += name_at(at).size() + 1;
  }
  std::string old_bytes;
  old_bytes.reserve(kept);
  old_bytes.swap(bytes_);
  const size_t mask = capacity - 1;
  for (const uint32_t at : old_table) {
    if (at == EMPTY || at == GONE) continue;
    const std::string_view name = old_bytes.c_str() + at;
    size_t i = folded_hash(name) & mask;
    while (table_[i] != EMPTY) i = (i + 1) & mask;
    table_[i] = static_cast<uint32_t>(bytes_.size());
    bytes_.append(name);
    bytes_.push_back('\0');
  }
  gone_ = 0;
}

DirectoryListings::DirectoryListings(ListingPolicy policy) : policy_(policy) {}

DirectoryListings::~DirectoryListings() {
  if (notices_ >= 0) ::close(notices_);
}

bool DirectoryListings::look_up(dev_t device, ino_t inode, std::string_view wanted,
                                std::string_view raw, std::string& found, bool& exists) {
  Listing* listing = kept(device, inode);
  if (listing == nullptr) return false;
  ++kept_answers_;
  // The names that fold as wanted does hold wanted itself if the directory has it; raw, whose
  // bytes differ, folds apart and is looked for on its own.
  bool exact;
  const bool any = listing->names.first(wanted, found, exact);
  exists = true;
  if (exact) {
    found = wanted;
  } else if (raw != wanted && listing->names.has(raw)) {
    found = raw;
  } else if (!any) {
    exists = false;
    found = wanted;
  }
  return true;
}

bool DirectoryListings::find(int dir_fd, std::string_view wanted, std::string& found) {
  struct stat directory;
  if (::fstat(dir_fd, &directory) != 0) return false;
  return find(dir_fd, directory.st_dev, directory.st_ino, wanted, found);
}

bool DirectoryListings::find(int dir_fd, dev_t device, ino_t inode, std::string_view wanted,
                             std::string& found) {
  if (Listing* listing = kept(device, inode)) {
    ++kept_answers_;
    bool exact;
    return listing->names.first(wanted, found, exact);
  }
  // A directory is kept once listing it again and again has cost about what keeping it will.
  size_t& listed = entries_listed(device, inode);
  const size_t keep_after = listings_.empty() ? policy_.first_keep_after : policy_.keep_after;
  Listing fresh;
  const bool keep = policy_.keep && listed >= keep_after && start_watch(dir_fd, fresh);
  listed += policy_.listing_cost;
  // The watch comes first: a change while the directory is read is then queued as a notice and
  // applied on top of what was read, in order.
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (stream == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
#if JEX_HAVE_INOTIFY
    if (keep) ::inotify_rm_watch(notices_, fresh.watch);
#endif
    return false;
  }
  bool any = false;
  bool keeping = keep;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++listed;
    keeping = keeping && fresh.names.add(name);
    if (equal_ignoring_az_case(name, wanted) && (!any || name < found)) {
      found = name;
      any = true;
    }
  }
  ::closedir(stream);
  if (keeping) {
    remember(std::move(fresh));
  } else if (keep) {
#if JEX_HAVE_INOTIFY
    ::inotify_rm_watch(notices_, fresh.watch);  // too many names to keep
#endif
  }
  return any;
}

size_t& DirectoryListings::entries_listed(dev_t device, ino_t inode) {
  for (Counted& counted : listed_) {
    if (counted.device == device && counted.inode == inode) return counted.entries;
  }
  if (listed_.size() == MAX_COUNTED) listed_.erase(listed_.begin());
  listed_.push_back(Counted{device, inode, 0});
  return listed_.back().entries;
}

DirectoryListings::Listing* DirectoryListings::kept(dev_t device, ino_t inode) {
  if (listings_.empty()) return nullptr;
  apply_events();
  for (size_t i = 0; i < listings_.size(); ++i) {
    if (listings_[i].device != device || listings_[i].inode != inode) continue;
    if (i != 0) std::swap(listings_[i], listings_[0]);
    return &listings_[0];
  }
  return nullptr;
}

bool DirectoryListings::start_watch(int dir_fd, Listing& listing) {
#if JEX_HAVE_INOTIFY
  if (notices_ == -2) return false;  // inotify is not to be had
  if (notices_ < 0) {
    notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices_ < 0) {
      notices_ = -2;
      return false;
    }
  }
  struct statfs system;
  if (::fstatfs(dir_fd, &system) != 0 || !sees_every_change(system.f_type)) return false;
  // The watch is set through the descriptor itself, so it is on the directory asked about
  // whatever has become of its path.
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  listing.watch = ::inotify_add_watch(notices_, self.c_str(),
                                      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (listing.watch < 0) return false;
  struct stat info;
  if (::fstat(dir_fd, &info) != 0) {
    ::inotify_rm_watch(notices_, listing.watch);
    return false;
  }
  listing.device = info.st_dev;
  listing.inode = info.st_ino;
  return true;
#else
  (void)dir_fd;
  (void)listing;
  return false;
#endif
}

void DirectoryListings::remember(Listing listing) {
  // One inode, one watch: a listing of the same directory made again replaces the first.
  for (size_t i = 0; i < listings_.size(); ++i) {
    if (listings_[i].watch == listing.watch) {
      listings_.erase(listings_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (listings_.size() == MAX_LISTINGS) drop(listings_.size() - 1);
  listings_.insert(listings_.begin(), std::move(listing));
}

void DirectoryListings::drop(size_t index) {
#if JEX_HAVE_INOTIFY
  ::inotify_rm_watch(notices_, listings_[index].watch);
#endif
  listings_.erase(listings_.begin() + static_cast<std::ptrdiff_t>(index));
}

void DirectoryListings::release() {
  while (!listings_.empty()) drop(listings_.size() - 1);
}

void DirectoryListings::apply_events() {
#if JEX_HAVE_INOTIFY
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(notices_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // nothing queued (EAGAIN)
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {  // notices were lost: nothing kept is trusted
        while (!listings_.empty()) drop(listings_.size() - 1);
        continue;
      }
      for (size_t i = 0; i < listings_.size(); ++i) {
        Listing& listing = listings_[i];
        if (listing.watch != event->wd) continue;
        if ((event->mask & IN_IGNORED) != 0) {
          listings_.erase(listings_.begin() + static_cast<std::ptrdiff_t>(i));  // watch gone
        } else if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
          drop(i);
        } else if (event->len > 0) {
          const std::string_view name = event->name;
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !listing.names.add(name)) {
            drop(i);  // too many names to keep
            break;
          }
          if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) listing.names.remove(name);
        }
        break;
      }
    }
    // A read takes every notice that fits; with room left over, the queue was empty.
    if (static_cast<size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
  }
#endif
}

}  // namespace jex::posix
