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
// The time a file's inode was made (statx), which tells a file from a later one given its inode.
#define JEX_HAVE_STATX 1
// The set of cores a process may run on, which taskset and containers narrow.
#define JEX_HAVE_SCHED_GETAFFINITY 1
// The running program's own file, /proc/self/exe, or the name it was started by (AT_EXECFN).
#define JEX_HAVE_PROGRAM_FILE 1
#else
#define JEX_HAVE_INOTIFY 0
#define JEX_HAVE_COPY_FILE_RANGE 0
#define JEX_HAVE_FALLOCATE 0
#define JEX_HAVE_O_PATH 0
#define JEX_HAVE_STATX 0
#define JEX_HAVE_SCHED_GETAFFINITY 0
#define JEX_HAVE_PROGRAM_FILE 0
#endif
