// The system calls that only some POSIX systems have. Each is used behind one of these switches,
// with a plain POSIX path beside it; JEX_PORTABLE (cmake -DJEX_PORTABLE=ON) turns them all off,
// so that the plain paths are built and tested here too.

#pragma once

#if defined(__linux__) && !defined(JEX_PORTABLE)
// Directory change notices, so that a directory once listed can be kept in memory.
#define JEX_HAVE_INOTIFY 1
// Copies between files inside the kernel.
#define JEX_HAVE_COPY_FILE_RANGE 1
// Setting space aside for a file before it is written.
#define JEX_HAVE_FALLOCATE 1
// Descriptors that refer to a place in the file system without opening what is there.
#define JEX_HAVE_O_PATH 1
#else
#define JEX_HAVE_INOTIFY 0
#define JEX_HAVE_COPY_FILE_RANGE 0
#define JEX_HAVE_FALLOCATE 0
#define JEX_HAVE_O_PATH 0
#endif

namespace jex::posix {
// The same switches as constants, for code that asks in C++ rather than the preprocessor (the
// tests: a kept listing or a copy in the system can only be asked for where the build has one).
inline constexpr bool HAVE_INOTIFY = JEX_HAVE_INOTIFY;
inline constexpr bool HAVE_COPY_FILE_RANGE = JEX_HAVE_COPY_FILE_RANGE;
inline constexpr bool HAVE_FALLOCATE = JEX_HAVE_FALLOCATE;
inline constexpr bool HAVE_O_PATH = JEX_HAVE_O_PATH;
}  // namespace jex::posix
