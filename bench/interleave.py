#!/usr/bin/env python3
"""Times commands in turn, round by round, and exports hyperfine's JSON.

    interleave.py --runs N [--warmup W] --prepare CMD --export-json FILE -n NAME CMD [-n NAME CMD]...

hyperfine times all runs of one command before it starts the next, so a slow stretch of a
shared machine can fall on one command alone and move the ratio between them. Here every round
runs each command once (in the given order in even rounds, in reverse in odd ones, so that none
always follows another), each after the prepare command, and the ratio of the medians compares
runs made side by side. Each command runs under `sh -c` as in hyperfine; its time is the wall
time of that shell, and user and system times are those of the shell and everything it waited
for. The JSON has hyperfine's fields that bench/report.py reads: command, mean, median, user,
system, times.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def run_once(command):
    start = time.perf_counter()
    child = subprocess.Popen(["sh", "-c", command])
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"interleave.py: command failed ({status}): {command}")
    return wall, usage.ru_utime, usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--warmup", type=int, default=0)
    parser.add_argument("--prepare", required=True)
    parser.add_argument("--export-json", required=True)
    args, rest = parser.parse_known_args()
    # The rest is -n NAME CMD, once per command, as hyperfine takes them.
    if not rest or len(rest) % 3 != 0 or any(flag != "-n" for flag in rest[0::3]):
        sys.exit("interleave.py: give the commands as -n NAME COMMAND ...")
    pairs = list(zip(rest[1::3], rest[2::3]))
    measured = {name: [] for name, _ in pairs}
    for round_number in range(args.warmup + args.runs):
        order = pairs if round_number % 2 == 0 else pairs[::-1]
        for name, command in order:
            subprocess.run(["sh", "-c", args.prepare], check=True)
            result = run_once(command)
            if round_number >= args.warmup:
                measured[name].append(result)

    results = []
    for name, command in pairs:
        runs = measured[name]
        times = [wall for wall, _, _ in runs]
        results.append({
            "command": name,
            "full_command": command,
            "mean": statistics.mean(times),
            "median": statistics.median(times),
            "stddev": statistics.stdev(times) if len(times) > 1 else 0.0,
            "min": min(times),
            "max": max(times),
            "user": statistics.mean(user for _, user, _ in runs),
            "system": statistics.mean(system for _, _, system in runs),
            "times": times,
        })
    with open(args.export_json, "w") as out:
        json.dump({"results": results}, out, indent=2)

    first = results[0]
    for result in results:
        print(f"{result['command']}: median {result['median'] * 1000:.1f} ms, mean "
              f"{result['mean'] * 1000:.1f} ± {result['stddev'] * 1000:.1f} ms "
              f"[user {result['user'] * 1000:.1f} ms, system {result['system'] * 1000:.1f} ms], "
              f"{len(result['times'])} runs; {result['median'] / first['median']:.3f}x "
              f"the median of {first['command']}")


if __name__ == "__main__":
    main()
