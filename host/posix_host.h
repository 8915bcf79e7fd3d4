// The POSIX host: drive letters mapped to host directories (JEX_DRIVE_A .. JEX_DRIVE_Z, drive C
// the starting directory by default), DOS stamps from local modification times, raw unechoed
// keys on a terminal, and the display class from JEX_DISPLAY (VGA by default).
// docs/posix-host.md describes the conventions for users.

#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"

namespace jex {

// The host serves one run at a time: its signal handlers act for the latest one made.
std::unique_ptr<Host> make_posix_host();

// The pieces below are the host's own rules, given names so that tests can check them alone.

// Code page 437 bytes to UTF-8: bytes below 0x80 pass unchanged, the rest become the characters
// the DOS screen shows for them.
std::string cp437_to_utf8(std::string_view bytes);
// The reverse; false (bytes unspecified) when the text is not UTF-8 or holds a character that
// code page 437 lacks.
bool utf8_to_cp437(std::string_view text, std::string& bytes);

// The bytes that followed an Esc from a terminal: true once they form a whole key sequence (or
// something that can only be thrown away), false while more bytes belong to it.
bool escape_sequence_complete(std::string_view sequence);
// The PC scan code of a whole sequence (72 for Up, 59 for F1, ...), 0 when it is no key we know.
int translate_escape(std::string_view sequence);

// A word single-quoted for a POSIX shell, so that no character in it has a meaning there.
std::string quote_for_shell(std::string_view text);

// The adapter code that a JEX_DISPLAY value asks for; VGA for nullptr or anything unknown.
int parse_display(const char* value);

// DOS stamps are local time. Times before 1980 come out as 1980-01-01 00:00:00 and times after
// 2107 as the last stamp there is; seconds are rounded down to even.
FileStamp stamp_from_time(time_t time);
// False for a stamp that names no real local time (month 13, 30 February, hour 24, ...).
bool time_from_stamp(const FileStamp& stamp, time_t& time);

}  // namespace jex
