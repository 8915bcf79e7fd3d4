#!/usr/bin/env bash
# The portable build's host calls nothing that only Linux has: every host source, preprocessed as
# the portable build compiles it (JEX_PORTABLE), is searched, in the host's own lines only, for
# the Linux-only calls and flags that host/posix_features.h puts behind its switches. The
# compiler cannot tell (g++ on glibc declares them all), so a call outside its switch would
# otherwise build and pass here and fail only on another system.
#   check_portable.sh CXX STD INCLUDES DEFINES SOURCE...   (INCLUDES, DEFINES '|'-separated)
set -uo pipefail
cxx=$1 std=$2 includes=$3 defines=$4
shift 4
flags=("$std" -E -DJEX_PORTABLE)
IFS='|' read -r -a dirs <<<"$includes"
for dir in "${dirs[@]}"; do [ -n "$dir" ] && flags+=("-I$dir"); done
IFS='|' read -r -a names <<<"$defines"
for name in "${names[@]}"; do [ -n "$name" ] && flags+=("-D$name"); done

linux_only='\b(inotify_[a-z_]+|copy_file_range|fallocate|FALLOC_FL_[A-Z_]+|O_PATH|O_TMPFILE|pipe2|dup3|accept4|statfs|fstatfs|renameat2|statx|syncfs|splice|sendfile|epoll_[a-z_]+|signalfd|eventfd|memfd_create|getrandom|close_range|ppoll|AT_EMPTY_PATH|loff_t)\b|/proc/'
status=0
checked=0
for source in "$@"; do
  if ! output=$("$cxx" "${flags[@]}" "$source" 2>&1); then
    echo "$source does not preprocess: $output" | head -n 20
    status=1
    continue
  fi
  # The lines that come from the host's own files (line markers name each file), numbered.
  found=$(awk '
    /^# [0-9]+ "/ { line = $2; file = $3; gsub(/"/, "", file); own = file ~ /(^|\/)host\/[^\/]+$/; next }
    { if (own) print file ":" line ": " $0; line++ }' <<<"$output" | grep -E "$linux_only")
  if [ -n "$found" ]; then
    echo "Linux-only in the portable build of $source:"
    echo "$found"
    status=1
  fi
  checked=$((checked + 1))
done
[ "$status" -eq 0 ] && echo "$checked host sources: nothing Linux-only in the portable build"
exit "$status"
