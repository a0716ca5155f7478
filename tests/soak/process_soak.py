#!/usr/bin/python3
"""The process-level soak: the installed programs as a user runs them, with real faults.

cp290-sim on a pseudo-terminal (600 baud, its memory in a state file, its control FIFO), a
mosquitto of its own on a free loopback port, and `cp290 serve --mqtt` keeping the interface's
clock and a schedule file, each in scratch folders of their own (XDG_RUNTIME_DIR, XDG_STATE_HOME,
XDG_CONFIG_HOME under one temporary folder). Faults drawn from a seed, one at a time, each held
for its length and then given its time to heal: the simulator killed and started again,
mosquitto restarted, the daemon killed with SIGKILL and started again, the schedule file edited
well and badly, and through the simulator's FIFO the interface's clock moved, noise on the line
(a command sent into it) and a power cut that loses its memory. Between faults, commands from
`cp290` and from MQTT.

Time is compressed with libfaketime: every program here runs under one `faketime -f "@START
xRATE"` with FAKETIME_DONT_RESET=1, so the simulator, the daemon, mosquitto, the clients and this
script read one clock that starts at START and runs RATE times as fast as the wall's (its
monotonic clock too, and every sleep and poll timeout shrinks by RATE). The line's 600 baud are
the simulator's own pacing, so it runs RATE times as fast in wall time as well.

Each simulated minute, at its middle, from the interface's own memory (the simulator's state
file, read by `cp290-soak --check-memory`, which holds it to the soak's own resolution of the
schedule in force (expected.h: its own parser and sunrise equation), not to `cp290 schedule
check`'s, which is the code under test's own): the table equals the schedule resolved for the
day, the interface's clock is within a minute of local time, its memory is not lost, the
bridge's retained states match the modules of the aliased units, the bridge says online, and
every program runs. Outside a fault and its heal a failed check is a divergence; a fault not
healed within its bound is one. Each command is answered once (one exit code; an MQTT set has
none) and runs once on the power line (the simulator's log).

The last line: "2.0 h at x24 (5.1 min of wall time), N faults, M divergences, heal max Xs";
exit 0 only without a divergence. Every process started is ended on the way out, on a failure
and on Ctrl-C too.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HEAL_MS = 3 * 60 * 1000
# A power cut's lost memory, or the interface's clock moved behind the daemon's back, is found at
# the keeper's hourly check at the latest; the set, the restore and the apply follow.
HEAL_HOURLY_MS = 63 * 60 * 1000
HOURLY_KINDS = ("power", "clock")
KINDS = ("simkill", "mosquitto", "daemonkill", "edit", "editerror", "clock", "noise", "power")

ALIASES = {  # the aliases in Home Assistant: units of the schedule's and the commands'
    "porch": ("A1", "lamp"),
    "hall": ("A2", "lamp"),
    "garden": ("B4", "appliance"),
    "fan": ("P2", "appliance"),
}
CLI_UNIT = "P1"  # commands from cp290
MQTT_ALIAS = "fan"  # commands from MQTT
NOISE_UNIT = "P3"  # the command sent into the noise


def fail(message):
    print("process-soak: " + message, file=sys.stderr)
    sys.exit(2)


def options(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default="build", help="the build folder (cp290, cp290-sim, cp290-soak)")
    p.add_argument("--hours", type=float, default=2.0, help="simulated hours to run (default 2)")
    p.add_argument("--rate", type=int, default=24, help="simulated seconds per wall second (24)")
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--zone", default="Europe/Berlin")
    p.add_argument("--location", default="52.52,13.40", help="LAT,LON")
    p.add_argument("--start", default="2027-03-20 22:50:00",
                   help="the local time the run starts at (default: before a midnight)")
    p.add_argument("--schedule", default=os.path.join(os.path.dirname(__file__), "schedules",
                                                      "berlin.txt"))
    p.add_argument("--keep", action="store_true", help="keep the scratch folder (its logs)")
    p.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    o = p.parse_args(argv)
    if not 1 <= o.rate <= 120:
        fail("--rate takes 1 to 120")
    if not 0.05 <= o.hours <= 48:
        fail("--hours takes 0.05 to 48")
    if not re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", o.start):
        fail("--start " + o.start + ": not YYYY-MM-DD HH:MM:SS")
    if not re.fullmatch(r"-?\d+(\.\d+)?,-?\d+(\.\d+)?", o.location):
        fail("--location " + o.location + ": not LAT,LON")
    return o


# --- the outside: one faketime around everything --------------------------------------------


def outer(o, argv):
    for tool in ("faketime", "mosquitto"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            fail(tool + " is missing: scripts/install-deps.sh --soak")
    try:
        import paho.mqtt.client  # noqa: F401 (the inside's, checked before anything starts)
    except ImportError:
        fail("python3-paho-mqtt is missing: scripts/install-deps.sh --soak")
    env = dict(os.environ, FAKETIME_DONT_RESET="1", TZ=o.zone)
    env.pop("LD_PRELOAD", None)
    started = time.monotonic()
    child = subprocess.Popen(
        ["faketime", "-f", "@%s x%d" % (o.start, o.rate), sys.executable,
         os.path.abspath(__file__), "--inner"] + argv, env=env, stdout=subprocess.PIPE, text=True)
    # Ctrl-C reaches the inside too (one process group): it cleans up, and this waits for it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda *_: child.send_signal(signal.SIGTERM))
    summary = None
    for line in child.stdout:
        if line.startswith("SUMMARY "):
            summary = json.loads(line[8:])
        else:
            sys.stdout.write(line)
            sys.stdout.flush()
    code = child.wait()
    wall = (time.monotonic() - started) / 60
    if summary is None:
        print("process-soak: ended without a summary (exit %d)" % code)
        return code or 1
    print("%g h at x%d (%.1f min of wall time), %d faults, %d divergences, heal max %ds" %
          (summary["hours"], o.rate, wall, summary["faults"], summary["divergences"],
           summary["heal_max_s"]))
    return code


# --- the inside, on the faked clock -----------------------------------------------------------


class Ended(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def edited(text):
    """A valid change: the first line with a fixed time alone moved 17 minutes on."""
    rows = text.split("\n")
    for i, row in enumerate(rows):
        if row.lstrip().startswith("#") or "random" in row:
            continue
        m = re.search(r"\b(\d\d):(\d\d)\b", row)
        if m:
            minutes = (int(m.group(1)) * 60 + int(m.group(2)) + 17) % 1440
            rows[i] = row[:m.start()] + "%02d:%02d" % (minutes // 60, minutes % 60) + row[m.end():]
            return "\n".join(rows)
    return text + "normal daily 12:34 O9 on\n"


class Soak:
    def __init__(self, o):
        self.o = o
        self.random = random.Random(o.seed)
        self.build = os.path.abspath(o.build)
        self.root = tempfile.mkdtemp(prefix="halvo-process-soak-")
        self.procs = {}  # name -> Popen
        self.logs = {}
        self.divergences = []
        self.faults = []  # {kind, detail, from, to, heal_s}
        self.pending = []  # faults ended, not yet seen healed: (fault, since_ms)
        self.active = None  # the fault whose window is open
        self.stale = set()  # units whose state the daemon could not know
        self.commands = self.commands_ok = 0
        self.heal_max_ms = 0
        self.mqtt_states = {}
        self.mqtt_lock = threading.Lock()
        self.start_ms = self.now_ms()
        self.end_ms = self.start_ms + int(o.hours * 3600 * 1000)
        with open(o.schedule) as f:
            self.schedule_text = f.read()
        self.in_force = self.schedule_text
        for d in ("run", "state", "config/halvo", "work"):
            os.makedirs(os.path.join(self.root, d), mode=0o700, exist_ok=True)
        self.link = os.path.join(self.root, "cp290")
        self.sim_state = os.path.join(self.root, "sim.state")
        self.fifo = os.path.join(self.root, "sim.fifo")
        self.schedule = os.path.join(self.root, "config/halvo/week.schedule")
        self.in_force_file = os.path.join(self.root, "in-force.schedule")
        self.socket = os.path.join(self.root, "run/halvo/cp290.sock")
        self.port = free_port()
        self.env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
                        XDG_STATE_HOME=os.path.join(self.root, "state"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        HALVO_LOCK_DIR=os.path.join(self.root, "run"))
        self.env.pop("CP290_DEVICE", None)

    # -- time and words --

    @staticmethod
    def now_ms():
        return int(time.time() * 1000)

    def stamp(self):
        return time.strftime("%Y-%m-%dT%H:%M:%S%z")

    def say(self, what):
        print("  %s %s" % (self.stamp(), what), flush=True)

    def diverge(self, what):
        self.divergences.append((self.stamp(), what))
        if len(self.divergences) <= 20:
            self.say("DIVERGENCE " + what)

    def sleep_until(self, at_ms):
        while True:
            left = at_ms - self.now_ms()
            if left <= 0:
                return
            time.sleep(min(left, 5000) / 1000)

    # -- the programs --

    def write(self, path, text):
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, path)  # as an editor that saves by renaming

    def spawn(self, name, argv):
        log = open(os.path.join(self.root, name + ".log"), "a")
        self.procs[name] = subprocess.Popen(argv, env=self.env, cwd=os.path.join(self.root, "work"),
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        log.close()

    def end(self, name, sig=signal.SIGTERM):
        p = self.procs.pop(name, None)
        if p is None or p.poll() is not None:
            return
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            return
        try:
            p.wait(timeout=120)  # simulated seconds: 5 of the wall's at x24
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()

    def end_all(self):
        for name in list(self.procs):
            self.end(name)

    def log_text(self, name):
        try:
            with open(os.path.join(self.root, name + ".log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for(self, what, ready, within_ms=120_000):
        until = self.now_ms() + within_ms
        while not ready():
            if self.now_ms() > until:
                raise Ended("%s did not come up within %d s" % (what, within_ms // 1000))
            time.sleep(0.2)

    def start_mosquitto(self):
        conf = os.path.join(self.root, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % self.port)
        self.spawn("mosquitto", ["/usr/sbin/mosquitto", "-c", conf])

        def up():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        self.wait_for("mosquitto", up)

    def start_sim(self):
        before = self.log_text("sim").count("/dev/pts/")
        self.spawn("sim", [os.path.join(self.build, "cp290-sim"), "--link", self.link, "--state",
                           self.sim_state, "--control", self.fifo, "--self-test", "1"])
        self.wait_for("cp290-sim", lambda: os.path.exists(self.link) and os.path.exists(self.fifo)
                      and self.log_text("sim").count("/dev/pts/") > before)

    def start_daemon(self):
        before = self.log_text("daemon").count("line open")
        self.spawn("daemon", [os.path.join(self.build, "cp290"), "serve", "--mqtt",
                              "mqtt://127.0.0.1:%d" % self.port])
        self.wait_for("cp290 serve", lambda: os.path.exists(self.socket) and
                      self.log_text("daemon").count("line open") > before)

    def control(self, line):
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)
        self.say("sim control: " + line)

    # -- MQTT: the bridge's retained states as a client sees them --

    def watch_mqtt(self):
        import paho.mqtt.client as mqtt

        client = mqtt.Client(client_id="process-soak-watch", clean_session=True)

        def connected(c, _userdata, _flags, rc):
            if rc == 0:
                with self.mqtt_lock:
                    self.mqtt_states.clear()  # a broker restarted keeps nothing
                c.subscribe("halvo/#")

        def message(_c, _userdata, msg):
            with self.mqtt_lock:
                self.mqtt_states[msg.topic] = msg.payload.decode(errors="replace")

        client.on_connect = connected
        client.on_message = message
        client.reconnect_delay_set(1, 4)
        client.connect_async("127.0.0.1", self.port, keepalive=60)
        client.loop_start()
        self.mqtt = client

    def mqtt_state(self, alias):
        with self.mqtt_lock:
            payload = self.mqtt_states.get("halvo/%s/state" % alias)
        if payload is None:
            return None
        if payload.startswith("{"):
            payload = json.loads(payload).get("state", "")
        return payload == "ON"

    # -- commands --

    def ran(self, unit):
        """How often the simulator's log shows a power-line action for `unit`."""
        return len(re.findall(r"^\S+ \S+ %s (ON|OFF|DIM)" % unit, self.log_text("sim"), re.M))

    def cli(self, args, unit=None, may_fail=False):
        before = self.ran(unit) if unit else 0
        self.commands += 1
        r = subprocess.run([os.path.join(self.build, "cp290")] + args, env=self.env,
                           cwd=os.path.join(self.root, "work"), capture_output=True, text=True,
                           timeout=600)
        ok = r.returncode == 0
        self.commands_ok += ok
        self.say("cp290 %s: exit %d %s" % (" ".join(args), r.returncode, r.stderr.strip()[:120]))
        if unit:
            time.sleep(5)  # its report, and the simulator's log line
            n = self.ran(unit) - before
            if n > 1 or (ok and n != 1):
                self.diverge("cp290 %s answered %d and ran %d times" % (" ".join(args),
                                                                       r.returncode, n))
            if not ok and n == 1:
                self.stale.add(unit)  # its outcome lost to the fault: the daemon cannot know
            elif ok:
                self.stale.discard(unit)
        if not ok and not may_fail:
            self.diverge("cp290 %s answered %d: %s" % (" ".join(args), r.returncode,
                                                       r.stderr.strip()[:200]))

    def mqtt_set(self, alias, on):
        unit = ALIASES[alias][0]
        before = self.ran(unit)
        self.commands += 1
        self.mqtt.publish("halvo/%s/set" % alias, "ON" if on else "OFF")
        self.say("mqtt halvo/%s/set %s" % (alias, "ON" if on else "OFF"))
        until = self.now_ms() + 60_000
        while self.ran(unit) == before and self.now_ms() < until:
            time.sleep(1)
        time.sleep(5)
        n = self.ran(unit) - before
        if n != 1:
            self.diverge("halvo/%s/set ran %d times" % (alias, n))
        else:
            self.commands_ok += 1
            self.stale.discard(unit)

    # -- the check --

    def check(self):
        """What is wrong now; None in a grace minute (the table and clock not held)."""
        r = subprocess.run([os.path.join(self.build, "tests/soak/cp290-soak"), "--check-memory",
                            self.sim_state, "--schedule", self.in_force_file, "--zone",
                            self.o.zone, "--location", self.o.location],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            return ["the state file does not check: " + r.stderr.strip()], False
        m = json.loads(r.stdout)
        wrong = []
        for name in ("sim", "daemon", "mosquitto"):
            p = self.procs.get(name)
            if p is None or p.poll() is not None:
                wrong.append(name + " is not running")
        if not m["status"]:
            wrong.append("the interface's memory is lost (status 0)")
        if not m["grace"]:
            wrong += m["table"]
            if abs(m["clock_off_s"]) > 60:
                wrong.append("the interface's clock is %d s off local time" % m["clock_off_s"])
        with self.mqtt_lock:
            bridge = self.mqtt_states.get("halvo/bridge/state")
        if bridge != "online":
            wrong.append("halvo/bridge/state is %s" % bridge)
        for alias, (unit, _) in ALIASES.items():
            if unit in self.stale:
                continue
            module = bool(m["modules"].get(unit))
            said = self.mqtt_state(alias)
            if said is None and not module:
                continue
            if said != module:
                wrong.append("halvo/%s/state says %s, the module %s is %s" % (
                    alias, {None: "nothing", True: "ON", False: "OFF"}[said], unit,
                    "on" if module else "off"))
        return wrong, m["grace"]

    def minute(self):
        """One check at the minute's middle; heals and divergences reckoned."""
        now = self.now_ms()
        self.sleep_until(now - now % 60_000 + 30_000 if now % 60_000 < 30_000 else
                         now - now % 60_000 + 90_000)
        wrong, grace = self.check()
        if self.active is not None:
            return
        now = self.now_ms()
        if self.pending:
            if not wrong and not grace:
                for fault, since in self.pending:
                    fault["heal_s"] = max(fault.get("heal_s", 0), (now - since) // 1000)
                    self.heal_max_ms = max(self.heal_max_ms, now - since)
                    self.say("healed after %s in %d s" % (fault["kind"], (now - since) // 1000))
                self.pending = []
                return
            for fault, since in self.pending:
                bound = HEAL_HOURLY_MS if fault["kind"] in HOURLY_KINDS else HEAL_MS
                if not grace and now - since > bound:
                    self.diverge("%s not healed within %d min: %s" % (
                        fault["kind"], bound // 60000, wrong[0] if wrong else "grace"))
                    self.pending = []
                    break
            return
        if wrong:
            self.diverge("; ".join(wrong))

    def settle(self):
        """Checks until every fault ended has healed or failed its bound (a grace minute, the
        only one that holds the bound off, comes at most five in a row)."""
        while self.pending:
            self.minute()

    # -- the faults --

    def fault(self, kind):
        f = {"kind": kind, "detail": "", "from": self.stamp()}
        self.faults.append(f)
        r = self.random
        suspends = kind not in ("edit", "editerror")
        if suspends:
            self.active = f
        self.say("fault starts: " + kind)
        since = None
        if kind == "simkill":
            self.end("sim", signal.SIGKILL)
            f["detail"] = "down %d s" % r.randint(10, 60)
            time.sleep(int(f["detail"].split()[1]))
            self.start_sim()
        elif kind == "mosquitto":
            self.end("mosquitto")
            time.sleep(r.randint(5, 40))
            self.start_mosquitto()
        elif kind == "daemonkill":
            self.end("daemon", signal.SIGKILL)
            time.sleep(r.randint(1, 60))
            self.start_daemon()
        elif kind == "edit":
            # A valid edit, checked through: healed once the edited schedule is in the table.
            self.in_force = edited(self.schedule_text)
            self.write(self.in_force_file, self.in_force)
            self.write(self.schedule, self.in_force)
            since = self.now_ms()
            self.pending.append((f, since))
            self.settle()
            for _ in range(r.randint(2, 6)):
                self.minute()
            self.in_force = self.schedule_text
            self.write(self.in_force_file, self.in_force)
            self.write(self.schedule, self.in_force)
            f["detail"] = "and back"
        elif kind == "editerror":
            # An edit with an error: refused, the schedule in force stays; checked through.
            self.write(self.schedule, self.schedule_text + "normal Mon-Fri 25:99 A1 on\n")
            for _ in range(r.randint(2, 6)):
                self.minute()
            self.write(self.schedule, self.schedule_text)
        elif kind == "clock":
            step = r.choice((-1, 1)) * r.randint(2, 15)
            f["detail"] = "%+dm" % step
            self.control("clock %+dm" % step)
            time.sleep(5)
        elif kind == "noise":
            f["detail"] = "%ds" % r.randint(5, 30)
            self.control("noise " + f["detail"])
            self.cli(["off" if r.randint(0, 1) else "on", NOISE_UNIT], unit=NOISE_UNIT,
                     may_fail=True)
            time.sleep(int(f["detail"][:-1]))
        elif kind == "power":
            f["detail"] = "off %d s" % r.randint(10, 300)
            self.control("power off")
            time.sleep(int(f["detail"].split()[1]))
            self.control("power on")
        f["to"] = self.stamp()
        self.say("fault ends: %s %s" % (kind, f["detail"]))
        self.active = None
        self.pending.append((f, self.now_ms()))
        self.settle()

    def quiet_spell(self):
        """A few minutes without a fault: a command from cp290 and one from MQTT, checked."""
        r = self.random
        self.cli([r.choice(("on", "off")), CLI_UNIT], unit=CLI_UNIT)
        self.minute()
        self.mqtt_set(MQTT_ALIAS, bool(r.randint(0, 1)))
        for _ in range(r.randint(1, 3)):
            self.minute()

    def run(self):
        o = self.o
        lat, lon = o.location.split(",")
        self.write(self.schedule, self.schedule_text)
        self.write(self.in_force_file, self.in_force)
        with open(os.path.join(self.root, "config/halvo/cp290.conf"), "w") as f:
            f.write("device = %s\nlocation = %s, %s\nschedule = week.schedule\n" % (
                self.link, lat, lon))
            for alias, (unit, kind) in ALIASES.items():
                f.write("%s = %s %s\n" % (alias, unit, kind))
        # The interface as found: its clock right, its table empty, its memory kept.
        t = time.localtime()
        with open(self.sim_state, "w") as f:
            f.write("cp290-sim memory 1\nsaved %d\nstatus 1\nbase 60\nclock %s %s\n" % (
                int(time.time()), ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")[t.tm_wday],
                time.strftime("%H:%M:%S", t)))
        self.say("scratch folder %s, mosquitto on 127.0.0.1:%d, the clock at x%d" % (
            self.root, self.port, o.rate))
        self.start_mosquitto()
        self.start_sim()
        self.start_daemon()
        self.watch_mqtt()
        # The start is a disruption of its own: the first apply heals it.
        self.pending.append(({"kind": "start", "detail": ""}, self.now_ms()))
        self.settle()
        kinds = list(KINDS)
        while self.now_ms() < self.end_ms:
            if not kinds:
                kinds = list(KINDS)
            kind = kinds.pop(self.random.randrange(len(kinds)))
            self.fault(kind)
            if self.now_ms() < self.end_ms:
                self.quiet_spell()


def inner(o):
    soak = Soak(o)
    ok = False

    def stop(*_):
        raise Ended("stopped by a signal")

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    try:
        soak.run()
        ok = True
    except Ended as e:
        soak.diverge(str(e))
    finally:
        try:
            soak.mqtt.loop_stop()
        except AttributeError:
            pass
        soak.end_all()
    counts = {}
    for f in soak.faults:
        counts[f["kind"]] = counts.get(f["kind"], 0) + 1
    if soak.divergences:
        print("divergences (first %d):" % min(20, len(soak.divergences)))
        for at, what in soak.divergences[:20]:
            print("  %s %s" % (at, what))
        for name in ("daemon", "sim"):
            print("the %s's last lines:" % name)
            for line in soak.log_text(name).splitlines()[-25:]:
                print("  " + line)
    print("faults: " + " ".join("%s %d" % kv for kv in sorted(counts.items())) +
          "; commands %d/%d ok" % (soak.commands_ok, soak.commands))
    if soak.divergences or o.keep:
        print("the logs are kept in " + soak.root)
    else:
        shutil.rmtree(soak.root, ignore_errors=True)
    print("SUMMARY " + json.dumps({"hours": o.hours, "faults": len(soak.faults),
                                   "divergences": len(soak.divergences),
                                   "heal_max_s": soak.heal_max_ms // 1000}), flush=True)
    return 0 if ok and not soak.divergences else 1


def main():
    argv = sys.argv[1:]
    o = options(argv)
    if o.inner:
        return inner(o)
    return outer(o, [a for a in argv if a != "--inner"])


if __name__ == "__main__":
    sys.exit(main())
