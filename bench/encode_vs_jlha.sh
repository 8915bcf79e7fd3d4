#!/usr/bin/env bash
# Compares our encoder with jLHA's -lh1- encoder (Debian's libjlha-java, which jlha-utils pulls
# in), the same stream format, on a mixed corpus of about 30 MB built from files that any Debian
# machine has: text (C headers, Perl and Python modules), executables and shared libraries, and
# data that is already compressed (gzip files, jars, PNG images). Each file is one stream, as an
# archive entry would be, and ours compresses the files as jexpack compresses entries: side by
# side on the cores at hand (pack/encoder_pool.h). Both run as whole processes on the same
# files, best of three runs each: on every core, then both again on two cores only (taskset -c
# TWO_CORES, 0,1 unless set; TWO_CORES= leaves that out), and ours also on one thread
# (--no-threads). The script prints sizes, wall and CPU times, throughput (MB = 10^6 bytes,
# whole process) and the ratios ours / jLHA.
#
# usage: bench/encode_vs_jlha.sh [BUILD_DIR]      (default: build; encode_bench must be built)
#
# With BREAKDOWN=1 it then also shows where the bits go in both encoders' streams, by class of
# file (text, exec, comp: already compressed) and by kind of item (bench/lh1_stats), and what
# the best parse under a static code would reach (bench/lh1_bound); those two must be built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jar=/usr/share/java/jlha.jar
[ -x "$build/bench/encode_bench" ] || { echo "build $build/bench/encode_bench first" >&2; exit 1; }
[ -f "$jar" ] || { echo "missing $jar: apt-get install jlha-utils" >&2; exit 1; }
if [ -n "${BREAKDOWN:-}" ]; then
  for tool in lh1_stats lh1_bound; do
    [ -x "$build/bench/$tool" ] || { echo "build $build/bench/$tool first" >&2; exit 1; }
  done
fi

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

# run NAME COMMAND...: the run of three with the best wall time: "NAME in out wall cpu" with
# the times in seconds, cpu being user + system time of all the process's threads.
run() {
  local name=$1; shift
  local best="" line result wall user sys
  for _ in 1 2 3; do
    result=$( { TIMEFORMAT='%R %U %S'; time "$@" >"$work/out"; } 2>&1 )
    read -r wall user sys <<<"$result"
    if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best="$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
      line=$(cat "$work/out")
    fi
  done
  echo "$name $line $best"
}
ours=$(run ours "$build/bench/encode_bench" "$work/list")
alone=$(run alone "$build/bench/encode_bench" --no-threads "$work/list")
theirs=$(run jlha java -cp "$jar:$work/classes" Lh1Encode "$work/list")
two=${TWO_CORES-0,1}
ours2="" theirs2=""
if [ -n "$two" ]; then
  ours2=$(run ours2 taskset -c "$two" "$build/bench/encode_bench" "$work/list")
  theirs2=$(run jlha2 taskset -c "$two" java -cp "$jar:$work/classes" Lh1Encode "$work/list")
fi

echo "corpus: $count files, $corpus_bytes bytes; $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v ours="$ours" -v alone="$alone" -v theirs="$theirs" -v ours2="$ours2" -v theirs2="$theirs2" \
    -v two="$two" 'BEGIN {
  split(ours, o, " "); split(alone, a, " "); split(theirs, t, " ");
  if (o[2] != t[2] || a[3] != o[3]) { print "inputs or outputs differ: " ours " / " alone " / " theirs; exit 1 }
  printf "%-22s %12s %8s %8s %8s %8s\n", "", "output", "ratio", "wall s", "cpu s", "MB/s"
  row("ours", o); row("ours, one thread", a); row("jLHA -lh1-", t)
  if (two != "") {
    split(ours2, o2, " "); split(theirs2, t2, " ")
    if (o2[3] != o[3] || t2[3] != t[3]) { print "outputs differ on two cores"; exit 1 }
    row("ours, cores " two, o2); row("jLHA, cores " two, t2)
  }
  printf "size ours/jLHA: %.4f   speed ours/jLHA: %.2f (one thread: %.2f)\n", o[3] / t[3], t[4] / o[4], t[4] / a[4]
  if (two != "") printf "on cores %s: speed ours/jLHA: %.2f\n", two, t2[4] / o2[4]
}
function row(name, r) {
  printf "%-22s %12d %8.4f %8.3f %8.3f %8.2f\n", name, r[3], r[3] / r[2], r[4], r[5], r[2] / 1e6 / r[4]
}'

[ -n "${BREAKDOWN:-}" ] || exit 0
# The class of each file, by its first bytes, in list order.
while read -r path; do
  case $(head -c 4 "$path" | od -An -tx1 | tr -d ' \n') in
    7f454c46) echo exec ;;
    1f8b* | 504b0304 | 89504e47) echo comp ;;
    *) echo text ;;
  esac
done <"$work/list" >"$work/kinds"
javac -d "$work/classes" -cp "$jar" bench/Lh1Pack.java
java -cp "$jar:$work/classes" Lh1Pack "$work/list" "$work/jlha.lzh" "$work/jlha.streams" "$work/jlha.index"
mkdir -p "$work/ours.d"
"$build/bench/encode_bench" "$work/list" "$work/ours.d" >/dev/null
index=0 offset=0
while read -r path; do
  stream="$work/ours.d/$index.lh1"
  echo "$offset $(stat -c %s "$stream") $(stat -c %s "$path")"
  cat "$stream" >>"$work/ours.streams"
  offset=$((offset + $(stat -c %s "$stream")))
  index=$((index + 1))
done <"$work/list" >"$work/ours.index"
echo
echo "where the bits go: ours (bench/lh1_stats)"
"$build/bench/lh1_stats" "$work/ours.index" "$work/ours.streams" "$work/kinds"
echo
echo "where the bits go: jLHA -lh1-"
"$build/bench/lh1_stats" "$work/jlha.index" "$work/jlha.streams" "$work/kinds"
echo
echo "the best parse under each file's static code (bench/lh1_bound): input and output bytes"
for class in text exec comp; do
  paste -d' ' "$work/kinds" "$work/list" | awk -v c=$class '$1 == c { print $2 }' >"$work/list.$class"
  echo "$class $("$build/bench/lh1_bound" "$work/list.$class")" &
done
wait
