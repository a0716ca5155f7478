#!/bin/bash
# cp290-soak's outputs read back: the SVG renders with rsvg-convert without a complaint, every
# fired-log line is JSON of one of its two forms in time order, the summary agrees with the last
# line, a replay to a minute stops there, and a bad option is refused naming it.
set -euo pipefail
soak=$1 schedules=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$soak" --days 2 --seed 3 --start 2027-10-30 --zone Europe/Berlin --location 52.52,13.40 \
    --schedule "$schedules/berlin.txt" --faults unplug,power,kill,drift \
    --fired-log "$dir/fired.jsonl" --report "$dir/month.svg" --json "$dir/summary.json" \
    > "$dir/out.txt"
last=$(tail -1 "$dir/out.txt")
[[ $last =~ ^2\ days,\ ([0-9]+)\ faults,\ 0\ divergences,\ heal\ max\ ([0-9]+)s$ ]] || fail "last line: $last"
faults=${BASH_REMATCH[1]} heal=${BASH_REMATCH[2]}

rsvg-convert -o "$dir/month.png" "$dir/month.svg" 2> "$dir/rsvg.err" || fail "rsvg-convert failed"
[[ ! -s $dir/rsvg.err ]] || fail "rsvg-convert: $(cat "$dir/rsvg.err")"
[[ $(head -c 8 "$dir/month.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "no PNG"

/usr/bin/python3 - "$dir" "$faults" "$heal" <<'PY'
import json, sys, datetime
d, faults, heal = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = json.load(open(d + "/summary.json"))
assert s["days"] == 2 and s["seed"] == 3 and s["divergences"] == 0, s
assert s["faults"] == faults and s["heal_max_s"] == heal, (s, faults, heal)
assert s["fired"] > 0 and sum(s["fault_kinds"].values()) == faults, s
lines = [json.loads(l) for l in open(d + "/fired.jsonl")]
assert "drift_s_per_day" in lines[0] and abs(lines[0]["drift_s_per_day"]) <= 120, lines[0]
fired = [l for l in lines if "slot" in l]
windows = [l for l in lines if "fault" in l]
assert len(fired) == s["fired"], (len(fired), s["fired"])
assert len(windows) == faults - 1, (len(windows), faults)  # drift is no window
times = []
for l in lines[1:]:
    t = datetime.datetime.fromisoformat(l["at"] if "slot" in l else l["from"])
    times.append(t)
    if "slot" in l:
        assert l["function"] in ("on", "off", "dim") and l["housecode"] in "ABCDEFGHIJKLMNOP"
        assert (l["level"] is None) == (l["function"] != "dim"), l
        assert l["units"] and all(1 <= u <= 16 for u in l["units"]), l
    else:
        assert datetime.datetime.fromisoformat(l["to"]) >= t, l
assert times == sorted(times), "not in time order"
# 2027-10-31: the autumn night; the 02:30 event runs in both of the doubled hour's 02:30s.
d7 = [l["at"] for l in fired if l["slot"] == 9 and l["at"].startswith("2027-10-31")]
assert len(d7) == 2 and d7[0].endswith("+02:00") and d7[1].endswith("+01:00"), d7
assert all(t[11:16] in ("02:29", "02:30", "02:31") for t in d7), d7
PY

out=$("$soak" --days 2 --seed 3 --start 2027-10-30 --schedule "$schedules/berlin.txt" \
    --faults none --replay 3 --until 200)
grep -q "^at minute 200, the last events:" <<< "$out" || fail "replay: $out"
if "$soak" --schedule "$schedules/berlin.txt" --faults unplug,meteor > "$dir/bad" 2>&1; then
    fail "an unknown fault was taken"
fi
grep -q "no fault 'meteor'" "$dir/bad" || fail "unknown fault: $(cat "$dir/bad")"
echo ok
