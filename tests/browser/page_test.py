#!/usr/bin/env python3
"""The daemon's page in a real browser: Debian's chromium driven by chromedriver through
python3-selenium, against the real `cp290 serve --http` on the real serial code over a
pseudo-terminal, with build/cp290-sim --speed max (and its front panel) on the other side.

Between the daemon's line and the simulator this script passes every byte on and keeps what the
daemon sent, so each test asserts the exact frames at the simulated device. Each test has its
own runtime, state and config folders, its own simulator, daemon, free loopback port and
browser profile. Screenshots at 360 px and 1280 px go to BUILD/browser-artefacts/.

    tests/browser/page_test.py BUILD_DIR [unittest options]
"""

import http.client
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest
from pathlib import Path

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
except ImportError:  # CI installs it: a missing browser fails, it never skips
    sys.exit("page_test: python3-selenium is missing (scripts/install-deps.sh installs it)")

BUILD = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else Path("build").resolve()
ARTEFACTS = BUILD / "browser-artefacts"
READY_S = 20.0  # the most any start (simulator, daemon, browser) may take
# The daemon keeps no clock here: a clock set of its own would come between a click and its frame.
CONFIG = ("porch = A3 lamp\nfan = B2 appliance\nhall = A4\nclock = off\nverify_at = off\n"
          "scene.evening = porch on; wait 1h; fan on\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def until(condition, seconds=READY_S, step=0.02):
    """Polls `condition` until it is true (returns its value) or `seconds` have passed."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


class Relay(threading.Thread):
    """The daemon's line: bytes both ways between it and cp290-sim; the daemon's are kept."""

    def __init__(self, daemon_side, sim_side):
        super().__init__(daemon=True)
        self.daemon_side, self.sim_side = daemon_side, sim_side
        self.sent = bytearray()
        self.last = time.monotonic()
        self.last_from_sim = 0.0  # when the device's last bytes passed
        self.lock = threading.Lock()
        self.running = True

    def run(self):
        while self.running:
            ready, _, _ = select.select([self.daemon_side, self.sim_side], [], [], 0.05)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    continue
                with self.lock:
                    self.last = time.monotonic()
                    if fd == self.daemon_side:
                        self.sent += data
                    else:
                        self.last_from_sim = self.last
                os.write(self.sim_side if fd == self.daemon_side else self.daemon_side, data)

    def mark(self):
        with self.lock:
            return len(self.sent)

    def since(self, mark):
        with self.lock:
            return bytes(self.sent[mark:])

    def quiet(self, gap=0.3):
        """Waits (bounded) until no byte went either way for `gap` seconds."""
        def calm():
            with self.lock:
                return time.monotonic() - self.last >= gap
        until(calm, READY_S, 0.05)


class House:
    """The simulator, the relay and (once started) the daemon, in folders of their own."""

    def __init__(self, config=CONFIG, config_folder="config"):
        self.work = Path(tempfile.mkdtemp(prefix="halvo-page-"))
        (self.work / "run").mkdir(mode=0o700)
        (self.work / config_folder / "halvo").mkdir(parents=True)
        conf = self.work / config_folder / "halvo" / "cp290.conf"
        conf.write_text(config)
        conf.chmod(0o600)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(self.work / "run"),
                        XDG_STATE_HOME=str(self.work / "state"),
                        XDG_CONFIG_HOME=str(self.work / config_folder))
        self.env.pop("CP290_DEVICE", None)
        self.panel = self.work / "panel"
        link = self.work / "sim"
        self.sim_log = open(self.work / "sim.log", "wb")
        self.sim = subprocess.Popen(
            [str(BUILD / "cp290-sim"), "--speed", "max", "--link", str(link), "--control",
             str(self.panel)], stdout=self.sim_log, stderr=subprocess.STDOUT)
        self.daemon = None
        if not until(lambda: link.exists() and self.panel.exists()):
            raise RuntimeError("cp290-sim did not put its line up")
        sim_side = os.open(link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(sim_side)
        daemon_side, line_fd = os.openpty()
        tty.setraw(daemon_side)
        self.fds = [sim_side, daemon_side, line_fd]
        self.line = os.ttyname(line_fd)
        self.relay = Relay(daemon_side, sim_side)
        self.relay.start()
        self.port = free_port()
        self.host = f"127.0.0.1:{self.port}"

    def cp290(self, *args):
        return subprocess.run([str(BUILD / "cp290"), "--device", self.line, *args], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def sent_by(self, *args):
        """The bytes `cp290 ARGS` alone (no daemon) sends to the device."""
        mark = self.relay.mark()
        ran = self.cp290(*args)
        assert ran.returncode == 0, ran.stderr
        self.relay.quiet()
        return self.relay.since(mark)

    def serve(self, *extra):
        self.log = open(self.work / "serve.log", "wb")
        self.daemon = subprocess.Popen(
            [str(BUILD / "cp290"), "--device", self.line, "serve", "--http", self.host, *extra],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        if not until(lambda: b"line open" in self.log_text() or self.daemon.poll() is not None):
            raise RuntimeError(f"the daemon did not start (exit {self.daemon.poll()}): " +
                               self.log_text().decode() + self.where_the_daemon_is())
        self.relay.quiet()

    def page_url(self):
        """The address `cp290 page` prints: the page's, with its key."""
        ran = self.cp290("page")
        assert ran.returncode == 0, ran.stderr
        return ran.stdout.strip()

    def enter(self):
        """The session the page's address opens, over plain HTTP: its cookie."""
        url = self.page_url()
        answer, _ = self.request("GET", url[url.index("/", 8):])
        assert answer.status == 200, answer.status
        return answer.getheader("Set-Cookie").split(";")[0]

    def login(self, password, origin=True):
        """A login as the login page's form makes it: the form's token and cookie, then the post."""
        answer, page = self.request("GET", "/")
        assert answer.status == 200, answer.status
        csrf = page.decode().split('name="csrf" value="')[1].split('"')[0]
        headers = {"Content-Type": "application/x-www-form-urlencoded",
                   "Cookie": answer.getheader("Set-Cookie").split(";")[0]}
        if origin:
            headers["Origin"] = f"http://{self.host}"
        return self.request("POST", "/login", f"csrf={csrf}&password={password}", headers)

    def log_text(self):
        return (self.work / "serve.log").read_bytes()

    def where_the_daemon_is(self):
        """For a daemon that hangs: each of its threads' stack, as gdb finds it."""
        if self.daemon is None or self.daemon.poll() is not None or not shutil.which("gdb"):
            return ""
        ran = subprocess.run(["gdb", "-batch", "-p", str(self.daemon.pid), "-ex",
                              "thread apply all bt"], capture_output=True, text=True, timeout=60)
        return "\n" + ran.stdout[-6000:]

    def press(self, key):
        with open(self.panel, "w") as control:
            control.write("press " + key + "\n")

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        all_headers = {"Host": self.host}
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        answer = connection.getresponse()
        data = answer.read()
        connection.close()
        return answer, data

    def close(self):
        if self.daemon:
            self.log.close()
            # Shown only when the test fails (ctest --output-on-failure): what the daemon said.
            tail = self.log_text().decode(errors="replace").splitlines()[-40:]
            print("\n".join(["-- the daemon's log, its end:"] + tail), file=sys.stderr)
        for p in (self.daemon, self.sim):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.sim_log.close()
        self.relay.running = False
        self.relay.join(2)
        for fd in self.fds:
            os.close(fd)
        shutil.rmtree(self.work, ignore_errors=True)


def browser(profile):
    options = webdriver.ChromeOptions()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    if not chromium or not driver:
        sys.exit("page_test: chromium and chromedriver are not on PATH (scripts/install-deps.sh)")
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-quic", f"--user-data-dir={profile}",
                 "--window-size=1280,900"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium does not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})  # the console, for its errors
    return webdriver.Chrome(service=Service(executable_path=driver), options=options)


def frame_of_direct(level_function, housecode_code, units_9_16, units_1_8):
    """Command 1 as the interface takes it: 16 sync bytes, the command, the payload, its sum."""
    payload = [level_function, housecode_code, units_9_16, units_1_8]
    return bytes([0xFF] * 16 + [0x01] + payload + [sum(payload) & 0xFF])


class PageTest(unittest.TestCase):
    def setUp(self):
        self.house = House()
        self.addCleanup(self.house.close)
        self.profile = tempfile.mkdtemp(prefix="halvo-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)

    def open_page(self):
        """The page as its user opens it: at the address `cp290 page` prints, which leaves the
        address bar for the page's own."""
        self.browser = browser(self.profile)
        self.addCleanup(self.browser.quit)
        self.browser.get(self.house.page_url())
        self.assertTrue(until(lambda: self.text('#line') == "line ok"), self.text('#line'))
        self.assertEqual(self.browser.current_url, f"http://{self.house.host}/")

    def text(self, selector):
        found = self.browser.find_elements(By.CSS_SELECTOR, selector)
        return found[0].text if found else None

    def state_of(self, name):
        return self.text(f'[data-name="{name}"] .state')

    def test_a_click_sends_the_commands_frame_and_the_state_follows_the_report(self):
        alone = self.house.sent_by("on", "porch")
        # A3 on: function 2, housecode A 0x60, unit 3 in the units 1-8 byte.
        self.assertEqual(alone, frame_of_direct(0x02, 0x60, 0x00, 0x20))
        self.house.serve()
        self.open_page()
        names = [e.get_attribute("data-name")
                 for e in self.browser.find_elements(By.CSS_SELECTOR, "#units .unit")]
        self.assertEqual(names, ["porch", "fan", "hall"])
        self.assertEqual(self.state_of("porch"), "UNKNOWN")

        mark = self.house.relay.mark()
        self.browser.find_element(By.CSS_SELECTOR, '[data-name="porch"] button.on').click()
        self.assertTrue(until(lambda: self.state_of("porch") == "ON"), self.state_of("porch"))
        self.house.relay.quiet()
        self.assertEqual(self.house.relay.since(mark), alone)

        # A key on the front panel, shown within a second of the interface's report (which, as
        # on the real device, follows the key's second on the power line), without a reload.
        self.browser.execute_script("window.notReloaded = true")
        self.house.press("B2 on")
        self.assertTrue(until(lambda: self.state_of("fan") == "ON", 5.0))
        shown = time.monotonic()
        with self.house.relay.lock:
            reported = self.house.relay.last_from_sim
        self.assertLess(shown - reported, 1.0)
        self.assertTrue(self.browser.execute_script("return window.notReloaded === true"))

    def test_a_scenes_button_reaches_the_daemon_as_the_scene_command(self):
        self.house.serve()
        self.open_page()
        button = self.browser.find_element(By.CSS_SELECTOR, "#scenes button")
        self.assertEqual(button.text, "Start scene evening")
        self.assertTrue(button.is_enabled())
        self.assertEqual(self.text("#scenes-running"), "No scene runs now.")
        button.click()
        # The daemon runs the scene: its first step at once, the rest waits an hour in the
        # daemon, and the page says the scene runs.
        self.assertTrue(until(lambda: self.state_of("porch") == "ON" and
                              self.text("#scenes-running") == "Running now: evening"),
                        (self.state_of("porch"), self.text("#scenes-running"),
                         self.text("#notice")))
        self.assertNotEqual(self.state_of("fan"), "ON")

    def test_brightness_sends_the_dim_frame_and_the_event_form_checks_each_field(self):
        alone = self.house.sent_by("dim", "porch", "5")
        self.assertEqual(alone, frame_of_direct(0x55, 0x60, 0x00, 0x20))
        self.house.serve()
        self.open_page()
        mark = self.house.relay.mark()
        # Slider 10 of 15 (right is brightest) is the interface's level 5.
        slider = self.browser.find_element(By.CSS_SELECTOR, '[data-name="porch"] input.level')
        self.browser.execute_script(
            "arguments[0].value = '10'; arguments[0].dispatchEvent(new Event('change'))", slider)
        self.assertTrue(until(lambda: self.state_of("porch") == "DIM 5"), self.state_of("porch"))
        self.house.relay.quiet()
        self.assertEqual(self.house.relay.since(mark), alone)

        form = self.browser.find_element(By.ID, "event-form")
        self.browser.find_element(By.CSS_SELECTOR, "#define summary").click()  # folded away

        def fill(time_text):
            for name, value in (("slot", "5"), ("days", "Mon-Fri"), ("time", time_text),
                                ("units", "porch")):
                field = form.find_element(By.NAME, name)
                field.clear()
                field.send_keys(value)
            form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

        mark = self.house.relay.mark()
        fill("25:00")
        self.assertTrue(until(lambda: self.text('.error[data-for="time"]')))
        self.assertIn("25:00", self.text('.error[data-for="time"]'))
        for other in ("slot", "days", "units", "mode", "function"):
            self.assertEqual(self.text(f'.error[data-for="{other}"]'), "", other)
        # The error sits beside its field: right under it.
        time_field = form.find_element(By.NAME, "time").find_element(By.XPATH, "..")
        error = form.find_element(By.CSS_SELECTOR, '.error[data-for="time"]')
        self.assertEqual(time_field.find_element(By.XPATH, "following-sibling::*[1]"), error)
        self.house.relay.quiet()
        self.assertEqual(self.house.relay.since(mark), b"")

        fill("07:05")
        self.assertTrue(until(lambda: self.text('#events li[data-slot="5"]')))
        # A card: the slot, the time as the page writes every time, what, and when.
        self.assertRegex(self.text('#events li[data-slot="5"]'),
                         r"^5\s+07:05\s+porch on\s+normal · Mon-Fri\s+Clear$")
        self.assertEqual(self.text('.error[data-for="time"]'), "")
        week = self.browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/week.svg', {credentials: 'same-origin'}).then(r => r.text()).then(done)")
        self.assertIn('data-slot="5"', week)
        self.assertTrue(until(lambda: "v=" in self.browser.find_element(
            By.ID, "week").get_attribute("src")))

    def test_it_reads_at_a_phones_width_and_a_desktops(self):
        # A config folder whose name is markup: the page's commands name the file, and the
        # daemon's log shows them.
        markup = "<img src=x onerror=window.ran=1>"
        self.house = House(config_folder=markup)
        self.addCleanup(self.house.close)
        self.house.serve()
        for event in (("0", "normal", "Mon-Fri", "07:00", "porch", "on"),
                      ("1", "normal", "daily", "23:30", "porch", "off"),
                      ("2", "security", "Sat,Sun", "19:00", "fan", "on"),
                      ("3", "normal", "Mon,Wed,Fri", "18:15", "hall", "dim", "9")):
            ran = self.house.cp290("event", "set", *event)  # through the daemon
            self.assertEqual(ran.returncode, 0, ran.stderr)
        self.open_page()
        self.assertTrue(until(lambda: self.text('#events li[data-slot="3"]')))
        on = self.browser.find_element(By.CSS_SELECTOR, '[data-name="porch"] button.on')
        self.assertTrue(until(on.is_enabled))
        on.click()
        self.assertTrue(until(lambda: self.state_of("porch") == "ON"),
                        self.state_of("porch") + "; the log: " + self.text("#log"))
        # Text from outside is shown as text.
        self.assertTrue(until(lambda: markup in self.text("#log")), self.text("#log"))
        self.assertEqual(self.browser.execute_script(
            "return [document.querySelectorAll('#log *').length, window.ran === undefined]"),
            [0, True])
        self.assertFalse(self.browser.find_element(By.ID, "logout").is_displayed())  # no login
        ARTEFACTS.mkdir(exist_ok=True)
        for width, height, mobile in ((360, 780, True), (1280, 900, False)):
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
            until(lambda: self.browser.execute_script("return window.innerWidth") == width, 5)
            self.assertEqual(self.browser.execute_script("return window.innerWidth"), width)
            scroll, client = self.browser.execute_script(
                "const e = document.documentElement; return [e.scrollWidth, e.clientWidth]")
            self.assertLessEqual(scroll, client, f"horizontal scroll at {width} px")
            if width == 360:  # controls large enough for a thumb
                button = self.browser.find_element(By.CSS_SELECTOR, '[data-name="porch"] button.on')
                self.assertGreaterEqual(button.size["height"], 44)
            self.assertTrue(until(lambda: self.browser.execute_script(
                "const w = document.getElementById('week'); return w.complete && w.naturalWidth > 0")))
            height_all = self.browser.execute_script("return document.documentElement.scrollHeight")
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height_all, "deviceScaleFactor": 1, "mobile": mobile})
            self.browser.save_screenshot(str(ARTEFACTS / f"page-{width}.png"))

    def test_on_loopback_the_page_opens_only_at_its_address_with_its_key(self):
        self.house.serve()
        self.browser = browser(self.profile)
        self.addCleanup(self.browser.quit)
        # Anyone on the host reaches the port; without the key the page is not there.
        self.browser.get(f"http://{self.house.host}/")
        body = self.browser.find_element(By.TAG_NAME, "body").text
        self.assertIn("cp290 page", body)
        self.assertEqual(self.browser.get_cookies(), [])
        self.assertEqual(self.house.request("GET", "/state")[0].status, 401)
        # With it, the page, at its clean address, and the key nowhere in the history.
        url = self.house.page_url()
        self.browser.get(url)
        self.assertTrue(until(lambda: self.text('#line') == "line ok"), self.text('#line'))
        self.assertEqual(self.browser.current_url, f"http://{self.house.host}/")
        self.assertNotIn("token", self.browser.execute_script("return location.href"))
        self.browser.back()
        self.assertNotIn("token=", self.browser.current_url)

    def test_cp290_page_open_hands_the_browser_a_file_not_the_key(self):
        self.house.serve()
        # xdg-open as the desktop has it, but keeping what it was given.
        bin_folder, record = self.house.work / "bin", self.house.work / "xdg-open.args"
        bin_folder.mkdir()
        opener = bin_folder / "xdg-open"
        opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {record}\n")
        opener.chmod(0o755)
        env = dict(self.house.env, PATH=f"{bin_folder}:{os.environ['PATH']}")
        ran = subprocess.run([str(BUILD / "cp290"), "page", "--open"], env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout.strip(), self.house.page_url())
        given = record.read_text().splitlines()
        self.assertEqual(len(given), 1, given)
        self.assertNotIn(ran.stdout.strip().split("token=")[1], given[0])  # in no command line
        self.assertEqual(os.stat(given[0]).st_mode & 0o777, 0o600)
        # The browser given that file comes to the page, at its clean address.
        self.browser = browser(self.profile)
        self.addCleanup(self.browser.quit)
        self.browser.get(Path(given[0]).as_uri())
        self.assertTrue(until(lambda: self.text('#line') == "line ok"),
                        self.browser.current_url + " " + self.browser.page_source)
        self.assertEqual(self.browser.current_url, f"http://{self.house.host}/")

    def test_refusals_change_nothing(self):
        self.house.serve()
        cookie = self.house.enter()
        answer, page = self.house.request("GET", "/", headers={"Cookie": cookie})
        self.assertEqual(answer.status, 200)
        token = page.decode().split('name="token" content="')[1].split('"')[0]
        form = {"Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"}
        mark = self.house.relay.mark()
        states_before = self.house.cp290("states").stdout

        answer, _ = self.house.request("POST", "/unit", "unit=porch&action=on", form)
        self.assertEqual(answer.status, 403)  # no token
        answer, _ = self.house.request("POST", "/unit", f"token={'0' * 64}&unit=porch&action=on",
                                       form)
        self.assertEqual(answer.status, 403)  # another token
        answer, _ = self.house.request("POST", "/unit", f"token={token}&unit=porch&action=on",
                                       dict(form, Host="house.example:80"))
        self.assertEqual(answer.status, 421)  # a foreign Host (DNS rebinding)
        answer, _ = self.house.request("POST", "/unit", f"token={token}&unit=porch&action=on",
                                       dict(form, Origin="http://evil.example"))
        self.assertEqual(answer.status, 403)  # another site's page
        answer, _ = self.house.request("GET", "/state")
        self.assertEqual(answer.status, 401)  # no session
        self.house.relay.quiet()
        self.assertEqual(self.house.relay.since(mark), b"")
        self.assertEqual(self.house.cp290("states").stdout, states_before)

        # The same request with all it needs goes through: the refusals were for their reasons.
        answer, _ = self.house.request("POST", "/unit", f"token={token}&unit=porch&action=on", form)
        self.assertEqual(answer.status, 202)
        self.assertTrue(until(lambda: "A3 on" in self.house.cp290("states").stdout))


AXE = Path(__file__).resolve().parents[2] / ".deps" / "axe" / "node_modules" / "axe-core" / \
    "axe.min.js"
VIEWS = ("now", "events-section", "week-section", "editor-section", "interface-section",
         "log-section")
SIZES = ((360, 740, True), (1280, 800, False))
EVENTS = (("0", "normal", "Mon-Fri", "07:00", "porch", "on"),
          ("1", "normal", "daily", "23:30", "porch", "off"),
          ("2", "security", "Sat,Sun", "19:00", "fan", "on"),
          ("3", "normal", "Mon,Wed,Fri", "18:15", "hall", "dim", "9"))

# What sticks out sideways: the page itself, any box that scrolls or would scroll sideways, and
# any visible element that reaches past the window's right edge.
OVERFLOW_JS = """
const out = [];
const e = document.documentElement;
if (e.scrollWidth > window.innerWidth) out.push('page ' + e.scrollWidth);
for (const el of document.querySelectorAll('body *')) {
  const style = getComputedStyle(el);
  if (style.display === 'none' || style.visibility === 'hidden' || el.closest('.sr, .skip, dialog:not([open])')) continue;
  const scrolls = ['auto', 'scroll'].includes(style.overflowX) || ['PRE', 'TEXTAREA'].includes(el.tagName);
  if (scrolls && el.scrollWidth > el.clientWidth + 1)
    out.push(el.tagName + '#' + el.id + '.' + el.className + ' scrolls ' + el.scrollWidth + '/' + el.clientWidth);
  const r = el.getBoundingClientRect();
  if (r.width > 0 && r.right > window.innerWidth + 0.5)
    out.push(el.tagName + '#' + el.id + '.' + el.className + ' reaches ' + r.right);
}
return out;
"""

# The layout shifts since the page began (no input came), summed.
SHIFTS_JS = """
const done = arguments[arguments.length - 1];
let sum = 0;
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) if (!entry.hadRecentInput) sum += entry.value;
}).observe({type: 'layout-shift', buffered: true});
setTimeout(() => done(sum), 200);
"""


class PhonePageTest(unittest.TestCase):
    """The page at a phone's size and a desktop's, light and dark: nothing sideways, nothing
    moving once shown, no accessibility fault axe-core finds, no console error, no failing or
    repeated request, and every part usable from the keyboard alone."""

    def setUp(self):
        self.house = House()
        self.addCleanup(self.house.close)
        self.profile = tempfile.mkdtemp(prefix="halvo-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        if not AXE.exists():
            sys.exit(f"page_test: {AXE} is missing (scripts/install-deps.sh installs it)")

    def start(self, width, height, mobile, scheme="light"):
        self.house.serve()
        for event in EVENTS:
            ran = self.house.cp290("event", "set", *event)
            self.assertEqual(ran.returncode, 0, ran.stderr)
        self.browser = browser(self.profile)
        self.addCleanup(self.browser.quit)
        self.load(width, height, mobile, scheme)

    def load(self, width, height, mobile, scheme="light"):
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        self.browser.get(self.house.page_url())  # the address `cp290 page` prints
        self.assertEqual(self.browser.execute_script("return window.innerWidth"), width)
        self.assertTrue(until(lambda: self.browser.find_element(By.ID, "line").text == "line ok"))

    def active(self):
        return self.browser.execute_script(
            "const a = document.activeElement; return a ? [a.tagName, a.id, a.className, "
            "a.getAttribute('aria-label') || a.textContent.trim()] : null")

    def console_errors(self):
        return [e for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]

    def test_every_view_fits_holds_still_and_passes_axe_in_both_schemes(self):
        self.start(*SIZES[0])
        axe = AXE.read_text()
        for width, height, mobile in SIZES:
            for scheme in ("light", "dark"):
                where = f"{width} px, {scheme}"
                self.load(width, height, mobile, scheme)
                # The stream's first state comes after the page's own: nothing moves for it.
                until(lambda: self.house.relay.quiet() or True, 1.0)
                time.sleep(1.0)
                shifts = self.browser.execute_async_script(SHIFTS_JS)
                self.assertLess(shifts, 0.05, where)
                if width == 360:
                    # The first screen: every unit's state and switch, and what comes next today.
                    bottoms = self.browser.execute_script(
                        "return [...document.querySelectorAll('#units .unit .buttons, #units .state, #next')]"
                        ".map(e => e.getBoundingClientRect().bottom)")
                    self.assertEqual(len(bottoms), 3 * 2 + 1)
                    for bottom in bottoms:
                        self.assertLessEqual(bottom, height, where)
                for view in VIEWS:
                    self.browser.execute_script(f"location.hash = '#{view}'")
                    self.assertEqual(self.browser.execute_script(OVERFLOW_JS), [],
                                     f"{where}, #{view}")
                self.browser.execute_script(axe)
                violations = self.browser.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    "axe.run(document, {resultTypes: ['violations']}).then(r => done("
                    "r.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' ')).join(', '))))")
                self.assertEqual(violations, [], where)
                # Each resource once, none failing; the week's picture only where it is shown.
                names = self.browser.execute_script(
                    "return performance.getEntriesByType('resource').map(e => e.name)"
                    ".filter(n => !n.endsWith('/events'))")
                self.assertEqual(len(names), len(set(names)), f"{where}: {names}")
                self.assertEqual(any("/week.svg" in n for n in names), width >= 720, where)
                self.assertEqual(self.console_errors(), [], where)

    def test_a_phone_reloading_quickly_gets_the_page_every_time(self):
        # Each load opens the page's event stream; a closed page's stream must not go on
        # counting against the address's connections until the next keep-alive.
        self.start(360, 740, True)
        for n in range(12):
            self.browser.refresh()
            self.assertTrue(
                until(lambda: self.browser.find_element(By.ID, "line").text == "line ok"),
                f"reload {n + 1}: {self.browser.title!r}")
        self.assertEqual(self.console_errors(), [])

    def test_the_login_page_fits_and_passes_axe_in_both_schemes(self):
        self.house = House(CONFIG + "http_password = kitchen lamp 42\n")
        self.addCleanup(self.house.close)
        self.house.serve()
        self.browser = browser(self.profile)
        self.addCleanup(self.browser.quit)
        for scheme in ("light", "dark"):
            self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 360, "height": 740, "deviceScaleFactor": 1, "mobile": True})
            self.browser.get(f"http://{self.house.host}/")
            self.assertTrue(self.browser.find_elements(By.NAME, "password"))
            self.assertEqual(self.browser.execute_script(OVERFLOW_JS), [], scheme)
            self.browser.execute_script(AXE.read_text())
            self.assertEqual(self.browser.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "axe.run(document, {resultTypes: ['violations']}).then(r => done("
                "r.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' ')).join(', '))))"),
                [], scheme)
            self.assertEqual(self.console_errors(), [], scheme)

    def test_the_keyboard_alone_reaches_switches_and_clears_with_names_and_a_question(self):
        cleared = self.house.sent_by("event", "clear", "1")
        dimmed = self.house.sent_by("dim", "porch", "3")
        self.start(*SIZES[0])
        names = self.browser.execute_script(
            "return [...document.querySelectorAll('#units button, #events button')]"
            ".map(b => b.getAttribute('aria-label') || b.textContent)")
        self.assertEqual(names, ["porch On", "porch Off", "fan On", "fan Off", "hall On",
                                 "hall Off", "Clear event 0", "Clear event 1", "Clear event 2",
                                 "Clear event 3"])
        keys = ActionChains(self.browser)
        # Tab by Tab from the top to the list of events; every stop shows its focus.
        stops = []
        while len(stops) < 40:
            keys.send_keys(Keys.TAB).perform()
            stops.append(self.active())
            outline = self.browser.execute_script(
                "const s = getComputedStyle(document.activeElement); return s.outlineStyle + ' ' + s.outlineWidth")
            self.assertNotEqual(outline.split()[0], "none", stops[-1])
            if stops[-1][2] == "clear":
                break
        self.assertEqual(stops[-1][3], "Clear event 0", stops)
        slider_at = [i for i, s in enumerate(stops) if s[2] == "level"]
        self.assertEqual(len(slider_at), 1, stops)  # the lamp's, on the way
        # The list is one stop: the arrows move in it, Tab leaves it, and back is where it was.
        keys.send_keys(Keys.ARROW_DOWN).perform()
        self.assertEqual(self.active()[3], "Clear event 1")
        keys.send_keys(Keys.TAB).perform()
        self.assertNotIn("clear", self.active()[2])
        keys.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        self.assertEqual(self.active()[3], "Clear event 1")
        # Clear asks first, naming the slot; Escape keeps it.
        mark = self.house.relay.mark()
        keys.send_keys(Keys.ENTER).perform()
        self.assertTrue(until(lambda: self.browser.execute_script(
            "return document.getElementById('confirm').open")))
        self.assertEqual(self.browser.find_element(By.ID, "confirm-text").text,
                         "Clear event 1 (23:30 porch off)?")
        self.assertEqual(self.active()[3], "Keep it")
        keys.send_keys(Keys.ESCAPE).perform()
        self.assertFalse(self.browser.execute_script("return document.getElementById('confirm').open"))
        self.assertEqual(self.active()[3], "Clear event 1")
        self.house.relay.quiet()
        self.assertEqual(self.house.relay.since(mark), b"")
        keys.send_keys(Keys.ENTER).perform()
        keys.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        self.assertEqual(self.active()[3], "Clear event 1")  # the dialog's own button
        keys.send_keys(Keys.ENTER).perform()
        self.assertTrue(until(lambda: not self.browser.find_elements(
            By.CSS_SELECTOR, '#events li[data-slot="1"]')))
        self.house.relay.quiet()
        self.assertEqual(self.house.relay.since(mark), cleared)
        # The lamp's slider, from the keyboard: it says the level is not known, and three
        # presses send one command once they stop.
        self.assertEqual(self.text('[data-name="porch"] .slider-text'), "Brightness: level not known")
        self.load(*SIZES[0])  # Tab from the top again
        for _ in range(slider_at[0] + 1):
            keys.send_keys(Keys.TAB).perform()
        self.assertEqual(self.active()[2], "level")
        mark = self.house.relay.mark()
        keys.send_keys(Keys.ARROW_LEFT, Keys.ARROW_LEFT, Keys.ARROW_LEFT).perform()
        self.assertEqual(self.text('[data-name="porch"] .slider-text'), "Brightness 12 of 15")
        self.assertTrue(until(lambda: self.text('[data-name="porch"] .state') == "DIM 3"))
        self.house.relay.quiet()
        self.assertEqual(self.house.relay.since(mark), dimmed)
        # Today's strip says it, for a reader too.
        self.assertRegex(self.browser.execute_script(
            "return document.querySelector('[data-name=\"porch\"] .strip-text').textContent"),
            r"^Today: \d\d:\d\d dim 3 \(page\)$")
        # Away and back: the page comes from the back/forward cache, its stream open again.
        self.browser.execute_script("window.kept = true")
        self.browser.get(f"http://{self.house.host}/favicon.ico")
        self.browser.back()
        self.assertTrue(until(lambda: self.browser.execute_script("return window.kept === true")))
        self.house.press("B2 on")
        self.assertTrue(until(lambda: self.text('[data-name="fan"] .state') == "ON", 5.0))

    def text(self, selector):
        found = self.browser.find_elements(By.CSS_SELECTOR, selector)
        return found[0].text if found else None


class EditorTest(unittest.TestCase):
    """The kept schedule edited on the page: errors as `cp290 schedule check` gives them while
    typing, what saving changes, the save over the version it opened (the file's mode kept),
    applied by the daemon as any change of the file, and a save refused over another's edit."""

    def open_editor(self, house):
        """A browser of its own on the page, at the editor: the page and the editor's text."""
        profile = tempfile.mkdtemp(prefix="halvo-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        page = browser(profile)
        self.addCleanup(page.quit)
        page.get(house.page_url())  # in, and on to the page
        until(lambda: page.current_url == f"http://{house.host}/")
        page.execute_script("location.hash = '#editor-section'")
        return page, page.find_element(By.ID, "editor-text")

    def test_the_schedule_is_checked_as_typed_saved_over_its_version_and_applied(self):
        house = House(CONFIG + "schedule = week.schedule\n")
        self.addCleanup(house.close)
        schedule = house.work / "config" / "halvo" / "week.schedule"
        schedule.write_text("0 normal Mon-Fri 07:00 porch on\n")
        schedule.chmod(0o640)
        house.serve()
        self.assertTrue(until(lambda: b"applied" in house.log_text()), house.log_text())
        page, text = self.open_editor(house)
        self.assertTrue(until(lambda: text.get_attribute("value") == schedule.read_text()))

        def texts(selector):  # at once: the lists are drawn anew as answers come
            return page.execute_script(
                "return [...document.querySelectorAll(arguments[0])].map(e => e.innerText)", selector)

        def errors():
            return texts("#editor-errors li")

        # A typo is marked at its line and column with the command's own message.
        text.send_keys(Keys.END, "5 normal daily 22:00 garage off")
        typo = house.work / "typo.schedule"
        typo.write_text("0 normal Mon-Fri 07:00 porch on\n5 normal daily 22:00 garage off")
        checked = house.cp290("schedule", "check", str(typo))
        self.assertEqual(checked.returncode, 2)
        said = checked.stderr.splitlines()[0]  # FILE:LINE:COLUMN: message
        line, column, message = said[len(str(typo)) + 1:].split(":", 2)
        self.assertTrue(until(lambda: errors() == [
            f"Line {line}, column {column} {message.strip()}"]), (errors(), said))
        self.assertEqual(text.get_attribute("aria-invalid"), "true")
        # Marked in the text itself, from its column on.
        self.assertEqual(texts("#editor-marks mark.error"), ["garage off"])
        self.assertEqual(texts("#editor-changes li"), ["Not known while the text has errors."])
        self.assertFalse(page.find_element(By.ID, "editor-save").is_enabled())
        # Put right: the change it makes, its time on the wire, the week as it will run.
        for _ in range(len("garage off")):
            text.send_keys(Keys.BACKSPACE)
        text.send_keys("fan off")
        self.assertTrue(until(lambda: errors() == ["None."]), errors())
        self.assertEqual(texts("#editor-changes li"), ["Slot 5: add\nto normal daily 22:00 B2 off"])
        self.assertRegex(page.find_element(By.ID, "editor-wire").text, r"^About \d+ s on the line")
        self.assertTrue(page.find_elements(By.CSS_SELECTOR, '#editor-week svg g[data-slot="5"]'))
        page.find_element(By.ID, "editor-save").click()
        self.assertTrue(until(lambda: "Saved" in page.find_element(By.ID, "editor-result").text))
        self.assertEqual(schedule.read_text(),
                         "0 normal Mon-Fri 07:00 porch on\n5 normal daily 22:00 fan off")
        self.assertEqual(schedule.stat().st_mode & 0o777, 0o640)
        # The daemon applies it as any change of the file: slot 5 is on the interface.
        self.assertTrue(until(lambda: "10:00p" in house.cp290("events").stdout, 30),
                        house.log_text())
        self.assertTrue(until(lambda: page.find_elements(By.CSS_SELECTOR,
                                                         '#events li[data-slot="5"]')))
        # Another's edit since: refused, theirs shown beside mine, the file left as they made it.
        schedule.write_text("# theirs\n")
        text.send_keys(Keys.END, "\n")
        page.find_element(By.ID, "editor-save").click()
        self.assertTrue(until(lambda: page.find_element(By.ID, "editor-theirs").text == "# theirs"))
        self.assertIn("Not saved", page.find_element(By.ID, "editor-result").text)
        self.assertEqual(schedule.read_text(), "# theirs\n")


    def test_an_event_moved_on_the_week_changes_the_text_by_keys_and_by_dragging(self):
        house = House(CONFIG + "schedule = week.schedule\nlocation = 52.37, 4.89\n")
        self.addCleanup(house.close)
        schedule = house.work / "config" / "halvo" / "week.schedule"
        schedule.write_text("0 normal Mon-Fri 07:00 porch on\n3 normal daily sunset+0:30 fan on\n")
        house.serve()
        page, text = self.open_editor(house)

        def lines():
            return text.get_attribute("value").split("\n")

        def shown(slot, minutes):  # the picture was drawn again for the edited text
            return until(lambda: page.execute_script(
                "return [...document.querySelectorAll('#editor-week g.event')]"
                ".some(g => g.dataset.slot === arguments[0] && g.dataset.minutes === arguments[1])",
                str(slot), str(minutes)))

        self.assertTrue(shown(0, 7 * 60))
        week = page.find_element(By.ID, "editor-week")
        week.click()
        keys = ActionChains(page)
        keys.send_keys(Keys.ARROW_DOWN).perform()  # slot 0 is chosen first
        self.assertEqual(lines()[0], "0 normal Mon-Fri 07:05 porch on")
        self.assertTrue(shown(0, 7 * 60 + 5))
        keys.key_down(Keys.SHIFT).send_keys(Keys.ARROW_DOWN).key_up(Keys.SHIFT).perform()
        self.assertEqual(lines()[0], "0 normal Mon-Fri 08:05 porch on")
        self.assertTrue(shown(0, 8 * 60 + 5))
        keys.send_keys(Keys.PAGE_DOWN).perform()
        self.assertEqual(lines()[0], "0 normal Tue-Sat 08:05 porch on")
        self.assertEqual(page.find_element(By.ID, "editor-moved").text, "Slot 0 now Tue-Sat.")
        self.assertTrue(until(lambda: page.execute_script(
            "return [...document.querySelectorAll('#editor-week g.event[data-slot=\"0\"]')]"
            ".map(g => g.dataset.day).join()") == "TUE,WED,THU,FRI,SAT"))
        # A sun time moves by its offset.
        keys.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_UP).perform()
        self.assertEqual(lines()[1], "3 normal daily sunset+0:25 fan on")
        # Dragged an hour down, by the picture's own scale.
        self.assertTrue(shown(0, 8 * 60 + 5))
        page.execute_script("document.getElementById('editor-week').scrollIntoView({block: 'center'})")
        # The mark of slot 0's first day, from the week's centre (where selenium's offsets start),
        # and an hour by the picture's own scale.
        dx, dy, hour = page.execute_script(
            "const week = document.getElementById('editor-week').getBoundingClientRect();"
            "const svg = document.querySelector('#editor-week svg');"
            "const shape = document.querySelector('#editor-week g.event[data-slot=\"0\"] circle, "
            "#editor-week g.event[data-slot=\"0\"] rect').getBoundingClientRect();"
            "return [shape.x + shape.width / 2 - (week.x + week.width / 2),"
            " shape.y + shape.height / 2 - (week.y + week.height / 2),"
            " svg.getBoundingClientRect().height / svg.viewBox.baseVal.height * 32]")
        ActionChains(page).move_to_element_with_offset(week, round(dx), round(dy)).click_and_hold() \
            .move_by_offset(0, round(hour)).release().perform()
        self.assertTrue(until(lambda: lines()[0] == "0 normal Tue-Sat 09:05 porch on"), lines())
        self.assertEqual(schedule.read_text(),
                         "0 normal Mon-Fri 07:00 porch on\n3 normal daily sunset+0:30 fan on\n")


class PasswordTest(unittest.TestCase):
    def test_the_login_form_logs_in_in_the_browser(self):
        house = House(CONFIG + "http_password = kitchen lamp 42\n")
        self.addCleanup(house.close)
        house.serve()
        profile = tempfile.mkdtemp(prefix="halvo-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        page = browser(profile)
        self.addCleanup(page.quit)
        page.get(f"http://{house.host}/")
        field = page.find_element(By.NAME, "password")
        field.send_keys("kitchen lamp 42")
        field.submit()
        # Logged in: the page, its line up, and the way out shown.
        self.assertTrue(until(lambda: page.find_elements(By.CSS_SELECTOR, "#line")
                              and page.find_element(By.CSS_SELECTOR, "#line").text == "line ok"),
                        page.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(page.current_url, f"http://{house.host}/")
        self.assertTrue(page.find_element(By.ID, "logout").is_displayed())
        names = {c["name"] for c in page.get_cookies()}
        self.assertIn("halvo_session", names)

    def test_a_wrong_password_is_refused_and_slowed(self):
        house = House(CONFIG + "http_password = kitchen lamp 42\n")
        self.addCleanup(house.close)
        house.serve()
        answer, page = house.request("GET", "/")
        self.assertEqual(answer.status, 200)
        self.assertIn(b'name="password"', page)
        self.assertNotIn("halvo_session", answer.getheader("Set-Cookie"))
        answer, _ = house.login("kitchen")
        self.assertEqual(answer.status, 403)
        self.assertNotIn("halvo_session", answer.getheader("Set-Cookie") or "")
        # At once again, even with the right one: the next try waits.
        answer, _ = house.login("kitchen+lamp+42")
        self.assertEqual(answer.status, 429)
        self.assertNotIn("halvo_session", answer.getheader("Set-Cookie") or "")
        retry = int(answer.getheader("Retry-After") or 1)
        answer, _ = house.request("GET", "/state")
        self.assertEqual(answer.status, 401)
        self.assertTrue(until(lambda: house.login("kitchen+lamp+42")[0].status == 303,
                              retry + 5, 0.25))

    def test_under_tls_only_1_2_and_1_3_and_the_cookie_is_secure_and_host_only(self):
        house = House()
        self.addCleanup(house.close)
        cert, key = house.work / "page.pem", house.work / "page.key"
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                               "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj",
                               "/CN=127.0.0.1"], capture_output=True, timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr)
        key.chmod(0o600)
        conf = house.work / "config" / "halvo" / "cp290.conf"
        conf.write_text(CONFIG + f"http_password = pw\nhttp_cert = {cert}\nhttp_key = {key}\n")
        house.serve()

        def connection(version):
            context = ssl.create_default_context(cafile=str(cert))
            context.check_hostname = False  # the certificate names 127.0.0.1, not by a DNS name
            if version is not None:
                context.set_ciphers("DEFAULT:@SECLEVEL=0")  # so that the client offers it at all
                context.minimum_version = context.maximum_version = version
            return http.client.HTTPSConnection("127.0.0.1", house.port, timeout=10,
                                               context=context)

        def request(method, path, body=None, headers=None, version=None):
            c = connection(version)
            c.request(method, path, body=body, headers=dict({"Host": house.host}, **(headers or {})))
            answer = c.getresponse()
            data = answer.read()
            c.close()
            return answer, data

        for old in (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1):
            with self.assertRaises((ssl.SSLError, ConnectionError), msg=str(old)):
                request("GET", "/", version=old)
        for good in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            self.assertEqual(request("GET", "/", version=good)[0].status, 200, str(good))

        answer, page = request("GET", "/")
        csrf = page.decode().split('name="csrf" value="')[1].split('"')[0]
        form_cookie = answer.getheader("Set-Cookie")
        self.assertTrue(form_cookie.startswith("__Host-halvo_login="), form_cookie)
        answer, _ = request("POST", "/login", f"csrf={csrf}&password=pw", {
            "Origin": f"https://{house.host}", "Content-Type": "application/x-www-form-urlencoded",
            "Cookie": form_cookie.split(";")[0]})
        self.assertEqual(answer.status, 303)
        session = [c for c in answer.headers.get_all("Set-Cookie")
                   if c.startswith("__Host-halvo_session=")]
        self.assertEqual(len(session), 1, answer.headers.get_all("Set-Cookie"))
        self.assertTrue(session[0].endswith("; Path=/; HttpOnly; SameSite=Strict; Secure"),
                        session[0])
        self.assertNotIn("Domain", session[0])
        # Plain HTTP on the TLS port gets no page.
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            house.request("GET", "/")

    def test_a_key_others_can_read_is_refused(self):
        house = House()
        self.addCleanup(house.close)
        cert, key = house.work / "page.pem", house.work / "page.key"
        cert.write_text("certificate\n")
        key.write_text("key\n")
        key.chmod(0o644)
        conf = house.work / "config" / "halvo" / "cp290.conf"
        conf.write_text(CONFIG + f"http_password = pw\nhttp_cert = {cert}\nhttp_key = {key}\n")
        ran = subprocess.run(
            [str(BUILD / "cp290"), "--device", house.line, "serve", "--http", house.host],
            env=house.env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(ran.returncode, 2, ran.stderr)
        self.assertIn(f"{key} holds a private key but its group and others can read it", ran.stderr)

    def test_a_slow_or_oversized_client_stalls_nothing(self):
        house = House()
        self.addCleanup(house.close)
        house.serve()
        # Half a request, never finished: the page and the socket still answer at once.
        slow = socket.create_connection(("127.0.0.1", house.port))
        self.addCleanup(slow.close)
        slow.sendall(f"GET / HTTP/1.1\r\nHost: {house.host}\r\nX-Slow: ".encode())
        started = time.monotonic()
        self.assertEqual(house.request("GET", "/")[0].status, 401)  # answered, and asks the key
        self.assertEqual(house.cp290("states").returncode, 0)
        self.assertLess(time.monotonic() - started, 5.0)
        # Too large: headers beyond 16 KiB, a body beyond 16 KiB; neither reaches the handler.
        with socket.create_connection(("127.0.0.1", house.port)) as big:
            big.sendall(f"GET / HTTP/1.1\r\nHost: {house.host}\r\nX-Big: {'x' * 20000}\r\n\r\n"
                        .encode())
            big.settimeout(10)
            self.assertRegex(big.recv(4096), rb"^HTTP/1\.1 4(13|31) ")
        answer, _ = house.request("POST", "/unit", "token=" + "x" * 20000,
                                  {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(answer.status, 413)

    def test_an_address_beyond_loopback_needs_a_password_and_tls(self):
        for config, why in ((CONFIG, "needs http_password and TLS"),
                            (CONFIG + "http_password = x\n", "needs http_password and TLS")):
            house = House(config)
            self.addCleanup(house.close)
            ran = subprocess.run(
                [str(BUILD / "cp290"), "--device", house.line, "serve", "--http", "192.0.2.1:8290"],
                env=house.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                timeout=60)
            self.assertEqual(ran.returncode, 2, ran.stderr)
            self.assertIn(why, ran.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
