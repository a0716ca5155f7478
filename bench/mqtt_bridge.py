"""The Home Assistant bridge's row of bench/run: `cp290 serve --mqtt` with 256 units.

One run gives both figures. A local mosquitto on a free loopback port with a scratch config;
build/halvo_mqtt_bench, which writes the daemon's config (256 aliases with a kind), holds the
line (a pty on whose far side it answers as the CP-290 at 600 baud) and is the broker client
that publishes the `set` messages; and the daemon under halvo_measure. The first figure is the
time from a `set` published to the first byte of its command on the line, on an idle line, over
RUNS runs; the second the daemon's peak RSS over its whole life: its start, the discovery of all
256 entities, the runs, its stop.

    measure(bench, Failure) -> results; rows(...) and section(...) show them
"""

import json
import os
import pwd
import select
import signal
import socket
import subprocess
import time
from pathlib import Path

ROWS = ["mqtt"]

GOAL_SET_MS = 5.0
GOAL_RSS_KIB = 8 * 1024
UNITS = 256
RUNS = 50
IDLE_MS = 200  # the line quiet both ways before each `set`
MOSQUITTO = "/usr/sbin/mosquitto"
BROKER_BOUND_S = 5.0
TOOL_BOUND_S = 720.0  # halvo_mqtt_bench's own bounds (90 s ready, 600 s of runs) and a margin
STOP_BOUND_S = 10.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The name in parentheses may hold spaces; the parent is the second field after it.
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            found.append(int(entry.name))
    return found


def read_line(proc, bound_s, what, failure):
    """One line of a process's standard output, within `bound_s`."""
    deadline = time.monotonic() + bound_s
    text = b""
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            raise failure(f"halvo_mqtt_bench gave no {what} within {bound_s:.0f} s")
        chunk = os.read(proc.stdout.fileno(), 1)
        if not chunk:
            proc.wait()
            raise failure(f"halvo_mqtt_bench ended (exit {proc.returncode}) before its {what}")
        text += chunk
    return text.decode()


def measure(bench, failure):
    cp290 = bench.build / "cp290"
    tool = bench.build / "halvo_mqtt_bench"
    if not os.access(MOSQUITTO, os.X_OK):
        return [{"name": "mqtt", "missing": f"no {MOSQUITTO} (scripts/install-deps.sh)"}]
    for program in (cp290, tool):
        if not os.access(program, os.X_OK):
            raise failure(f"{program.name} is not built (make bench builds it)")
    d = bench.work / "mqtt"
    for sub in ("run", "state", "config/halvo"):
        (d / sub).mkdir(parents=True, mode=0o700)
    port = free_port()
    conf = d / "mosquitto.conf"
    conf.write_text(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    # As root the broker would become the user mosquitto; as anyone else it
                    # stays who it is.
                    f"user {pwd.getpwuid(os.getuid()).pw_name}\n"
                    f"log_dest file {d}/mosquitto.log\n")
    broker_log = open(d / "mosquitto.out", "wb")
    broker = subprocess.Popen([MOSQUITTO, "-c", str(conf)], stdout=broker_log,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    broker_log.close()
    url = f"mqtt://127.0.0.1:{port}"
    link = d / "line"
    tool_argv = [tool, "--config", d / "config/halvo/cp290.conf", "--link", link, "--port", port,
                 "--units", UNITS, "--runs", RUNS, "--idle-ms", IDLE_MS]
    report = d / "serve.measure.json"
    serve_argv = [bench.measure, report, cp290, "--device", link, "serve", "--mqtt", url]
    env = dict(os.environ, XDG_RUNTIME_DIR=str(d / "run"), XDG_STATE_HOME=str(d / "state"),
               XDG_CONFIG_HOME=str(d / "config"))
    try:
        deadline = time.monotonic() + BROKER_BOUND_S
        while not port_open(port):
            if broker.poll() is not None or time.monotonic() > deadline:
                raise failure("mosquitto did not start: "
                              + (d / "mosquitto.out").read_text(errors="replace").strip())
            time.sleep(0.01)
        tool_err = open(d / "tool.err", "wb")
        tool_proc = subprocess.Popen([str(a) for a in tool_argv], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=tool_err)
        tool_err.close()
        try:
            if not read_line(tool_proc, 10, "line", failure).startswith("line "):
                raise failure("halvo_mqtt_bench did not put its line up")
            serve_err = open(d / "serve.err", "wb")
            daemon = subprocess.Popen([str(a) for a in serve_argv], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=serve_err, start_new_session=True)
            serve_err.close()
            try:
                try:
                    text = read_line(tool_proc, TOOL_BOUND_S, "result", failure)
                    (d / "result.json").write_text(text)  # each run's time, for --keep
                    result = json.loads(text)
                except failure as f:
                    why = (d / "tool.err").read_text(errors="replace").strip()
                    raise failure(f"{f}{': ' + why if why else ''}")
            finally:
                stop_daemon(daemon, failure)
        finally:
            tool_proc.stdin.close()
            try:
                tool_proc.wait(timeout=STOP_BOUND_S)
            except subprocess.TimeoutExpired:
                tool_proc.kill()
                tool_proc.wait()
    finally:
        broker.terminate()
        try:
            broker.wait(timeout=STOP_BOUND_S)
        except subprocess.TimeoutExpired:
            broker.kill()
            broker.wait()
    r = json.loads(report.read_text())
    if r["exit"] != 0:
        raise failure(f"cp290 serve ended with exit {r['exit']}: "
                      + (d / "serve.err").read_text(errors="replace").strip()[-500:])

    shown_url = url.replace(str(port), "$PORT")
    commands = [
        "PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); "
        "print(s.getsockname()[1])')",
        "mkdir -p -m700 $W/mqtt/run $W/mqtt/state $W/mqtt/config/halvo",
        "printf 'listener %s 127.0.0.1\\nallow_anonymous true\\npersistence false\\nuser %s"
        "\\nlog_dest file %s\\n' $PORT $(id -un) $W/mqtt/mosquitto.log > $W/mqtt/mosquitto.conf",
        f"{MOSQUITTO} -c $W/mqtt/mosquitto.conf &",
        bench.line(tool_argv).replace(str(port), "$PORT")
        + " &    # writes the config, holds the line; prints `line PTY`, later the JSON",
        "XDG_RUNTIME_DIR=$W/mqtt/run XDG_STATE_HOME=$W/mqtt/state XDG_CONFIG_HOME=$W/mqtt/config "
        + bench.line(serve_argv).replace(url, shown_url)
        + " &    # SIGTERM to cp290 once the JSON is out; peak RSS: maxrss_kib in the .json",
    ]
    return [{"name": "mqtt", **result, "rss_kib": r["maxrss_kib"], "floor_kib": r["floor_kib"],
             "commands": commands}]


def stop_daemon(launcher, failure):
    """SIGTERM to cp290 itself (halvo_measure's child), then waits for halvo_measure."""
    if launcher.poll() is None:
        for pid in children(launcher.pid):
            os.kill(pid, signal.SIGTERM)
    try:
        launcher.wait(timeout=STOP_BOUND_S)
    except subprocess.TimeoutExpired:
        os.killpg(launcher.pid, signal.SIGKILL)
        launcher.wait()
        raise failure(f"cp290 serve did not stop within {STOP_BOUND_S:.0f} s of SIGTERM")


def over(r):
    return sum(1 for t in r["times_ms"] if t >= GOAL_SET_MS)


HEADERS = ["measure", "figure", "goal", "met"]


def rows(results, mark):
    out = []
    for r in results:
        if "failed" in r:
            out.append(["cp290 serve --mqtt", "FAILED: " + r["failed"], "", ""])
        elif "missing" in r:
            out.append(["cp290 serve --mqtt", "not measured: " + r["missing"], "", ""])
        else:
            out.append([f"MQTT `set` to the first byte on the idle line, {r['units']} units",
                        f"{r['median_ms']:.3f} ms median (min {r['min_ms']:.3f}, "
                        f"max {r['max_ms']:.3f}; {over(r)} of {r['runs']} runs "
                        f"over {GOAL_SET_MS:g} ms)",
                        f"< {GOAL_SET_MS:g} ms", mark(r["median_ms"] < GOAL_SET_MS
                                                      and r["max_ms"] < GOAL_SET_MS)])
            out.append([f"peak RSS of cp290 serve with the bridge, {r['units']} units discovered",
                        f"{r['rss_kib']:,} KiB ({r['rss_kib'] / 1024:.2f} MiB; "
                        f"launcher floor {r['floor_kib']:,} KiB)",
                        f"< {GOAL_RSS_KIB // 1024} MiB", mark(r["rss_kib"] < GOAL_RSS_KIB)])
    return out


def section(results, md_table, mark):
    """The results file's section: the table, what it holds, and the commands."""
    lines = [
        "## Home Assistant bridge",
        "",
        f"`cp290 serve --mqtt` with {UNITS} aliases with a kind, a local mosquitto on a free "
        "loopback port (scratch config, stopped after), and `halvo_mqtt_bench`, which holds the "
        "line (a pty on whose far side it answers as the simulated CP-290 at 600 baud both ways) "
        "and is the MQTT client (libmosquitto, QoS 1) that publishes the `set` messages. A run "
        f"starts once the line has been quiet both ways for {IDLE_MS} ms; its time runs from "
        "just before `mosquitto_publish()` to the moment `poll()` finds the command's first sync "
        "byte readable on the pty, on the same steady clock in the same process: the client "
        "library's send, the broker, the daemon's receipt, queue and encoding, and the pty. Each "
        "run then waits for the entity's new state (after the device's report, about 1.7 s at "
        "600 baud) and checks the frame is a direct command. The goal is met when the median "
        "and the max are both below it. Peak RSS is `halvo_measure`'s over the daemon's whole "
        "life: its start, the discovery of every entity, the runs, its stop on SIGTERM.",
        "",
        md_table(HEADERS, rows(results, mark)),
        "",
    ]
    for r in results:
        if "commands" in r:
            lines += ["### mqtt", "", "```sh", *r["commands"], "```", ""]
    return lines
