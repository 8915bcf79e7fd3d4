// Directory listings for the lookups that ignore case. A name that is not in a directory exactly
// must be looked for among all its names, and installing N new files into one directory would
// list it N times over; so a directory listed often enough is kept in memory and kept in step
// with the file system by change notices (inotify), which the kernel queues before the call that
// changed the directory returns. A kept listing answers only for the same directory (device and
// inode of the descriptor asked about) on a local file system, whose every change the notices
// see. Anywhere else, and on systems without notices, every lookup lists the directory afresh.

#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jex::posix {

// The names of one directory, found with and without regard to a-z case. A listing kept while
// an installation runs gains a name for every file made, so the names lie end to end in one
// string, each ended by a NUL (which no name holds), and a table of their offsets, open and
// hashed by the name with a-z in capitals, finds them: names that differ only in case lie in
// one run of the table. Some 25 bytes a name, where a map node and a list for each cost over
// a hundred. Names removed leave their bytes until the table is next made again.
class FoldedNames {
 public:
  // False, with nothing added, when the names have outgrown the offsets (4 GiB of names).
  bool add(std::string_view name);
  void remove(std::string_view name);
  bool has(std::string_view name) const;
  // The first in byte order of the names equal to wanted without regard to a-z case; exact
  // says whether wanted itself is one. False when none is.
  bool first(std::string_view wanted, std::string& found, bool& exact) const;
  size_t size() const { return live_; }

 private:
  static constexpr uint32_t EMPTY = UINT32_MAX;
  static constexpr uint32_t GONE = UINT32_MAX - 1;  // removed: a lookup goes on past it
  std::string_view name_at(uint32_t at) const { return bytes_.c_str() + at; }
  // Where a lookup of the name starts and the entry it stops at: the name's own, or the
  // empty one where it would go.
  size_t slot_for(std::string_view name) const;
  void make_table(size_t capacity);

  std::string bytes_;
  std::vector<uint32_t> table_;  // offsets in bytes_; a power of two, at most half in use
  size_t live_ = 0;
  size_t gone_ = 0;  // GONE entries in table_
};

struct ListingPolicy {
  bool keep = true;  // false: never keep a listing (tests compare the two)
  // Directory entries read before a directory's listing is kept; a listing counts listing_cost
  // entries besides its own, for opening, reading and closing the directory. Measured: reading
  // one directory entry costs about half a microsecond, opening, reading and closing an empty
  // directory about eight (so 16 entries). The first watch costs more than its setting up, even
  // though the host removes every watch before the process ends (release): the end then takes
  // some 0.13 ms longer, and waits for the kernel to retire the watch (12 to 24 ms) in a few
  // runs in a hundred, about 0.6 ms in all, or 1,000 entries. So the first listing is kept once
  // listing afresh has cost that much (an installation of a few files starts no watch), and
  // later ones as soon as they have cost what keeping them will.
  size_t first_keep_after = 1000;
  size_t keep_after = 16;
  size_t listing_cost = 16;
};

class DirectoryListings {
 public:
  explicit DirectoryListings(ListingPolicy policy = {});
  ~DirectoryListings();
  DirectoryListings(const DirectoryListings&) = delete;
  DirectoryListings& operator=(const DirectoryListings&) = delete;

  // The name in the directory held open as dir_fd that equals wanted without regard to a-z
  // case, the first in byte order when several do; false when there is none, or the directory
  // cannot be listed.
  bool find(int dir_fd, std::string_view wanted, std::string& found);
  // The same for a directory whose device and inode the caller knows already.
  bool find(int dir_fd, dev_t device, ino_t inode, std::string_view wanted, std::string& found);

  // Answers a whole lookup from a kept listing of the directory, without asking the system:
  // found is wanted when the directory has it exactly, else raw when it has that exactly,
  // else the first name equal to wanted without regard to a-z case; exists says whether any
  // was. False, with nothing answered, when no listing of the directory is kept.
  bool look_up(dev_t device, ino_t inode, std::string_view wanted, std::string_view raw,
               std::string& found, bool& exists);

  // Forgets every kept listing and removes its watch. A watch still set when the notice
  // descriptor is closed makes the close wait while the kernel retires it, 12 to 24 ms in half
  // the runs, and the process's end closes it; a watch removed just before the end is retired
  // while the process's memory is given back, and the end waits in one run in fifty at most.
  // (Removed and then closed at once, a watch still makes the close wait a third of the time.)
  void release();

  // For tests: lookups answered from a kept listing, and the listings kept now.
  size_t kept_answers() const { return kept_answers_; }
  size_t kept_count() const { return listings_.size(); }

 private:
  struct Listing {
    int watch = -1;
    dev_t device = 0;
    ino_t inode = 0;
    FoldedNames names;
  };

  Listing* kept(dev_t device, ino_t inode);
  bool start_watch(int dir_fd, Listing& listing);
  void remember(Listing listing);
  void drop(size_t index);
  void apply_events();
  size_t& entries_listed(dev_t device, ino_t inode);

  ListingPolicy policy_;
  int notices_ = -1;  // the inotify descriptor; -2 once it cannot be had
  std::vector<Listing> listings_;  // most recently used first
  struct Counted {
    dev_t device;
    ino_t inode;
    size_t entries;
  };
  std::vector<Counted> listed_;  // entries read so far, per directory
  size_t kept_answers_ = 0;
};

// Capitals for a to z only, as DOS compares names.
char upper_az(char c);
bool equal_ignoring_az_case(std::string_view a, std::string_view b);

}  // namespace jex::posix
