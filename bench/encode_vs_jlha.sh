#!/usr/bin/env bash
# Compares our encoder with jLHA's -lh1- encoder (Debian's libjlha-java, which jlha-utils pulls
# in), the same stream format, on a mixed corpus of about 30 MB built from files that any Debian
# machine has: text (C headers, Perl and Python modules), executables and shared libraries, and
# data that is already compressed (gzip files, jars, PNG images). Each file is one stream, as an
# archive entry would be. Both run as whole processes on the same files, best of three runs each,
# and the script prints sizes, throughput and the ratios ours / jLHA.
#
# usage: bench/encode_vs_jlha.sh [BUILD_DIR]      (default: build; encode_bench must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jar=/usr/share/java/jlha.jar
[ -x "$build/bench/encode_bench" ] || { echo "build $build/bench/encode_bench first" >&2; exit 1; }
[ -f "$jar" ] || { echo "missing $jar: apt-get install jlha-utils" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/classes"
javac -d "$work/classes" -cp "$jar" bench/Lh1Encode.java

# take QUOTA ROOT... FIND-TESTS: copies files of 1 KiB to 2 MiB found under the roots, in path
# order, into the corpus until QUOTA bytes are taken. A file whose first bytes do not match
# $want_magic (when set) is passed over.
count=0
take() {
  local quota=$1; shift
  local roots=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do roots+=("$1"); shift; done
  shift
  local total=0 size path
  while read -r size path; do
    if [ -n "${want_magic:-}" ] && [ "$(head -c 4 "$path" | od -An -tx1 | tr -d ' \n')" != "$want_magic" ]; then
      continue
    fi
    cp "$path" "$work/corpus/$count"
    echo "$work/corpus/$count" >>"$work/list"
    count=$((count + 1))
    total=$((total + size))
    [ "$total" -lt "$quota" ] || break
  done < <(find "${roots[@]}" -type f "$@" -size +1k -size -2048k -readable -printf '%s %p\n' 2>/dev/null |
           sort -k2)
}
MB=$((1024 * 1024))
take $((4 * MB)) /usr/include -- -name '*.h'
take $((4 * MB)) /usr/share/perl /usr/share/perl5 -- -name '*.pm'
take $((4 * MB)) /usr/lib/python3 -- -name '*.py'
want_magic=7f454c46 take $((6 * MB)) /usr/bin --
want_magic=7f454c46 take $((6 * MB)) /usr/lib/x86_64-linux-gnu -- -name '*.so*'
take $((3 * MB)) /usr/share/doc -- -name '*.gz'
take $((2 * MB)) /usr/share/java -- -name '*.jar'
take $((1 * MB)) /usr/share/icons /usr/share/pixmaps -- -name '*.png'
corpus_bytes=$(cat "$work"/corpus/* | wc -c)

# run NAME COMMAND...: best wall time of three runs in seconds; the output line is "in out".
run() {
  local name=$1; shift
  local best="" result start end
  for _ in 1 2 3; do
    start=$(date +%s%N)
    result=$("$@")
    end=$(date +%s%N)
    local t=$(( end - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$name $result $best"
}
ours=$(run ours "$build/bench/encode_bench" "$work/list")
theirs=$(run jlha java -cp "$jar:$work/classes" Lh1Encode "$work/list")

echo "corpus: $count files, $corpus_bytes bytes"
awk -v ours="$ours" -v theirs="$theirs" 'BEGIN {
  split(ours, o, " "); split(theirs, t, " ");
  if (o[2] != t[2]) { print "input sizes differ: " o[2] " and " t[2]; exit 1 }
  printf "%-6s %12s %8s %8s %10s\n", "", "output", "ratio", "seconds", "MB/s"
  printf "%-6s %12d %8.4f %8.3f %10.2f\n", "ours", o[3], o[3] / o[2], o[4] / 1e9, o[2] / 1048576 / (o[4] / 1e9)
  printf "%-6s %12d %8.4f %8.3f %10.2f\n", "jlha", t[3], t[3] / t[2], t[4] / 1e9, t[2] / 1048576 / (t[4] / 1e9)
  printf "size ours/jlha: %.4f   speed ours/jlha: %.2f\n", o[3] / t[3], t[4] / o[4]
}'
