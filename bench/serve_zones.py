#!/usr/bin/env python3
"""cp290 serve's resident memory before and after N requests through its socket, each from a
client in a time zone of its own (a long TZ value, POSIX rules, no two alike): the daemon
reckons each command's local time in the client's zone.

The daemon runs on the simulated CP-290 (--sim --sim-speed max) in a scratch runtime folder; each
request is `cp290 --json setclock --check` as a client sends it. VmRSS is read from
/proc/PID/status after 10 requests (warm) and after all of them.

Prints one JSON object.

    bench/serve_zones.py [--build DIR] [--requests N] [--length BYTES]
"""

import argparse
import json
import os
import socket
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def ask(path, i, length):
    zone = "<" + "Z" * length + str(i) + ">-" + str(i % 14) + ":" + str(i % 60).zfill(2)
    request = {"run": ["--json", "setclock", "--check"],
               "env": {"TZ": zone, "CP290_DEVICE": "/dev/null", "HOME": "/nonexistent"}}
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall((json.dumps(request) + "\n").encode())
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    reply = json.loads(answer)
    if reply.get("exit") not in (0, 3):
        raise RuntimeError(f"request {i}: {reply}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--requests", type=int, default=2000)
    parser.add_argument("--length", type=int, default=8000, help="bytes of each zone's name")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="halvo-zones-") as work:
        run = Path(work) / "run"
        run.mkdir(mode=0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=str(run), XDG_STATE_HOME=f"{work}/state",
                   XDG_CONFIG_HOME=f"{work}/config")
        env.pop("TZ", None)
        daemon = subprocess.Popen(
            [f"{args.build}/cp290", "--sim", "--sim-state", f"{work}/sim.state", "--sim-speed",
             "max", "serve"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        path = str(run / "halvo" / "cp290.sock")
        try:
            for _ in range(500):
                if os.path.exists(path):
                    break
                time.sleep(0.02)
            for i in range(10):
                ask(path, i, args.length)
            before = rss_kib(daemon.pid)
            started = time.monotonic()
            for i in range(10, 10 + args.requests):
                ask(path, i, args.length)
            took = time.monotonic() - started
            after = rss_kib(daemon.pid)
        finally:
            daemon.terminate()
            daemon.wait()
    print(json.dumps({"requests": args.requests, "name_bytes": args.length, "rss_before_kib": before,
                      "rss_after_kib": after, "growth_kib": after - before,
                      "seconds": round(took, 2)}))


if __name__ == "__main__":
    main()
