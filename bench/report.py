#!/usr/bin/env python3
"""Turns the measurements that bench/run-all left in WORK into a table and one plot.

    report.py WORK PLOT.png README.md

Writes WORK/results.md, draws PLOT.png with gnuplot, and puts the table in place of the part
of README.md between the results markers. Every figure is a ratio against a peer timed in the
same run (medians of the runs), except the listing's CPU time, the opens per file and the peak
memory, whose targets are absolute.
"""

import collections
import json
import os
import re
import subprocess
import sys

BEGIN = "<!-- run-all results: begin -->"
END = "<!-- run-all results: end -->"


def load(work, name):
    with open(os.path.join(work, name)) as f:
        return f.read()


def timings(work, name):
    results = json.loads(load(work, name + ".json"))["results"]
    return {r["command"]: r for r in results}


def rss_kib(work, name):
    text = load(work, name + ".time")
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))


def opens_per_file(work, directory):
    # The host opens a file by its whole path or, relative to a directory it holds open, by its
    # name alone; a name of the directory's files opened relative to some descriptor counts as
    # an open of that file (the corpus' names are unique). Directories opened on the way to it
    # (O_PATH, O_DIRECTORY) are not files.
    counts = collections.Counter()
    names = set(os.listdir(directory))
    pattern = re.compile(r'open(?:at)?\((?:AT_FDCWD|\d+)?(?:, )?"([^"]+)", ([^)]*)\)')
    for line in load(work, "listing.strace").splitlines():
        m = pattern.search(line)
        if not m or "O_DIRECTORY" in m.group(2) or "O_PATH" in m.group(2):
            continue
        path = m.group(1)
        if os.path.dirname(path) == directory:
            counts[path] += 1
        elif "/" not in path and path in names:
            counts[os.path.join(directory, path)] += 1
    return counts


def main():
    work, plot_path, readme_path = sys.argv[1:4]
    machine = dict(line.split("=", 1) for line in load(work, "machine.txt").splitlines())
    rows = []  # (what, measured text, target text, met, plot label, plot value, plot target)

    def corpus_text(s):
        entries = json.loads(load(work, s + ".listing.json"))["entries"]
        original = sum(e["original_size"] for e in entries)
        return len(entries), original

    for s, name in (("mixed", "mixed corpus"), ("big", "40 MiB file")):
        count, original = corpus_text(s)
        what = f"{name} ({count} files, {original / 1e6:.1f} MB)" if count > 1 else name
        t = timings(work, f"install-{s}")
        speed = t["lhasa"]["median"] / t["jex"]["median"]
        target = 1.3 if s == "mixed" else 2.0
        rows.append((f"install, compressed: {what}", f"{speed:.2f}x as fast as lhasa x",
                     f"at least {target:.1f}x", speed >= target,
                     f"install {s}\\nvs lhasa", speed, target))
    for s, name in (("mixed", "mixed corpus"), ("big", "40 MiB file")):
        t = timings(work, f"stored-{s}")
        # The peer is cp -r --preserve=timestamps, which stamps every file as jex does; plain
        # cp -r is shown beside it.
        ratio = t["jex"]["median"] / t["cp-p"]["median"]
        ratio_plain = t["jex"]["median"] / t["cp"]["median"]
        rows.append((f"install, stored: {name}",
                     f"{ratio:.2f}x the time of cp -r --preserve=timestamps ({ratio_plain:.2f}x "
                     "that of cp -r)", "at most 1.25x", ratio <= 1.25,
                     f"stored {s}\\nvs cp -r -p", 1 / ratio, 1 / 1.25))

    if os.path.exists(os.path.join(work, "stored-tmpfs.json")):
        t = timings(work, "stored-tmpfs")
        ratio = t["jex"]["median"] / t["cp-p"]["median"]
        rows.append(("install, stored without the block: mixed corpus on tmpfs",
                     f"{ratio:.2f}x the time of cp -r --preserve=timestamps", "at most 1.0x",
                     ratio <= 1.0, "stored tmpfs\\nvs cp -r -p", 1 / ratio, 1.0))

    for archive, name in (("MIXED", "compressed mixed corpus"), ("MIXEDS", "stored mixed corpus"),
                          ("BIGS", "stored 40 MiB file")):
        t = timings(work, f"sfx-{archive}")
        ratio = t["sfx"]["median"] / t["jex"]["median"]
        rows.append((f"self-extracting installer, {name}", f"{ratio:.2f}x the time of jex on its "
                     "archive", "at most 1.05x", ratio <= 1.05, None, None, None))

    cpu_ms = float(load(work, "listing.cpu")) * 1000
    rows.append(("plan listing of 1,820 entries, all present: CPU time of jex (median)",
                 f"{cpu_ms:.1f} ms", "well under 100 ms (here: under 50)", cpu_ms < 50, None, None, None))
    opens = opens_per_file(work, os.path.join(work, "c", "BENCH"))
    most = max(opens.values()) if opens else 0
    rows.append(("plan listing: opens of each installed file (strace)",
                 f"{len(opens)} files opened, each at most {most} time{'s' if most != 1 else ''}",
                 "at most once", most <= 1 and len(opens) == 1820, None, None, None))

    rss_runs = {
        "install mixed": "rss-install-mixed", "install big": "rss-install-big",
        "stored mixed": "rss-stored-mixed", "stored big": "rss-stored-big",
        "listing": "rss-listing",
    }
    peaks = {k: rss_kib(work, v) for k, v in rss_runs.items()}
    peers = {k: rss_kib(work, f"rss-{k}") for k in
             ("lhasa-mixed", "lhasa-big", "cp-mixed", "cp-big")}
    worst = max(peaks.values())
    detail = ", ".join(f"{k} {v / 1024:.2f}" for k, v in peaks.items())
    rows.append(("peak resident memory of jex (MiB, /usr/bin/time -v)",
                 f"at most {worst / 1024:.2f} MiB ({detail}; lhasa "
                 f"{max(peers['lhasa-mixed'], peers['lhasa-big']) / 1024:.2f}, cp "
                 f"{max(peers['cp-mixed'], peers['cp-big']) / 1024:.2f})",
                 "under 4 MiB", worst < 4096, None, None, None))

    for s, name in (("mixed", "mixed corpus"), ("big", "40 MiB file")):
        jlha_in, jlha_out = map(int, load(work, f"jlha-{s}.sizes").split())
        entries = json.loads(load(work, s + ".listing.json"))["entries"]
        ours = sum(e["stored_size"] for e in entries)
        if jlha_in != sum(e["original_size"] for e in entries):
            sys.exit(f"report: jLHA compressed other input for {s}")
        size = ours / jlha_out
        t = timings(work, f"pack-{s}")
        speed = t["jlha"]["median"] / t["jexpack"]["median"]
        rows.append((f"jexpack create, {name}: size against jLHA -lh1-",
                     f"{size:.3f} of jLHA's ({ours / jlha_in:.3f} of the original, jLHA "
                     f"{jlha_out / jlha_in:.3f})", "at most 0.97", size <= 0.97,
                     f"size {s}\\nvs jLHA", 1 / size, 1 / 0.97))
        cpu = ((t["jlha"]["user"] + t["jlha"]["system"]) /
               (t["jexpack"]["user"] + t["jexpack"]["system"]))
        rows.append((f"jexpack create, {name}: speed against jLHA -lh1-",
                     f"{speed:.2f}x as fast (its CPU time, all threads: {1 / cpu:.2f}x jLHA's)",
                     "at least 2x",
                     speed >= 2.0, f"packing {s}\\nvs jLHA", speed, 2.0))
        if os.path.exists(os.path.join(work, f"pack2-{s}.json")):
            two = load(work, "two-cores.txt").strip()
            t = timings(work, f"pack2-{s}")
            speed = t["jlha"]["median"] / t["jexpack"]["median"]
            rows.append((f"jexpack create, {name}, on cores {two} only: speed against jLHA -lh1-",
                         f"{speed:.2f}x as fast", "at least 2x", speed >= 2.0,
                         f"packing {s}\\n2 cores", speed, 2.0))

    lines = [
        f"Measured {machine['date']} on {machine['nproc']} CPUs ({machine['cpu']}), "
        f"commit {machine['commit']}, lhasa {machine['lhasa']}, hyperfine {machine['hyperfine']}, "
        f"{machine['java']}; medians of the timed runs.",
        "",
        "| measure | JEX | target | met |",
        "|---|---|---|---|",
    ]
    for what, measured, target, met, *_ in rows:
        lines.append(f"| {what} | {measured} | {target} | {'yes' if met else '**no**'} |")
    for script in ("decode_vs_lhasa", "encode_vs_jlha"):
        path = os.path.join(work, script + ".txt")
        if os.path.exists(path):
            lines += ["", f"bench/{script}.sh in the same run:", "", "```", load(work, script + ".txt").rstrip(), "```"]
    table = "\n".join(lines) + "\n"
    with open(os.path.join(work, "results.md"), "w") as f:
        f.write(table)

    plotted = [r for r in rows if r[4] is not None]
    data = os.path.join(work, "plot.dat")
    with open(data, "w") as f:
        for r in plotted:
            f.write(f'"{r[4]}" {r[5]:.4f} {r[6]:.4f}\n')
    top = max(max(r[5], r[6]) for r in plotted) * 1.15
    script = f"""
set terminal pngcairo size 1100,560 font "sans,10"
set output "{plot_path}"
set title "JEX against its peers, {machine['date']}: above 1 is better than the peer"
set ylabel "advantage over the peer (peer time / JEX time; peer size / JEX size)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set yrange [0:{top:.3f}]
set bmargin 4
set grid ytics
set key top left
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 lc rgb "#555555"
plot "{data}" using 2:xtic(1) title "measured" lc rgb "#2a6fb0", \\
     "" using 3 title "target" lc rgb "#d0d0d0"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)

    with open(readme_path) as f:
        readme = f.read()
    start, end = readme.index(BEGIN) + len(BEGIN), readme.index(END)
    readme = readme[:start] + "\n" + table + readme[end:]
    with open(readme_path, "w") as f:
        f.write(readme)


if __name__ == "__main__":
    main()
