// Drives and paths on the POSIX host. Each drive letter is a host directory (JEX_DRIVE_A to
// JEX_DRIVE_Z, drive C the starting directory by default) and keeps its own current directory
// here: the process never changes its working directory. "." and ".." are taken by their names,
// so no path climbs above its drive, and a name that is not in a directory exactly is matched
// without regard to a-z case, as a DOS file system would. DOS names are code page 437; on the
// host their bytes from 0x80 up are the UTF-8 characters they stand for.
//
// A path is walked down to the directory that holds its last name, and that directory comes
// back held open: every step on the name (open, create, stamp, rename, delete) is then made
// relative to it. Each directory is opened by name once and held from then on, so no change of
// a name on the way, between two steps or two files, can redirect one. Directory links on the
// way are followed when the walk first meets them (the drives and the target are the user's
// choice); the last name is never followed by anything but a read.

#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "host/posix_listing.h"

namespace jex::posix {

// A descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A directory held open, shared by everything that acts in it, and closed with its last holder.
// Which directory it is (device and inode) is known from the start, as it never changes.
class HeldDirectory {
 public:
  HeldDirectory() = default;
  HeldDirectory(UniqueFd fd, dev_t device, ino_t inode)
      : fd_(std::make_shared<UniqueFd>(std::move(fd))), device_(device), inode_(inode) {}
  int get() const { return fd_ ? fd_->get() : -1; }
  explicit operator bool() const { return get() >= 0; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  std::shared_ptr<UniqueFd> fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

struct Drive {
  bool mapped = false;
  std::string root;                    // host directory, absolute
  std::vector<std::string> directory;  // current directory: DOS names below the root
};

// A path walked down to its last name.
struct PlacedName {
  HeldDirectory directory;  // the directory that holds the name, held open
  std::string name;       // as the directory has it, or as a new file gets it; empty when
                          // the path names a drive's root or the file system's
  bool exists = false;    // the directory has it (exactly, or without regard to case)
  std::string host_path;  // the whole path on the host, for messages
  int drive = -1;         // the DOS drive, -1 for a host path
  std::vector<std::string> dos_parts;  // the DOS names below the drive's root
};

class Paths {
 public:
  // Reads the drive mapping from the environment; start_directory is where jex was started.
  Paths(const std::string& start_directory, ListingPolicy policy);

  // Walks the path down to its last name: 0, or the error (an errno value). A DOS path
  // ("C:\DIR\NAME", "C:NAME") lies on a drive; any other is a host path, absolute or from the
  // starting directory. A directory on the way that is missing is ENOENT; a drive not mapped
  // is ENODEV.
  int place(const std::string& path, PlacedName& placed);

  // The directory the path names itself (a drive's root, or the directory its last name is),
  // held: 0, or the error. ENOTDIR when the last name is something else.
  int hold_directory(const std::string& path, HeldDirectory& held);

  int current_drive() const { return current_; }
  void select(int drive);
  int drive_count() const;
  Drive* drive(int index);  // 0-based; nullptr when out of range
  // The deepest mapped drive whose root holds the absolute host path, and the DOS names below
  // it; -1 when none does.
  int locate(const std::string& host_path, std::vector<std::string>& dos_parts) const;
  const std::string& start_directory() const { return start_directory_; }
  // Maps the first letter from D on that no drive has to the host directory (absolute); the
  // letter's index, or -1 when every letter is taken.
  int map_spare_drive(const std::string& root);
  DirectoryListings& listings() { return listings_; }

 private:
  // The name in the directory that is the entry asked for: exact first (the name as
  // translated, then its bytes as given), then without regard to a-z case, and otherwise the
  // translated name itself, which is what a new file is called; found says whether one is there.
  // When none is, error is why, as the system said it for the exact name: ENOENT, or what kept
  // it from looking (EACCES, ENAMETOOLONG). A kept listing of the directory answers without
  // asking the system.
  std::string match(const HeldDirectory& directory, const std::string& wanted,
                    const std::string& raw, bool& found, int& error);
  // Opens a directory below another (or a drive's root, at AT_FDCWD) to hold: 0, or the error.
  static int hold(int at, const char* name, HeldDirectory& held);

  // Splits a path into its drive (-1 for a host path), the drive's root and the names below.
  int split(const std::string& path, int& letter, std::string& root,
            std::vector<std::string>& parts) const;

  // A directory a walk reached, by the names that led to it. It is held for as long as the
  // Paths lives and every later walk through the same names goes on from it, so that each
  // directory is opened by name once: a directory that someone moves away, or replaces by a
  // link, while the installation runs is still the one acted in, and no step of a file can be
  // sent elsewhere between two others. A new directory is walked from the deepest one held.
  struct Held {
    int drive;
    std::vector<std::string> parts;
    std::string host_path;
    HeldDirectory fd;
  };
  // The held directory of the first count names of parts: 0, or the error. found points into
  // held_, and holds until the next walk.
  int walk(int letter, const std::string& root, const std::vector<std::string>& parts,
           size_t count, const Held*& found);
  // Holds the directory from now on; where it is kept holds until the next keep.
  const Held* keep(Held held);

  Drive drives_[26];
  int current_ = 2;
  std::string start_directory_;
  DirectoryListings listings_;
  // An installation holds a few (the target, the archive's, the start); the oldest goes first
  // past the limit, so a program walking a great many directories stays within its descriptors.
  static constexpr size_t MAX_HELD = 64;
  std::vector<Held> held_;
};

// Applies the components of text to the list: empty parts and "." are dropped and ".." takes
// one away, never more than the list holds, so nothing climbs above where the list starts.
void apply_components(std::string_view text, std::vector<std::string>& parts);
std::string join_host(const std::string& base, const std::string& name);

}  // namespace jex::posix
