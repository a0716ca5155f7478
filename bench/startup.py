"""The start-up rows of bench/run: the peak RSS of a `cp290` that does next to nothing.

`cp290 --version` (the program's start: its libraries mapped, CLI11's tables built) and
`cp290 --sim --sim-speed max info` (the simulated CP-290 in its own process, one status
request), each RUNS times through halvo_measure, with no config file and a scratch state folder.
The figure is the median of the runs' peak RSS (min and max beside it): a run's figure moves by
a few hundred KiB with where the loader happens to place things. The shared objects the program
maps are listed from `ldd`.

    measure(bench, Failure) -> results; rows(...) and section(...) show them
"""

import json
import statistics
import subprocess

ROWS = ["start"]

RUNS = 21
GOALS_KIB = {"version": round(4.6 * 1024), "sim-info": round(5.1 * 1024)}


def commands(bench):
    state = bench.work / "start" / "sim.state"
    return {
        "version": [str(bench.cp290), "--version"],
        "sim-info": [str(bench.cp290), "--sim", "--sim-state", str(state), "--sim-speed", "max",
                     "info"],
    }


def measure(bench, failure):
    d = bench.work / "start"
    (d / "no-config").mkdir(parents=True)
    (d / "state").mkdir()
    env = {"PATH": "/usr/bin:/bin", "XDG_CONFIG_HOME": str(d / "no-config"),
           "XDG_STATE_HOME": str(d / "state")}
    results = []
    for name, argv in commands(bench).items():
        report = d / f"{name}.measure.json"
        full = [str(bench.measure), str(report), *argv]
        rss = []
        for _ in range(RUNS):
            run = subprocess.run(full, capture_output=True, env=env, cwd=d, timeout=60)
            r = json.loads(report.read_text()) if report.exists() else {"exit": -1}
            if run.returncode != 0 or r["exit"] != 0:
                raise failure(f"{' '.join(argv[1:])}: exit {r['exit']}: "
                              f"{run.stderr.decode(errors='replace').strip()}")
            rss.append(r["maxrss_kib"])
        results.append({"name": name, "argv": full, "rss": rss,
                        "median_kib": int(statistics.median(rss)), "min_kib": min(rss),
                        "max_kib": max(rss), "goal_kib": GOALS_KIB[name],
                        "commands": ["XDG_CONFIG_HOME=$W/start/no-config "
                                     "XDG_STATE_HOME=$W/start/state " + bench.line(full)
                                     + f"    # x{RUNS}; peak RSS: maxrss_kib in the .json"]})
    ldd = subprocess.run(["ldd", str(bench.cp290)], capture_output=True, text=True).stdout
    objects = [line.split()[0] for line in ldd.splitlines() if line.strip()]
    for r in results:
        r["objects"] = objects
        r["program"] = bench.line([bench.cp290])
    return results


HEADERS = ["measure", "figure", "goal", "met"]

TITLES = {"version": "peak RSS of `cp290 --version`",
          "sim-info": "peak RSS of `cp290 --sim --sim-speed max info`"}


def rows(results, mark):
    out = []
    for r in results:
        if "failed" in r:
            out.append([TITLES.get(r["name"], r["name"]), "FAILED: " + r["failed"], "", ""])
            continue
        out.append([TITLES[r["name"]],
                    f"{r['median_kib']:,} KiB median ({r['median_kib'] / 1024:.2f} MiB; "
                    f"min {r['min_kib']:,}, max {r['max_kib']:,}; {len(r['rss'])} runs)",
                    f"<= {r['goal_kib'] / 1024:.1f} MiB", mark(r["median_kib"] <= r["goal_kib"])])
    return out


def section(results, md_table, mark):
    """The results file's section: the table, what it holds, and the commands."""
    lines = [
        "## Start-up",
        "",
        f"`cp290 --version` and `cp290 --sim --sim-speed max info`, each {RUNS} times through "
        "`halvo_measure` (no config file, a scratch state folder); the figure is the median "
        "peak RSS.",
        "",
        md_table(HEADERS, rows(results, mark)),
        "",
    ]
    mapped = next((r for r in results if "objects" in r), None)
    if mapped:
        lines += [f"`ldd {mapped['program']}`: {', '.join(mapped['objects'])}.", ""]
    for r in results:
        if "commands" in r:
            lines += [f"### start ({r['name']})", "", "```sh", *r["commands"], "```", ""]
    return lines
