// Drives and paths on the Windows host. The drive letters are the system's own
// (GetLogicalDrives); the host keeps a current directory for every drive, as DOS does, starting
// from the process's current directory and the system's own record of the others, and changing
// one never changes the process's. A path is a DOS path as typed: X:\DIR\NAME, X:NAME from
// drive X's current directory, \NAME from the current drive's root, NAME from its current
// directory; `.` and `..` go by their names and never above a drive's root (the system's
// GetFullPathNameW does the joining). Names match without regard to case, as the system does.

#pragma once

#include <string>

namespace jex::windows {

// False when a name of the path ends in a space or a dot (but for "." and ".."): the system
// drops those from the last name of a path and keeps them in the others, so that "X:\TRAIL \"
// would be made as TRAIL and then be opened as "TRAIL ".
bool keeps_names(const std::string& path);

class Drives {
 public:
  Drives();

  int current_drive() const { return current_; }  // 0 is A
  // Selects the drive when the system has it.
  void select(int drive);
  // One past the highest letter the system has, and never fewer than three (A to C).
  int drive_count() const;
  bool present(int drive) const;
  // Below the root, without leading or trailing backslash, empty at the root.
  const std::wstring& directory(int drive) const { return directories_[drive]; }
  // Makes a full path ("X:\DIR") its drive's current directory; false for a path off the drives.
  bool enter(const std::wstring& full);

  // The full system path of a DOS path (code page 437); 0, or the host error number. drive
  // receives the drive it lies on, or -1 for a network path. A device's name (CON, NUL, COM1)
  // or the system's own path forms (\\.\, \\?\) are refused: the installer opens files only.
  int resolve(const std::string& path, std::wstring& full, int& drive) const;
  // "X:\" and the drive's current directory, with a trailing backslash.
  std::wstring current_path(int drive) const;

 private:
  int current_ = 2;
  std::wstring directories_[26];
};

}  // namespace jex::windows
