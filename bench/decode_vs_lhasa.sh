#!/usr/bin/env bash
# Whole-process decode throughput of our decoder against lhasa, in one run, as ratios.
#
# Both sides decode the very same -lh1- streams, written by an independent encoder (Debian's
# jlha library, through bench/Lh1Pack.java): lhasa extracts them from an .lzh archive, and
# decode_bench (bench/decode_bench.cc) reads them from one file of back-to-back streams and
# writes every entry to its own file through jex streams. Two data sets:
#   big    one file: the first 40 MiB of the largest library in /usr/lib/x86_64-linux-gnu;
#   mixed  Debian files of every kind: documentation, programs, Python sources, C headers and
#          shared libraries, about 10 MB from each of five places, one entry per file.
# Both outputs are compared with the originals before anything is timed.
#
#   bench/decode_vs_lhasa.sh [BUILD_DIR]     (default build/; needs a built decode_bench)
# Environment: WORK (default /tmp/jex-decode-bench, reused between runs), RUNS (default 10).
# Needs: lhasa, hyperfine, java and javac (default-jdk-headless), libjlha-java (jlha-utils).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bench="$build/bench/decode_bench"
work=${WORK:-/tmp/jex-decode-bench}
runs=${RUNS:-10}
jar=/usr/share/java/jlha.jar
for tool in lhasa hyperfine java javac python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -r "$jar" ] || { echo "missing: $jar (Debian package libjlha-java)" >&2; exit 1; }
[ -x "$bench" ] || { echo "missing: $bench (build the project first)" >&2; exit 1; }
mkdir -p "$work/classes"

# The data sets, made once per work directory.
if [ ! -s "$work/big.list" ]; then
  mkdir -p "$work/data"
  largest=$(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +40M -printf '%s %p\n' |
    sort -n | tail -n 1 | cut -d' ' -f2-)
  [ -n "$largest" ] || { echo "no file of 40 MiB or more in /usr/lib/x86_64-linux-gnu" >&2; exit 1; }
  head -c $((40 * 1024 * 1024)) "$largest" >"$work/data/big.bin"
  echo "$largest" >"$work/big.source"
  echo "$work/data/big.bin" >"$work/big.list"
fi
if [ ! -s "$work/mixed.list" ]; then
  : >"$work/mixed.list.tmp"
  for place in /usr/share/doc /usr/bin /usr/lib/python3 /usr/include /usr/lib/x86_64-linux-gnu; do
    find "$place" -type f -size -4M -size +0 -readable -print 2>/dev/null | LC_ALL=C sort |
      python3 -c '
import os, sys
budget = 10_000_000
for line in sys.stdin:
    path = line.rstrip("\n")
    size = os.path.getsize(path)
    if size > budget: continue
    budget -= size
    print(path)
' >>"$work/mixed.list.tmp"
  done
  mv "$work/mixed.list.tmp" "$work/mixed.list"
fi

if [ ! -s "$work/classes/Lh1Pack.class" ] || [ "$here/Lh1Pack.java" -nt "$work/classes/Lh1Pack.class" ]; then
  javac -cp "$jar" -d "$work/classes" "$here/Lh1Pack.java"
fi

sets=(big mixed)
for set in "${sets[@]}"; do
  if [ ! -s "$work/$set.index" ] || [ "$work/$set.list" -nt "$work/$set.index" ]; then
    echo "== compressing $set with jlha"
    java -cp "$jar:$work/classes" Lh1Pack "$work/$set.list" "$work/$set.lzh" \
      "$work/$set.streams" "$work/$set.index"
  fi
  rm -rf "$work/out-ours-$set" "$work/out-lhasa-$set"
  mkdir -p "$work/out-ours-$set" "$work/out-lhasa-$set"
  # Both must give back every original.
  "$bench" "$work/$set.streams" "$work/$set.index" "$work/out-ours-$set"
  lhasa -xqfw="$work/out-lhasa-$set" "$work/$set.lzh"
  n=0
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    n=$((n + 1))
    name=$(printf 'f%06d' "$n")
    cmp -s "$path" "$work/out-ours-$set/$name" || { echo "ours differs: $path" >&2; exit 1; }
    cmp -s "$path" "$work/out-lhasa-$set/$name" || { echo "lhasa differs: $path" >&2; exit 1; }
  done <"$work/$set.list"
  echo "== $set: $n files, both decoders give back every byte"
done

# Every run writes fresh files into an emptied directory, for both (lhasa unlinks a file it
# overwrites; truncating one in place instead makes some file systems flush it on close). For the
# mixed set decode_bench also runs with --host-open: its files then go through the POSIX host's
# name lookup, as the installer's do, which adds the host's cost of creating many files.
for set in "${sets[@]}"; do
  ours=$work/out-ours-$set
  theirs=$work/out-lhasa-$set
  extra=()
  if [ "$set" = mixed ]; then
    extra=(-n "jex-host-open $set" "$bench --host-open $work/$set.streams $work/$set.index $ours")
  fi
  hyperfine --warmup 2 --runs "$runs" --export-json "$work/$set.json" \
    --prepare "rm -rf $ours $theirs; mkdir $ours $theirs" \
    -n "jex $set" "$bench $work/$set.streams $work/$set.index $ours" \
    -n "lhasa $set" "lhasa -xqfw=$theirs $work/$set.lzh" "${extra[@]}" >"$work/$set.hyperfine"
done

# Throughput is the original bytes over the whole process's wall time. The machine may be
# shared, so the ratio is given from the means and from the fastest runs (the less disturbed).
python3 - "$work" "${sets[@]}" <<'EOF'
import json, sys
work, sets = sys.argv[1], sys.argv[2:]
print(f"{'set':6} {'files':>6} {'MB':>6} {'packed':>6}  {'jex MB/s':>15}  {'lhasa MB/s':>15}"
      f"  {'jex/lhasa':>15}")
print(f"{'':6} {'':>6} {'':>6} {'':>6}  {'mean    best':>15}  {'mean    best':>15}"
      f"  {'mean    best':>15}")
for s in sets:
    entries = [tuple(map(int, l.split())) for l in open(f"{work}/{s}.index")]
    original = sum(e[2] for e in entries)
    packed = sum(e[1] for e in entries)
    results = {r["command"].split()[0]: r for r in json.load(open(f"{work}/{s}.json"))["results"]}
    theirs = results["lhasa"]
    mb = original / 1e6
    for name, label in (("jex", s), ("jex-host-open", s + "*")):
        if name not in results:
            continue
        ours = results[name]
        print(f"{label:6} {len(entries):6d} {mb:6.1f} {packed / original:6.3f}"
              f"  {mb / ours['mean']:7.1f} {mb / ours['min']:7.1f}"
              f"  {mb / theirs['mean']:7.1f} {mb / theirs['min']:7.1f}"
              f"  {theirs['mean'] / ours['mean']:7.2f} {theirs['min'] / ours['min']:7.2f}")
print("* the output files opened through the POSIX host's name lookup (--host-open)")
EOF
