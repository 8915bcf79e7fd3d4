// The Windows host's own rules and its file promises, on the system (under wine in the test
// run): keys, the interpreter's command line, paths, and what a read-only file, a directory and
// an existing name do to each way of opening and replacing.

#include "host/windows_host.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "host/windows_command.h"
#include "host/windows_error.h"
#include "host/windows_file.h"
#include "host/windows_keys.h"
#include "host/windows_paths.h"
#include "host/windows_text.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

// The table pins the three kinds of answer that Keyboard::read_console_key tells apart. A positive
// code is queued behind a 0, so Up reads as 0 and then 72. A 0 is queued the same way, so Pause
// still counts as a key press. With -1 the event is dropped and the wait goes on, so Shift alone
// never ends a "press any key".
TEST(windows_keys, keys_without_a_character_give_the_dos_scan_code) {
  const struct {
    int virtual_key;
    int scan_code;
  } CASES[] = {
      {VK_UP, 72},   {VK_DOWN, 80}, {VK_LEFT, 75},   {VK_RIGHT, 77},  {VK_HOME, 71},
      {VK_END, 79},  {VK_PRIOR, 73}, {VK_NEXT, 81},  {VK_INSERT, 82}, {VK_DELETE, 83},
      {VK_F1, 59},   {VK_F10, 68},  {VK_F11, 133},   {VK_F12, 134},
      {VK_SHIFT, -1}, {VK_CONTROL, -1}, {VK_MENU, -1}, {VK_CAPITAL, -1},  // no key press alone
      {VK_PAUSE, 0},  // a key DOS has no code for
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.virtual_key);
    EXPECT_EQ(c.scan_code, windows::scan_code_of(c.virtual_key));
  }
}

// character_of is asked only when the key event carries no character of its own. A 0 sends the
// caller on to scan_code_of, which is why Up and F1 must give 0 here. 'A' gives 0 as well, because
// letters are expected to arrive with their character in the event.
TEST(windows_keys, esc_return_backspace_and_tab_without_a_character_are_read_by_virtual_key) {
  const struct {
    int virtual_key;
    int character;
  } CASES[] = {
      {VK_ESCAPE, 27}, {VK_RETURN, '\r'}, {VK_BACK, '\b'}, {VK_TAB, '\t'},
      {VK_UP, 0},      {VK_F1, 0},         {VK_SHIFT, 0},    {'A', 0},  // scan code or nothing
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.virtual_key);
    EXPECT_EQ(c.character, windows::character_of(c.virtual_key));
  }
}

TEST(windows_command, the_path_is_quoted_whole_and_a_percent_is_not_run) {
  // After /c, the /s switch makes cmd strip just the first and the last quote. The doubled quotes
  // therefore leave the path still quoted, and the & in "A & B" stays part of the name instead of
  // separating two commands.
  EXPECT_EQ(L"\"C:\\WINDOWS\\system32\\cmd.exe\" /d /v:off /s /c \"\"C:\\A & B\\SETUP.BAT\"\"",
            windows::interpreter_command_line(L"C:\\WINDOWS\\system32\\cmd.exe",
                                              L"C:\\A & B\\SETUP.BAT"));
  // cmd expands %OS% even between quotes, and a quote inside the path would end the quoting early,
  // so neither path gets a command line.
  EXPECT_EQ(L"", windows::interpreter_command_line(L"cmd.exe", L"C:\\%OS%.BAT"));
  EXPECT_EQ(L"", windows::interpreter_command_line(L"cmd.exe", L"C:\\A\"B.BAT"));
}

// Every name in the path is checked, not just the last. "D:\TRAIL \X" fails on its middle name,
// while "A B" and "C.D" pass because their space and dot are not at the end.
TEST(windows_paths, a_name_the_system_would_shorten_is_refused) {
  const struct {
    const char* path;
    bool kept;
  } CASES[] = {
      {"D:\\TRAIL \\", false},     {"D:\\TRAIL.\\", false},  {"D:\\A \\B\\", false},
      {"D:\\A\\B.\\", false},     {"D:\\TRAIL \\X", false}, {"D:\\A B\\C.D\\", true},
      {"D:\\A\\..\\.\\B\\", true}, {"D:", true},              {"D:\\", true},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.kept, windows::keeps_names(c.path));
  }
}

TEST(windows_paths, dos_paths_resolve_as_typed) {
  windows::Drives drives;
  // Paths without a letter resolve against the selected drive, and the process may have been
  // started on another one, so C: is selected before the table runs.
  drives.select(2);  // C:, which every system has
  ASSERT_EQ(2, drives.current_drive());
  std::wstring full;
  int drive = -1;
  const struct {
    const char* path;
    const wchar_t* full;
  } CASES[] = {
      {"C:\\A\\B.TXT", L"C:\\A\\B.TXT"},
      {"C:/A/B.TXT", L"C:\\A\\B.TXT"},
      {"C:\\..\\..\\X", L"C:\\X"},  // never above the root
      {"C:\\A\\.\\B\\..\\C", L"C:\\A\\C"},
      {"\\ROOT.TXT", L"C:\\ROOT.TXT"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(0, drives.resolve(c.path, full, drive));
    EXPECT_EQ(std::wstring(c.full), full);
    EXPECT_EQ(2, drive);
  }
  // X:NAME and NAME count from the drive's current directory.
  ASSERT_TRUE(drives.enter(L"C:\\WORK\\SUB"));
  // "NAME.TXT" after the colon has no leading separator, so resolve puts "C:\WORK\SUB\" in front
  // of it. enter only records the directory and does not look for it on the disk, so C:\WORK need
  // not exist.
  ASSERT_EQ(0, drives.resolve("C:NAME.TXT", full, drive));
  EXPECT_EQ(L"C:\\WORK\\SUB\\NAME.TXT", full);
  ASSERT_EQ(0, drives.resolve("NAME.TXT", full, drive));
  EXPECT_EQ(L"C:\\WORK\\SUB\\NAME.TXT", full);
  // A name in code page 437 is the character it stands for: 82 hex is e with an acute accent.
  ASSERT_EQ(0, drives.resolve("C:\\\x82T\x94.TXT", full, drive));
  // 94 hex is o with a diaeresis. In the literal each hex escape ends at the next character that
  // is no hex digit, here the T and the dot.
  EXPECT_EQ(L"C:\\\u00e9T\u00f6.TXT", full);
  // The system's own path forms are no paths to install to.
  EXPECT_NE(0, drives.resolve("\\\\.\\PhysicalDrive0", full, drive));
  // Both forms start with two separators, as a network path does, and are told from one by their
  // third character, a dot or a question mark.
  EXPECT_NE(0, drives.resolve("\\\\?\\C:\\X", full, drive));
}

TEST(windows_error, errors_read_as_the_c_library_words) {
  EXPECT_EQ(ENOENT, windows::host_error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(EACCES, windows::host_error(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ENOSPC, windows::host_error(ERROR_DISK_FULL));
  EXPECT_EQ("No such file or directory", windows::host_error_text(ENOENT));
  // This error is expected outside the errno range, at or above WINDOWS_ERROR_BASE, and must still
  // have some text to show. The exact wording is left open.
  const int not_ready = windows::host_error(ERROR_NOT_READY);
  EXPECT_GE(not_ready, windows::WINDOWS_ERROR_BASE);
  EXPECT_FALSE(windows::host_error_text(not_ready).empty());
}

// A DOS path for a file in the test's directory (ASCII, as TempDir's paths are).
std::string dos_path(const TempDir& dir, const std::string& name) { return dir / name; }

// ASSERT_TRUE returns from this helper only. The failure is recorded, but the calling test carries
// on.
void make_read_only(const std::string& path) {
  ASSERT_TRUE(SetFileAttributesW(windows::wide_from_utf8(path).c_str(), FILE_ATTRIBUTE_READONLY));
}

TEST(windows_file, a_read_only_file_is_read_but_never_written_replaced_or_deleted) {
  TempDir dir;
  const std::string kept = dir.write("KEPT.TXT", "kept");
  const std::string other = dir.write("NEW.TXT", "new");
  make_read_only(kept);
  std::unique_ptr<Host> host = make_windows_host();
  // Each mode asks for write access in its own way: "wb" truncates, "ab" appends and "r+b" updates
  // in place. All three must fail with EACCES before a byte changes, which the read of KEPT.TXT
  // further down confirms.
  for (const char* mode : {"wb", "ab", "r+b"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(nullptr, host->open_file(dos_path(dir, "KEPT.TXT"), mode));
    EXPECT_EQ(EACCES, host->last_error());
  }
  EXPECT_NE(nullptr, host->open_file(dos_path(dir, "KEPT.TXT"), "rb"));
  // The source is writable and only the target is read-only, so this shows that the target's
  // attribute alone stops a replacement. NEW.TXT has to survive the failed move under its old
  // name.
  EXPECT_EQ(-1, host->rename_file(dos_path(dir, "NEW.TXT"), dos_path(dir, "KEPT.TXT")));
  EXPECT_EQ(-1, host->delete_file(dos_path(dir, "KEPT.TXT")));
  EXPECT_EQ(EACCES, host->last_error());
  EXPECT_EQ("kept", read_file(kept));
  EXPECT_EQ("new", read_file(other));
  // DeleteFileW refuses a file that has the read-only attribute, so it is cleared before the
  // directory goes out of scope.
  SetFileAttributesW(windows::wide_from_utf8(kept).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(windows_file, names_that_are_there_are_never_created_over_and_directories_never_opened) {
  TempDir dir;
  dir.write("THERE.TXT", "there");
  dir.write("SUB/INSIDE.TXT", "inside");
  std::unique_ptr<Host> host = make_windows_host();
  // A temporary must be a new file: a name already taken gives EEXIST and keeps its content, where
  // a plain "wb" would have truncated it.
  EXPECT_EQ(nullptr, host->create_temporary_file(dos_path(dir, "THERE.TXT")));
  EXPECT_EQ(EEXIST, host->last_error());
  EXPECT_EQ(nullptr, host->open_file(dos_path(dir, "THERE.TXT"), "wbx"));
  for (const char* mode : {"rb", "r+b", "wb"}) {
    SCOPED_TRACE(mode);
    // Reading is refused too, so a directory fails at the open and not at the first read.
    EXPECT_EQ(nullptr, host->open_file(dos_path(dir, "SUB"), mode));
  }
  EXPECT_EQ(-1, host->delete_file(dos_path(dir, "SUB")));
  EXPECT_EQ("there", read_file(dir.path() / "THERE.TXT"));
  EXPECT_EQ("inside", read_file(dir.path() / "SUB" / "INSIDE.TXT"));
}

// What a run that installed nothing made is removed again, and only when it is empty.
TEST(windows_file, only_an_empty_directory_is_removed) {
  TempDir dir;
  dir.write("FULL/KEPT.TXT", "kept");
  std::filesystem::create_directory(dir.path() / "EMPTY");
  std::unique_ptr<Host> host = make_windows_host();
  EXPECT_EQ(0, host->remove_directory(dos_path(dir, "EMPTY")));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "EMPTY"));
  EXPECT_EQ(-1, host->remove_directory(dos_path(dir, "FULL")));
  // The path names a file, not a directory, so remove_directory must refuse it rather than fall
  // back to deleting the file.
  EXPECT_EQ(-1, host->remove_directory(dos_path(dir, "FULL\\KEPT.TXT")));
  EXPECT_EQ("kept", read_file(dir.path() / "FULL" / "KEPT.TXT"));
}

TEST(windows_file, a_replacement_moves_over_the_old_file_with_its_stamp) {
  TempDir dir;
  dir.write("OLD.TXT", "old");
  std::unique_ptr<Host> host = make_windows_host();
  std::unique_ptr<Stream> copy = host->create_temporary_file(dos_path(dir, "JEX0.TMP"));
  ASSERT_NE(nullptr, copy);
  const uint8_t text[] = {'n', 'e', 'w'};
  ASSERT_EQ(0, copy->put_bytes(text, sizeof text));
  // The DOS fields pack 10:30:06 and 15 June 1992. Seconds are stored halved, so the 3 means 6,
  // and the year counts from 1980, so 1992 is 12. The time comes to 20480 + 960 + 3 = 21443 and
  // the date to 6144 + 192 + 15 = 6351.
  const FileStamp stamp{(10 << 11) | (30 << 5) | 3, ((1992 - 1980) << 9) | (6 << 5) | 15};
  // The stamp is set after the last byte is written and while the stream is still open. The rename
  // then has to carry it along to the new name.
  ASSERT_EQ(0, copy->set_time(stamp));
  ASSERT_EQ(0, copy->close());
  ASSERT_EQ(0, host->rename_file(dos_path(dir, "JEX0.TMP"), dos_path(dir, "OLD.TXT")));
  // The rename has already taken this name away. The call must cope with that and leave the
  // replacement alone, as the next two checks show.
  host->remove_temporary_file(dos_path(dir, "JEX0.TMP"));
  EXPECT_EQ("new", read_file(dir.path() / "OLD.TXT"));
  EXPECT_EQ(std::vector<std::string>{"OLD.TXT"}, dir.names());
  std::unique_ptr<Stream> read = host->open_file(dos_path(dir, "OLD.TXT"), "rb");
  ASSERT_NE(nullptr, read);
  FileStamp found{0, 0};
  ASSERT_EQ(0, read->get_time(found));
  EXPECT_EQ(stamp.time, found.time);
  EXPECT_EQ(stamp.date, found.date);
  // A stamp that names no real time is refused, and the file stays as it is.
  std::unique_ptr<Stream> again = host->open_file(dos_path(dir, "OLD.TXT"), "r+b");
  ASSERT_NE(nullptr, again);
  // The month field is four bits wide, so 13 fits in it without spilling into the year, and only a
  // check of the value can refuse it.
  EXPECT_NE(0, again->set_time(FileStamp{0, (12 << 9) | (13 << 5) | 1}));  // month 13
}

TEST(windows_drives, the_system_drive_has_a_directory_and_free_space) {
  std::unique_ptr<Host> host = make_windows_host();
  EXPECT_GE(host->select_drive(2), 3);
  EXPECT_EQ(2, host->current_drive());
  // The marker tells a directory that was written from one left alone. At the root the answer is
  // an empty string, so a test for emptiness could not tell them apart.
  std::string directory = "untouched";
  EXPECT_EQ(0, host->current_directory(2, directory));
  EXPECT_NE("untouched", directory);
  DiskSpace space{};
  host->free_space(2, space);
  EXPECT_NE(DRIVE_NOT_READY, space.sectors_per_cluster);
  EXPECT_GT(space.bytes_per_sector, 0u);
  EXPECT_GT(space.total_clusters, 0u);
  // A letter the system does not have: not ready, its directory unknown, and never selected.
  int absent = -1;
  // Bit 0 of GetLogicalDrives is A, so the search runs from Z down to D and stops at the first
  // free letter. If D to Z are all in use, absent stays -1 and the test fails at the assertion
  // below.
  for (int drive = 25; drive >= 3 && absent < 0; --drive) {
    if ((GetLogicalDrives() & (1u << drive)) == 0) absent = drive;
  }
  ASSERT_GE(absent, 0);
  host->free_space(absent, space);
  EXPECT_EQ(DRIVE_NOT_READY, space.sectors_per_cluster);
  directory = "untouched";
  EXPECT_EQ(-1, host->current_directory(absent, directory));
  EXPECT_EQ("untouched", directory);
  // Selecting a missing drive changes nothing, so C: from the start of the test is still current.
  host->select_drive(absent);
  EXPECT_EQ(2, host->current_drive());
}

// One host answers both times, so JEX_DISPLAY has to be read at each detect_adapter call and not
// once when the host is made.
TEST(windows_display, jex_display_names_the_adapter_as_on_posix) {
  std::unique_ptr<Host> host = make_windows_host();
  _putenv_s("JEX_DISPLAY", "EGA");
  EXPECT_EQ(ADAPTER_EGA, host->detect_adapter());
  _putenv_s("JEX_DISPLAY", "");
  EXPECT_EQ(ADAPTER_VGA, host->detect_adapter());
}

}  // namespace
}  // namespace jex
