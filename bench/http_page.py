"""The daemon's page in bench/run: `cp290 serve --http` on the real serial code over a
pseudo-terminal, every byte passed on to build/cp290-sim --speed max (bench/serve.py's Relay,
which timestamps the daemon's bytes).

- the page's size: /, /app.js and /app.css as served (no compression);
- the page served: the three fetched one after another on one kept-alive loopback connection,
  from just before the first request is written to the last byte of the third answer read;
- a click: POST /unit (porch on, with the session's token) to the command's first byte on the
  idle line, the line quiet for IDLE_GAP_S first;
- the page served while the daemon is on the line: after a click's first byte, while its command
  waits for the device (its report comes a second later, as on the power line), the three files
  fetched one after another for ON_LINE_S, the relay passing the line's bytes on between them;
- 50 pages: 50 event streams held open (GET /events with the session cookie: what an open page
  keeps, once loaded), each from a loopback address of its own (127.0.1.1 to 127.0.1.50: one
  address has at most 8 connections), and read as they come, a front-panel report each second for SPAN_S; the
  daemon's CPU (user + system, /proc) over that span and its peak RSS (VmHWM) at the end.

    measure(bench, Failure) -> results; rows(...) and section(...) show them
"""

import http.client
import os
import signal
import socket
import statistics
import subprocess
import time
import tty
from pathlib import Path

from serve import Relay, cpu_ticks, peak_rss_kib

ROWS = ["http"]
HEADERS = ["measure", "figure", "goal", "met"]
GOAL_PAGE_BYTES = 60 * 1024
GOAL_PAGE_MS = 5.0
GOAL_CLICK_MS = 10.0
GOAL_CPU = 0.01
GOAL_RSS_KIB = 12 * 1024
PAGE_RUNS = 200
CLICK_RUNS = 20
PAGES = 50
SPAN_S = 20.0
IDLE_GAP_S = 0.2
REPORT_GAP_S = 1.5  # quiet this long after a click: its report (1 s on the power line) is in
ON_LINE_CLICKS = 5
ON_LINE_S = 0.6  # of the second a click's command is on the line
READY_S = 10.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measure(bench, Failure):
    work = bench.work / "http"
    work.mkdir()
    build = Path(bench.build)
    (work / "run").mkdir(mode=0o700)
    (work / "config" / "halvo").mkdir(parents=True)
    (work / "config" / "halvo" / "cp290.conf").write_text(
        "porch = A3 lamp\nfan = B2 appliance\nhall = A4\n")
    env = dict(os.environ, XDG_RUNTIME_DIR=str(work / "run"), XDG_STATE_HOME=str(work / "state"),
               XDG_CONFIG_HOME=str(work / "config"))
    env.pop("CP290_DEVICE", None)
    sim_link, panel = work / "sim", work / "panel"
    sim_argv = [str(build / "cp290-sim"), "--speed", "max", "--link", str(sim_link),
                "--control", str(panel)]
    sim = subprocess.Popen(sim_argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon = None
    streams = []
    try:
        deadline = time.monotonic() + READY_S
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
        port = free_port()
        host = f"127.0.0.1:{port}"
        argv = [str(build / "cp290"), "--device", line, "serve", "--http", host]
        log = open(work / "serve.log", "wb")
        daemon = subprocess.Popen(argv, env=env, stdout=log, stderr=log)
        relay.pump(READY_S, until=lambda: b"line open" in (work / "serve.log").read_bytes()
                   or daemon.poll() is not None)
        if b"line open" not in (work / "serve.log").read_bytes():
            raise Failure("the daemon did not start: " + (work / "serve.log").read_text())
        relay.quiet(0.3)

        # The page's address with its key, as `cp290 page` prints it, trades for the cookie.
        url = subprocess.run([str(build / "cp290"), "page"], env=env, capture_output=True,
                             text=True, timeout=60).stdout.strip()
        page = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        page.request("GET", url[url.index("/", 8):], headers={"Host": host})
        entered = page.getresponse()
        entered.read()
        if entered.status != 200:
            raise Failure(f"GET {url}: {entered.status}")
        cookie = entered.getheader("Set-Cookie").split(";")[0]
        page.request("GET", "/", headers={"Host": host, "Cookie": cookie})
        first = page.getresponse()
        body = first.read()
        token = body.decode().split('name="token" content="')[1].split('"')[0]
        sizes = {"/": len(body)}
        served = []
        for run in range(PAGE_RUNS):
            start = time.perf_counter()
            for path in ("/", "/app.js", "/app.css"):
                page.request("GET", path, headers={"Host": host, "Cookie": cookie})
                answer = page.getresponse()
                data = answer.read()
                if answer.status != 200:
                    raise Failure(f"GET {path}: {answer.status}")
                sizes[path] = len(data)
            served.append((time.perf_counter() - start) * 1000)

        click = []
        form = f"token={token}&unit=porch&action=on"
        headers = {"Host": host, "Cookie": cookie,
                   "Content-Type": "application/x-www-form-urlencoded"}
        for run in range(CLICK_RUNS):
            relay.quiet(IDLE_GAP_S)
            relay.arm()
            start = time.perf_counter()
            page.request("POST", "/unit", body=form, headers=headers)
            answer = page.getresponse()
            answer.read()
            if answer.status != 202:
                raise Failure(f"POST /unit: {answer.status}")
            relay.pump(5.0, until=lambda: relay.first_from_daemon is not None)
            if relay.first_from_daemon is None:
                raise Failure("the click sent nothing on the line")
            click.append((relay.first_from_daemon - start) * 1000)
            relay.quiet(REPORT_GAP_S)  # its report back, before the next

        def fetch_page():
            start = time.perf_counter()
            for path in ("/", "/app.js", "/app.css"):
                page.request("GET", path, headers={"Host": host, "Cookie": cookie})
                answer = page.getresponse()
                answer.read()
                if answer.status != 200:
                    raise Failure(f"GET {path}: {answer.status}")
            return (time.perf_counter() - start) * 1000

        on_line = []
        for run in range(ON_LINE_CLICKS):
            relay.quiet(IDLE_GAP_S)
            relay.arm()
            page.request("POST", "/unit", body=form, headers=headers)
            answer = page.getresponse()
            answer.read()
            relay.pump(5.0, until=lambda: relay.first_from_daemon is not None)
            if relay.first_from_daemon is None:
                raise Failure("the click sent nothing on the line")
            while time.perf_counter() - relay.first_from_daemon < ON_LINE_S:
                on_line.append(fetch_page())
                relay.pump(0.0005)
            relay.quiet(REPORT_GAP_S)
        if not on_line:
            raise Failure("no page was fetched while a click's command was on the line")
        page.close()

        for i in range(PAGES):
            s = socket.create_connection(("127.0.0.1", port), source_address=(f"127.0.1.{i + 1}", 0))
            s.sendall(f"GET /events HTTP/1.1\r\nHost: {host}\r\nCookie: {cookie}\r\n\r\n".encode())
            streams.append(s)
        received = {s.fileno(): b"" for s in streams}
        by_fd = {s.fileno(): s for s in streams}

        def drain(seconds):
            end = time.perf_counter() + seconds
            while time.perf_counter() < end:
                for fd in relay.pump(end - time.perf_counter(), extra=list(by_fd)):
                    received[fd] += by_fd[fd].recv(65536)

        drain(1.0)
        t0 = cpu_ticks(daemon.pid)
        for i in range(int(SPAN_S)):
            with open(panel, "w") as control:
                control.write(f"press B{i % 16 + 1} {'on' if i % 2 else 'off'}\n")
            drain(1.0)
        busy = (cpu_ticks(daemon.pid) - t0) / os.sysconf("SC_CLK_TCK")
        rss = peak_rss_kib(daemon.pid)
        pushed = min(data.count(b"event: units") for data in received.values())
        daemon.send_signal(signal.SIGTERM)
        relay.pump(5.0, until=lambda: daemon.poll() is not None)
        if daemon.wait(5) != 0:
            raise Failure(f"the daemon ended with {daemon.returncode}")
        served.sort()
        click.sort()
        on_line.sort()
        commands = [
            " ".join(sim_argv).replace(str(work), "$W").replace(str(build), shown(build)),
            "# a pty pair; bench/serve.py's Relay between its far side and $W/sim",
            " ".join(argv).replace(str(work), "$W").replace(str(build), shown(build)),
            "# then bench/http_page.py's requests: see its header",
        ]
        return [{"name": "http", "sizes": sizes, "page_bytes": sum(sizes.values()),
                 "served_median_ms": statistics.median(served), "served_max_ms": served[-1],
                 "served_min_ms": served[0], "page_runs": PAGE_RUNS,
                 "click_median_ms": statistics.median(click), "click_max_ms": click[-1],
                 "click_min_ms": click[0], "click_runs": CLICK_RUNS,
                 "on_line_median_ms": statistics.median(on_line), "on_line_max_ms": on_line[-1],
                 "on_line_min_ms": on_line[0], "on_line_runs": len(on_line), "pages": PAGES,
                 "span_s": SPAN_S, "cpu_s": busy, "rss_kib": rss, "pushed": pushed,
                 "commands": commands}]
    finally:
        for s in streams:
            s.close()
        for p in (daemon, sim):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def shown(path):
    root = Path(__file__).resolve().parent.parent
    try:
        return str(Path(path).resolve().relative_to(root))
    except ValueError:
        return str(path)


def rows(results, mark):
    out = []
    for r in results:
        if "failed" in r:
            out.append(["cp290 serve --http", "FAILED: " + r["failed"], "", ""])
            continue
        s = r["sizes"]
        out.append(["the page with its script and style, as served",
                    f"{r['page_bytes']:,} bytes (page {s['/']:,}, script {s['/app.js']:,}, "
                    f"style {s['/app.css']:,})", f"< {GOAL_PAGE_BYTES // 1024} KB",
                    mark(r["page_bytes"] < GOAL_PAGE_BYTES)])
        out.append(["the page, script and style served on loopback, one after another",
                    f"{r['served_median_ms']:.2f} ms median (min {r['served_min_ms']:.2f}, max "
                    f"{r['served_max_ms']:.2f}, {r['page_runs']} runs)",
                    f"< {GOAL_PAGE_MS:g} ms", mark(r["served_max_ms"] < GOAL_PAGE_MS)])
        if "on_line_runs" in r:
            out.append([f"... while a click's command is on the line ({ON_LINE_CLICKS} clicks, "
                        f"{ON_LINE_S:g} s each)",
                        f"{r['on_line_median_ms']:.2f} ms median (min {r['on_line_min_ms']:.2f}, "
                        f"max {r['on_line_max_ms']:.2f}, {r['on_line_runs']} runs)",
                        f"< {GOAL_PAGE_MS:g} ms", mark(r["on_line_max_ms"] < GOAL_PAGE_MS)])
        out.append(["a click (POST /unit) to its command's first byte on the idle line",
                    f"{r['click_median_ms']:.2f} ms median (min {r['click_min_ms']:.2f}, max "
                    f"{r['click_max_ms']:.2f}, {r['click_runs']} runs)",
                    f"< {GOAL_CLICK_MS:g} ms", mark(r["click_max_ms"] < GOAL_CLICK_MS)])
        out.append([f"daemon CPU with {r['pages']} pages open and a report each second "
                    f"({r['span_s']:g} s; each page got {r['pushed']} unit updates)",
                    f"{r['cpu_s']:.2f} s ({100 * r['cpu_s'] / r['span_s']:.2f}%)",
                    f"< {100 * GOAL_CPU:g}%", mark(r["cpu_s"] / r["span_s"] < GOAL_CPU)])
        out.append([f"daemon peak RSS with {r['pages']} pages open",
                    f"{r['rss_kib']:,} KiB ({r['rss_kib'] / 1024:.2f} MiB)",
                    f"< {GOAL_RSS_KIB // 1024} MiB", mark(r["rss_kib"] < GOAL_RSS_KIB)])
    return out


def section(results, md_table, mark):
    lines = [
        "## The page (cp290 serve --http)",
        "",
        "`cp290 serve --http` on the real serial code over a pty, every byte passed on to "
        "`cp290-sim --speed max` by bench/serve.py's relay, which timestamps the daemon's bytes. "
        "The page's three files are fetched one after another on one kept-alive loopback "
        "connection; a click is `POST /unit` (porch on, with the session's token) from just "
        "before its request is written to the command's first byte on the line (the session "
        "entered at the address `cp290 page` prints), the line quiet "
        f"for {IDLE_GAP_S:g} s before each and for {REPORT_GAP_S:g} s after it (the command's report "
        f"comes a second after it, as on the power line). The page is fetched the same way while the "
        f"daemon is on the line: for {ON_LINE_S:g} s after each of {ON_LINE_CLICKS} clicks' first byte, while "
        "its command waits for the device, the relay passing the line's bytes on between fetches. "
        f"The {PAGES} pages are {PAGES} event streams "
        "(`GET /events` with the session cookie, what an open page holds once loaded), each from "
        "a loopback address of its own (one address has at most 8 connections), each read "
        "as it comes, while the simulator's front panel sends a report each second; CPU is the "
        "daemon's user plus system time over that span, RSS its VmHWM at the end. Goals are met "
        "when the max (for times) is below them.",
        "",
        md_table(HEADERS, rows(results, mark)),
        "",
    ]
    for r in results:
        if "commands" in r:
            lines += ["### http", "", "```sh", *r["commands"], "```", ""]
    return lines
