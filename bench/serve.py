#!/usr/bin/env python3
"""cp290 serve, measured: its CPU while the line is idle and with a front-panel report each
second, its peak RSS with 256 unit states, and the time from a command written to its socket to
the command's first byte on the line.

The daemon runs on the real serial code on a pseudo-terminal this script holds the other side
of; every byte is passed on to build/cp290-sim --speed max on its own pseudo-terminal, and each
byte from the daemon is timestamped as it arrives. The first-byte figure runs from the moment
just before the request line (`cp290 --device LINE on A1` as the client sends it: its arguments, device and
folder) was written to the socket, the connection already made, to the moment the command's
first byte is readable on the line's other side. It includes the daemon's wake-up, its accept
and read of the request, the parse, the queue, the real handlers' option parsing and config
look-up, and the write to the serial line; it leaves out the client's own start-up and connect.
Before each request the line has been quiet for IDLE_GAP_S.

Prints one JSON object. bench/run writes its rows to bench/RESULTS.md.

    bench/serve.py [--build DIR] [--work DIR] [--runs N]
"""

import argparse
import json
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SIM_READY_S = 10.0
IDLE_GAP_S = 0.1  # the line quiet this long before each request
CPU_SPAN_S = 10.0
TICKS = os.sysconf("SC_CLK_TCK")


class Failure(Exception):
    pass


class Relay:
    """The daemon's line: bytes both ways between it and cp290-sim, the daemon's timestamped."""

    def __init__(self, daemon_side, sim_side):
        self.daemon_side = daemon_side
        self.sim_side = sim_side
        self.last_byte = time.perf_counter()
        self.first_from_daemon = None  # when the first byte since `arm()` came from the daemon

    def arm(self):
        self.first_from_daemon = None

    def pump(self, seconds, extra=(), until=None):
        """Passes bytes on for `seconds`, or until `until()` is true; returns the descriptors
        of `extra` that became readable."""
        end = time.perf_counter() + seconds
        while True:
            left = end - time.perf_counter()
            if left <= 0 or (until and until()):
                return []
            ready, _, _ = select.select([self.daemon_side, self.sim_side, *extra], [], [], left)
            now = time.perf_counter()
            for fd in ready:
                if fd == self.daemon_side:
                    data = self.read(fd)
                    if data and self.first_from_daemon is None:
                        self.first_from_daemon = now
                    os.write(self.sim_side, data)
                elif fd == self.sim_side:
                    os.write(self.daemon_side, self.read(fd))
            if any(fd in ready for fd in (self.daemon_side, self.sim_side)):
                self.last_byte = now
            hits = [fd for fd in ready if fd in extra]
            if hits:
                return hits

    @staticmethod
    def read(fd):
        try:
            return os.read(fd, 4096)
        except OSError:  # the other side not open (yet)
            return b""

    def quiet(self, gap):
        """Passes bytes on until none went either way for `gap` seconds."""
        while True:
            self.pump(gap)
            if time.perf_counter() - self.last_byte >= gap:
                return


def cpu_ticks(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def peak_rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise Failure("no VmHWM for the daemon")


def measure(build, work, runs):
    run_dir = work / "run"
    run_dir.mkdir(mode=0o700)
    state_home = work / "state"
    (state_home / "halvo").mkdir(parents=True)
    units = ["halvo unit states 1"] + [f"{h}{u} on 1767052800 command"
                                       for h in "ABCDEFGHIJKLMNOP" for u in range(1, 17)]
    (state_home / "halvo" / "cp290.units").write_text("\n".join(units) + "\n")
    env = dict(os.environ, XDG_RUNTIME_DIR=str(run_dir), XDG_STATE_HOME=str(state_home),
               XDG_CONFIG_HOME=str(work / "config"))
    env.pop("CP290_DEVICE", None)

    sim_link, panel = work / "sim", work / "panel"
    sim = subprocess.Popen([str(build / "cp290-sim"), "--speed", "max", "--state",
                            str(work / "sim.state"), "--link", str(sim_link), "--control",
                            str(panel)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon = None
    try:
        deadline = time.monotonic() + SIM_READY_S
        while not (sim_link.exists() and panel.exists()):
            if time.monotonic() > deadline or sim.poll() is not None:
                raise Failure("cp290-sim did not put its line up")
            time.sleep(0.05)
        sim_side = os.open(sim_link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(sim_side)
        daemon_side, line_fd = os.openpty()
        tty.setraw(daemon_side)
        line = os.ttyname(line_fd)
        relay = Relay(daemon_side, sim_side)

        log = open(work / "serve.log", "wb")
        daemon = subprocess.Popen([str(build / "cp290"), "--device", line, "serve"], env=env,
                                  stdout=log, stderr=log)
        sock_path = run_dir / "halvo" / "cp290.sock"
        relay.pump(SIM_READY_S, until=lambda: sock_path.exists() or daemon.poll() is not None)
        if not sock_path.exists():
            raise Failure("the daemon did not start: " + (work / "serve.log").read_text())
        relay.quiet(0.5)  # its status request and upload done

        # CPU idle, then with a front-panel report each second.
        t0 = cpu_ticks(daemon.pid)
        relay.pump(CPU_SPAN_S)
        idle = (cpu_ticks(daemon.pid) - t0) / TICKS
        t0 = cpu_ticks(daemon.pid)
        for i in range(int(CPU_SPAN_S)):
            with open(panel, "w") as control:
                control.write(f"press A{i % 16 + 1} {'on' if i % 2 else 'off'}\n")
            relay.pump(1.0)
        reporting = (cpu_ticks(daemon.pid) - t0) / TICKS
        reports = (work / "serve.log").read_text().count("interface-panel")

        # A command's first byte on the line.
        request = (json.dumps({"run": ["--device", line, "on", "A1"],
                               "device": os.path.realpath(line), "cwd": os.getcwd()}) + "\n")
        first = []
        for _ in range(runs):
            relay.quiet(IDLE_GAP_S)
            client = socket.socket(socket.AF_UNIX)
            client.connect(str(sock_path))
            relay.arm()
            written = time.perf_counter()  # before the write: a preemption after it counts in
            client.sendall(request.encode())
            answer = b""
            while not answer.endswith(b"\n"):
                if not relay.pump(30.0, extra=[client.fileno()]):
                    raise Failure("no answer from the daemon")
                chunk = client.recv(4096)
                if not chunk:
                    break
                answer += chunk
            client.close()
            got = json.loads(answer)
            if got.get("exit") != 0:
                raise Failure(f"on A1 through the daemon: {got}")
            if relay.first_from_daemon is None:
                raise Failure("on A1 sent nothing on the line")
            first.append((relay.first_from_daemon - written) * 1000)
        rss = peak_rss_kib(daemon.pid)
        daemon.send_signal(signal.SIGTERM)
        relay.pump(5.0, until=lambda: daemon.poll() is not None)
        if daemon.wait(5) != 0:
            raise Failure(f"the daemon ended with {daemon.returncode}")
        first.sort()
        return {"idle_cpu_s": idle, "report_cpu_s": reporting, "span_s": CPU_SPAN_S,
                "panel_reports": reports, "rss_kib": rss, "units": 256,
                "first_byte_median_ms": statistics.median(first), "first_byte_max_ms": first[-1],
                "first_byte_min_ms": first[0], "runs": runs, "line": line}
    finally:
        if daemon and daemon.poll() is None:
            daemon.kill()
            daemon.wait()
        sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(10)
        except subprocess.TimeoutExpired:
            sim.kill()


def main():
    parser = argparse.ArgumentParser(description="cp290 serve, measured")
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--work", help="an empty work directory (default: a new one, removed)")
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="halvo-serve-bench-"))
    try:
        print(json.dumps(measure(Path(args.build).resolve(), work, args.runs)))
    except Failure as f:
        print(f"bench/serve.py: {f}", file=sys.stderr)
        return 1
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
