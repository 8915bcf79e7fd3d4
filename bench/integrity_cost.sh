#!/usr/bin/env bash
# What the integrity block costs an installation: the corpus of bench/make_corpus.py packed with
# the block (jexpack's default) and without it (--no-integrity), compressed and stored, and each
# install timed against the same archive without the block and, for the stored ones, against
# cp -r. The commands take turns round by round (bench/interleave.py), so the ratios compare
# runs made side by side on a shared machine.
#
#   bench/integrity_cost.sh            RUNS=20 rounds each (after 2 warm-up rounds)
#   CORES=2,3 bench/integrity_cost.sh  every command pinned to those cores (taskset -c): jex
#                                      starts as many read-ahead helpers as they allow
#
# The 40 MiB file is also copied by bench/hash_copy_floor, which hashes every piece and does
# nothing else: the least any install of it with the block can take.
#
# Writes WORK/integrity.md (WORK is /tmp/jex-integrity unless set) with the medians and ratios,
# and the median peak resident size of 9 installs of each archive (/usr/bin/time -f %M).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(mkdir -p "${BUILD:-$root/build}" && cd "${BUILD:-$root/build}" && pwd)
work=${WORK:-/tmp/jex-integrity}
runs=${RUNS:-20}
pin=""
[ -z "${CORES:-}" ] || pin="taskset -c $CORES"

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target jex jexpack \
  hash_copy_floor >/dev/null
jex=$build/jex
jexpack=$build/pack/jexpack

rm -rf "$work"
mkdir -p "$work"
python3 "$here/make_corpus.py" "$work/corpus"
for set in mixed big; do
  for mode in compress store; do
    name=${set^^}${mode:0:1}
    "$jexpack" create "$work/$name.JEX" -q -d BENCH --stamp '2000-01-01 00:00:00' "--$mode" \
      "$work/corpus/$set"/*
    "$jexpack" create "$work/${name}N.JEX" -q -d BENCH --stamp '2000-01-01 00:00:00' "--$mode" \
      --no-integrity "$work/corpus/$set"/*
  done
done

install_cmd() {
  echo "printf Y | (cd $work/c && JEX_DRIVE_C=$work/c exec $pin $jex $work/$1.JEX) >/dev/null"
}
cores=$($pin nproc)
floor_threads=$(( cores + 1 > 5 ? 5 : cores + 1 ))  # jex writes with at most four helpers
fresh="rm -rf $work/c $work/cp $work/floor.bin && mkdir $work/c"
peak_memory() {  # peak_memory ARCHIVE: the median of 9 installs' peak resident size, in KiB
  for _ in 1 2 3 4 5 6 7 8 9; do
    rm -rf "$work/c" && mkdir "$work/c"
    printf Y | (cd "$work/c" && JEX_DRIVE_C=$work/c $pin /usr/bin/time -f %M -o "$work/rss" \
      "$jex" "$work/$1.JEX" >/dev/null)
    cat "$work/rss"
  done | sort -n | sed -n 5p
}
median() {  # median FILE NAME: the median in ms of one command in interleave.py's JSON
  python3 -c "import json,sys; r=[x for x in json.load(open(sys.argv[1]))['results']
if x['command']==sys.argv[2]][0]; print(f\"{r['median']*1000:.1f}\")" "$1" "$2"
}
{
  echo "Medians of $runs rounds, the commands taking turns (bench/interleave.py)," \
    "$(nproc) CPUs${CORES:+ (pinned to $CORES)},"
  echo "commit $(git -C "$root" rev-parse --short HEAD)."
  echo
  echo "| corpus | with the block | without | ratio | cp -r | ratio to cp -r |"
  echo "|---|---|---|---|---|---|"
} >"$work/integrity.md"
for set in mixed big; do
  upper=${set^^}
  python3 "$here/interleave.py" --warmup 2 --runs "$runs" --export-json "$work/c-$set.json" \
    --prepare "$fresh" -n block "$(install_cmd "${upper}c")" -n bare "$(install_cmd "${upper}cN")"
  # The 40 MiB file is also copied by hash_copy_floor, with a thread more than the cores it
  # has (the best count on two cores: one thread waits on the file while the others hash).
  floor=()
  [ "$set" = mixed ] || floor=(-n floor "$pin $build/bench/hash_copy_floor \
    $work/corpus/big/BIG.BIN $work/floor.bin $floor_threads")
  python3 "$here/interleave.py" --warmup 2 --runs "$runs" --export-json "$work/s-$set.json" \
    --prepare "$fresh" -n block "$(install_cmd "${upper}s")" \
    -n bare "$(install_cmd "${upper}sN")" -n cp "$pin cp -r $work/corpus/$set $work/cp" "${floor[@]}"
  for kind in c s; do
    with=$(median "$work/$kind-$set.json" block)
    without=$(median "$work/$kind-$set.json" bare)
    if [ "$kind" = s ]; then
      cp_time=$(median "$work/$kind-$set.json" cp)
      cp_ratio=$(python3 -c "print(f'{$with/$cp_time:.2f}x')")
      label="$set, stored"
    else
      cp_time="-"
      cp_ratio="-"
      label="$set, compressed"
    fi
    ratio=$(python3 -c "print(f'{$with/$without:.3f}x')")
    echo "| $label | $with ms | $without ms | $ratio | $cp_time | $cp_ratio |" >>"$work/integrity.md"
  done
done
floor_time=$(median "$work/s-big.json" floor)
big_cp=$(median "$work/s-big.json" cp)
big_block=$(median "$work/s-big.json" block)
python3 -c "print(f'\nhash_copy_floor ($floor_threads threads) copies the 40 MiB file in $floor_time ms,' \
f' {$floor_time/$big_cp:.2f}x cp -r; jex with the block takes {$big_block/$floor_time:.2f}x that.')" \
  >>"$work/integrity.md"
{
  echo
  echo "| archive | peak memory with the block | without |"
  echo "|---|---|---|"
  for name in MIXEDs BIGs MIXEDc BIGc; do
    echo "| $name | $(peak_memory "$name") KiB | $(peak_memory "${name}N") KiB |"
  done
} >>"$work/integrity.md"
cat "$work/integrity.md"
