#!/usr/bin/env python3
"""The daemon's page as a phone gets it: `cp290 serve --http` on the real serial code against
build/cp290-sim --speed max (the rig of tests/browser/page_test.py), loaded in headless chromium
at 360x740 under Chrome DevTools' throttling through selenium's CDP: the network at a phone's
(latency 150 ms, 1.6 Mbit/s down, 750 kbit/s up: DevTools' "Fast 3G"/"slow 4G") and the CPU
four times slower. Prints a Markdown table for bench/RESULTS.md:

- the bytes of the page and each of its parts as sent (gzip, Accept-Encoding as chromium sends
  it) and as they are;
- first contentful paint, the page's own data drawn (performance mark `halvo-data`, set when the
  state that came inside the page is drawn) and the stream's first state (`halvo-stream`), from
  the navigation's start, over RUNS cold loads (cache off) and RUNS warm ones (cache on: the
  versioned files come from it, the page is asked again), each set in a browser of its own.

    bench/page_phone.py [BUILD_DIR]
"""

import gzip
import http.client
import statistics
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.argv = [sys.argv[0], str(BUILD)]
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "browser"))
import page_test as rig  # noqa: E402  the test's house: simulator, relay, daemon

RUNS = 5
# The daemon takes eight connections from one address, and a page's stream that was left counts
# until the daemon next writes to it (its keep-alive, every 25 s): each set of loads waits that
# long first, so that the one before has gone.
STREAMS_GONE_S = 27
NETWORK = {"offline": False, "latency": 150, "downloadThroughput": 1_600_000 / 8,
           "uploadThroughput": 750_000 / 8}
CPU_SLOWDOWN = 4

TIMES_JS = """
const paint = performance.getEntriesByName('first-contentful-paint')[0];
const mark = (n) => { const m = performance.getEntriesByName(n)[0]; return m ? m.startTime : null; };
return [paint ? paint.startTime : null, mark('halvo-data'), mark('halvo-stream')];
"""


def sizes(house):
    """Each part as sent with gzip and as it is: (name, sent, plain)."""
    cookie = house.enter()
    connection = http.client.HTTPConnection("127.0.0.1", house.port, timeout=10)
    connection.request("GET", "/", headers={"Host": house.host, "Accept-Encoding": "gzip",
                                            "Cookie": cookie})
    answer = connection.getresponse()
    sent = answer.read()
    html = gzip.decompress(sent) if answer.getheader("Content-Encoding") == "gzip" else sent
    parts = [("the page (HTML, its state inside)", len(sent), len(html))]
    text = html.decode()
    for mark, name in (('href="/app.', "style"), ('src="/app.', "script"),
                       ('rel="icon" href="/', "icon (SVG)"), ('rel="manifest" href="/', "manifest")):
        at = text.index(mark) + len(mark.split('"/')[0]) + 2
        path = "/" + text[at:text.index('"', at)]
        connection.request("GET", path, headers={"Host": house.host, "Accept-Encoding": "gzip",
                                                 "Cookie": cookie})
        answer = connection.getresponse()
        body = answer.read()
        plain = gzip.decompress(body) if answer.getheader("Content-Encoding") == "gzip" else body
        parts.append((name, len(body), len(plain)))
    connection.close()
    return parts


def loads(house, cold):
    browser = rig.browser(tempfile.mkdtemp(prefix="halvo-bench-"))
    try:
        browser.execute_cdp_cmd("Network.enable", {})
        browser.execute_cdp_cmd("Network.emulateNetworkConditions", NETWORK)
        browser.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": CPU_SLOWDOWN})
        browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": cold})
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True})
        url = f"http://{house.host}/"
        browser.get(house.page_url())  # the session's cookie
        browser.get(url)  # the cache filled for the warm runs (and the address's own load once)
        times, transferred, failed = [], [], []
        for _ in range(RUNS):
            browser.get("about:blank")
            browser.get(url)
            if not rig.until(lambda: all(t is not None for t in browser.execute_script(TIMES_JS)),
                             8):
                # Not the page: what the browser said of it.
                failed.append([e["message"] for e in browser.get_log("browser")
                               if e["level"] == "SEVERE"] or [browser.title])
                continue
            times.append(browser.execute_script(TIMES_JS))
            transferred.append(browser.execute_script(
                "return performance.getEntriesByType('navigation')[0].transferSize + "
                "performance.getEntriesByType('resource').filter(e => !e.name.endsWith('/events'))"
                ".reduce((s, e) => s + e.transferSize, 0)"))
        return times, transferred, failed
    finally:
        browser.quit()


def figure(values):
    return (f"{statistics.median(values):.0f} ms median (min {min(values):.0f}, "
            f"max {max(values):.0f}, {len(values)} runs)")


def main():
    house = rig.House()
    try:
        house.serve()
        for event in rig.EVENTS:
            assert house.cp290("event", "set", *event).returncode == 0
        parts = sizes(house)
        print("| part | sent (gzip) | as it is |\n|---|---|---|")
        for name, sent, plain in parts:
            print(f"| {name} | {sent:,} bytes | {plain:,} bytes |")
        print(f"| all | {sum(p[1] for p in parts):,} bytes | {sum(p[2] for p in parts):,} bytes |")
        print()
        print("| load at 360x740, Fast 3G, CPU / 4 | first contentful paint | the page's data drawn "
              "| the stream's first state | bytes over the network |\n|---|---|---|---|---|")
        for cold in (True, False):
            time.sleep(STREAMS_GONE_S)
            times, transferred, failed = loads(house, cold)
            print(f"| {'cold (cache off)' if cold else 'warm (cache on)'} | "
                  f"{figure([t[0] for t in times])} | {figure([t[1] for t in times])} | "
                  f"{figure([t[2] for t in times])} | {statistics.median(transferred):,.0f} |"
                  + (f" {len(failed)} of {RUNS} loads failed: {failed}" if failed else ""))
    finally:
        house.close()


if __name__ == "__main__":
    main()
