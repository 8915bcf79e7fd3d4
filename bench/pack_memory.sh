#!/usr/bin/env bash
# jexpack's peak memory and time against an earlier jexpack (BASE; unless set, the commit where
# HEAD left main): the corpus of bench/make_corpus.py (the mixed files; its 40 MiB BIG.BIN) and
# two files of 1 GiB (one made of the corpus's files and BIG.BIN over and over, one random,
# which is stored because its stream does not shrink). Every archive is compared byte for byte
# with the earlier jexpack's, on several core counts; the times are interleaved rounds
# (bench/interleave.py), so the ratios compare runs made side by side on a shared machine.
#
#   bench/pack_memory.sh               RUNS=10 rounds for the corpus, RUNS_GB=3 for 1 GiB (0: none)
#   BASE=abc123 bench/pack_memory.sh   against the jexpack of that commit
#   CORES=0-3 bench/pack_memory.sh     the timed runs pinned to those cores (taskset -c)
#
# Writes WORK/pack_memory.md (WORK is /tmp/jex-pack-memory unless set); needs 4 GB of disk and,
# for the earlier jexpack, some 3.5 GB of memory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(mkdir -p "${BUILD:-$root/build}" && cd "${BUILD:-$root/build}" && pwd)
work=${WORK:-/tmp/jex-pack-memory}
base=${BASE:-$(git -C "$root" merge-base HEAD main)}
runs=${RUNS:-10}
runs_gb=${RUNS_GB:-3}
cores=${CORES:-0-$(( $(nproc) - 1 ))}
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target jexpack >/dev/null
new=$build/pack/jexpack

mkdir -p "$work"
base_commit=$(git -C "$root" rev-parse --short "$base")
old_src=$work/base-$base_commit
if [ ! -x "$old_src/build/pack/jexpack" ]; then
  rm -rf "$old_src" && mkdir -p "$old_src"
  git -C "$root" archive "$base" | tar -x -C "$old_src"
  cmake -S "$old_src" -B "$old_src/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$old_src/build" -j "$jobs" --target jexpack >/dev/null
fi
old=$old_src/build/pack/jexpack

if [ ! -f "$work/GB.BIN" ]; then
  rm -rf "$work/corpus"
  python3 "$here/make_corpus.py" "$work/corpus" >/dev/null
  python3 - "$work" <<'EOF'
import os, sys
work = sys.argv[1]
mixed = sorted(os.listdir(f"{work}/corpus/mixed"))
big = open(f"{work}/corpus/big/BIG.BIN", "rb").read()
with open(f"{work}/GB.BIN", "wb") as out:
    total, round_number = 0, 0
    while total < 1 << 30:
        for name in mixed[round_number * 100:(round_number + 1) * 100] or mixed[:100]:
            data = open(f"{work}/corpus/mixed/{name}", "rb").read()
            out.write(data)
            total += len(data)
        out.write(big)
        total += len(big)
        round_number = (round_number + 1) % 19
    out.truncate(1 << 30)
EOF
  head -c 1073741824 /dev/urandom >"$work/RAND.BIN"
fi

export SOURCE_DATE_EPOCH=946684800
# measure NAME CORES ARGS...: a table row with both peaks and whether the archives are the same.
measure() {
  local name=$1 on=$2
  shift 2
  for which in old new; do
    local bin=$old
    [ "$which" = new ] && bin=$new
    /usr/bin/time -f %M -o "$work/peak.$which" taskset -c "$on" "$bin" create -q \
      "$work/$which.jex" "$@"
  done
  local same=no
  cmp -s "$work/old.jex" "$work/new.jex" && same=yes
  echo "| $name | $on | $(stat -c %s "$work/new.jex") | $(( $(cat "$work/peak.old") / 1024 )) |" \
    "$(( $(cat "$work/peak.new") / 1024 )) | $same |"
  rm -f "$work/old.jex" "$work/new.jex"
}
median() {  # median FILE NAME: the median in seconds of one command in interleave.py's JSON
  python3 -c "import json,sys; r=[x for x in json.load(open(sys.argv[1]))['results']
if x['command']==sys.argv[2]][0]; print(f\"{r['median']:.2f}\")" "$1" "$2"
}
# timed NAME ROUNDS ARGS...: a table row with both medians and their ratio.
timed() {
  local name=$1 rounds=$2
  shift 2
  local args="$*"
  python3 "$here/interleave.py" --warmup 1 --runs "$rounds" --export-json "$work/t.json" \
    --prepare "rm -f $work/t.jex" \
    -n old "taskset -c $cores $old create -q $work/t.jex $args" \
    -n new "taskset -c $cores $new create -q $work/t.jex $args" >&2
  local o n
  o=$(median "$work/t.json" old)
  n=$(median "$work/t.json" new)
  echo "| $name | $rounds | $o | $n | $(python3 -c "print(f'{$n / $o:.3f}')") |"
  rm -f "$work/t.jex"
}

{
  echo "$(date -u +%Y-%m-%d), commit $(git -C "$root" rev-parse --short HEAD) against" \
    "$base_commit, $(nproc) CPUs."
  echo
  echo "| input | cores | archive bytes | peak MB before | peak MB now | same bytes |"
  echo "|---|---|---|---|---|---|"
  all=0-$(( $(nproc) - 1 ))
  measure "1 GiB, compressed" "$all" "$work/GB.BIN"
  measure "1 GiB, compressed" 0-3 "$work/GB.BIN"
  measure "1 GiB, --store" "$all" --store "$work/GB.BIN"
  measure "1 GiB random (stored: no smaller)" "$all" "$work/RAND.BIN"
  for on in 0 0-1 0-3 "$all"; do
    measure "mixed, 1,820 files" "$on" "$work/corpus/mixed"
    measure "BIG.BIN, 40 MiB" "$on" "$work/corpus/big/BIG.BIN"
  done
  echo
  echo "Time of \`jexpack create\`, medians of interleaved rounds on cores $cores:"
  echo
  echo "| input | rounds | before s | now s | now / before |"
  echo "|---|---|---|---|---|"
  timed "mixed, 1,820 files" "$runs" "$work/corpus/mixed"
  timed "BIG.BIN, 40 MiB" "$runs" "$work/corpus/big/BIG.BIN"
  [ "$runs_gb" = 0 ] || timed "1 GiB, compressed" "$runs_gb" "$work/GB.BIN"
} >"$work/pack_memory.md"
cat "$work/pack_memory.md"
