#!/usr/bin/python3
"""How far cp290's sunrise and sunset lie from python3-ephem's, in minutes.

    /usr/bin/python3 bench/schedule/sun_accuracy.py BUILD_DIR [YEAR]

Every day of YEAR (2025 unless given) at the places of tests/schedule/sun_test.cpp, both events:
BUILD_DIR/halvo_sun_times against tests/schedule/sun_oracle.py. Prints the number of times
compared, the largest and the mean difference, how many exceed a minute, the worst few, and the
days where one says the sun stays up or down and the other gives a time (the last days before
the polar day or night, where the sun grazes the horizon and ephem's search is not clear either).
"""

import datetime
import pathlib
import statistics
import subprocess
import sys

PLACES = [("Amsterdam", 52.37, 4.89), ("Quito", -0.18, -78.47), ("Sydney", -33.87, 151.21),
          ("Anchorage", 61.22, -149.90), ("Cape Town", -33.92, 18.42), ("Tokyo", 35.68, 139.69),
          ("Reykjavik", 64.15, -21.94), ("Ushuaia", -54.80, -68.30),
          ("Honolulu", 21.31, -157.86), ("Tromso", 69.65, 18.96), ("69.6 N", 69.60, 18.96),
          ("McMurdo", -77.85, 166.67)]
ORACLE = pathlib.Path(__file__).resolve().parents[2] / "tests" / "schedule" / "sun_oracle.py"


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[2].strip())
    program = pathlib.Path(sys.argv[1]) / "halvo_sun_times"
    year = int(sys.argv[2]) if len(sys.argv) == 3 else 2025
    first = datetime.date(year, 1, 1)
    days = (datetime.date(year + 1, 1, 1) - first).days
    queries = [(kind, str(first + datetime.timedelta(days=i)), name, lat, lon)
               for name, lat, lon in PLACES for i in range(days)
               for kind in ("sunrise", "sunset")]
    ours = answers([str(program)], queries)
    theirs = answers(["/usr/bin/python3", str(ORACLE), "--say-unclear"], queries)
    differences, disagree = [], []
    for q, a, b in zip(queries, ours, theirs):
        try:
            differences.append((abs(float(a) - float(b)), q))
        except ValueError:
            if a != b:
                disagree.append((q, a, b))
    values = [d for d, _ in differences]
    print(f"{len(values)} times, max {max(values):.3f} min, mean {statistics.mean(values):.4f} "
          f"min, {sum(v > 1 for v in values)} over a minute")
    for d, q in sorted(differences, reverse=True)[:5]:
        print(f"  {d:.3f} min  {q[2]} {q[1]} {q[0]}")
    print(f"{len(disagree)} days where only one gives a time")
    for q, a, b in disagree:
        print(f"  {q[2]} {q[1]} {q[0]}: cp290 {a}, ephem {b}")


def line_of(q):
    return f"{q[0]} {q[1]} {q[3]} {q[4]}\n"


def answers(command, queries):
    done = subprocess.run(command, input="".join(line_of(q) for q in queries), text=True,
                          capture_output=True, check=True)
    return done.stdout.split()


if __name__ == "__main__":
    main()
