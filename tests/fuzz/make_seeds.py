#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

The keyboard and event-file seeds are written directly. The device seeds are whole sessions:
each base input below is run once through the device target with HALVO_FUZZ_RECORD set, which
writes the input back with every byte the device gave, so a mutation can reach any reply.

    tests/fuzz/make_seeds.py build-fuzz/fuzz_device
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Keyboard: byte 0 the count of operation bytes, then the operations (low 3 bits: 0 GET_INT,
# 1 name, 2 GET_INTEGER, 3 GET_HOUSECODE, 4 WAIT_FOR_RETURN, 5 file name line, 6 skip line,
# 7 base housecode prompt; high 4 bits: the bounds), then the typed lines.
KEYBOARD = {
    "numbers": (bytes([0x02]),
                b"7\n  7\n+7\n07\n7 and more\n1.5\n12\n-1\nword\n99999\n\n1_1\n1E1\n16#B#\n"
                b"2:1010:\n8#777#E1\n-32768\n32767\n32768\n1__1\n1E-1\n17#1#\n16#G#\n16#B\n"),
    "ints": (bytes([0x00]), b"0 -0 +0 00007 1_000 2E4 1e1 7E0 0E99999 3#12#e2 16:ff: 16#7FFF#\n"),
    "housecodes": (bytes([0x03]), b"a\nA\nQ\n1\nAB\nA B\n  p\nx_1\nA_\n_A\nP\n"),
    "mixed": (bytes([0x22, 0x13, 0x14, 0x15, 0x16, 0x17, 0x02, 0x12, 0xC2]),
              b"5\nb c\nxyzzy\nEVENTS.X10 and a very long name that goes on and on past forty\n"
              b"rest\nn\n-1\n\r7\r\n12\n-32768\n"),
    "pauses": (bytes([0x04, 0x24, 0x04, 0x54]), b"\nab\nabc\n3\n\n\n"),
    "end_mark": (bytes([0x02, 0x02, 0x03]), b"4\n 1\x1a2\n"),
    # A based number without its closing delimiter once ate the next typed line.
    "missing_delimiter": (bytes([0x02, 0x00, 0x02]), b"6#4\n5\n16#B\n3\n"),
}

# Event files: 128 slot records of 16-bit elements, low byte first.
def element(v):
    return bytes([v & 0xFF, v >> 8])


VACANT = element(0x00FF)
EVENT = b"".join(element(v) for v in (8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02))
DIM = b"".join(element(v) for v in (9, 0x41, 7, 5, 0x80, 0x01, 0xC0, 0xF5))
EVENT_FILES = {
    "empty": VACANT * 128,
    "one": EVENT + VACANT * 127,
    "full": (EVENT + DIM) * 64,
    "short": VACANT * 127 + b"\xFF",
    "cut_record": VACANT * 127 + EVENT[:10],
    "trailing": EVENT + VACANT * 127 + b"extra bytes",
    "wide_mode": element(0x01FF) + EVENT[2:] + element(0x0100) + EVENT[2:] + VACANT * 126,
    "nothing": b"",
}


def upload(events):
    """The reply to an upload: acknowledge, 128 places, checksum."""
    body = b""
    total = 0
    for n in range(128):
        record = events.get(n)
        if record is None:
            body += b"\xFF"
        else:
            body += bytes(record)
            total += sum(record)
    return b"\xFF" * 6 + b"\x01" + body + bytes([total & 0xFF])


# The exchange: command, housecode, unit, then steps (exchange_fuzz.cpp's header): 0x7F writes
# the command whole, 0x00 + n - 1 feeds n bytes at once, 0xC0 + n - 1 n bytes 20 ms apart, 0x80 + n
# lets n * 250 ms pass.
def ack(status):
    return b"\xFF" * 6 + bytes([status])


def at_once(data):
    out = b""
    for i in range(0, len(data), 64):
        chunk = data[i:i + 64]
        out += bytes([len(chunk) - 1]) + chunk
    return out


def spaced(data):
    out = b""
    for i in range(0, len(data), 64):
        chunk = data[i:i + 64]
        out += bytes([0xC0 + len(chunk) - 1]) + chunk
    return out


STATUS_REPLY = bytes([34, 16, 0x02, 0x60, 148])
A1_ON_REPORT = b"\xFF" * 6 + bytes([0x01, 0x62, 0x00, 0x80, 0x60, 0x42])
EXCHANGES = {
    "status": bytes([0, 0, 0, 0x7F]) + at_once(ack(1) + STATUS_REPLY),
    "status_noise_first": bytes([0, 0, 0, 0x7F]) + spaced(b"\x13\x00\x42" + ack(1) + STATUS_REPLY),
    "status_noise_while_written": bytes([0, 0, 0, 0x4A]) + at_once(b"\xFF\xFF\x01") +
                                  bytes([0x47]) + at_once(ack(1) + STATUS_REPLY),
    "status_bad_checksum": bytes([0, 0, 0, 0x7F]) + at_once(ack(1) + STATUS_REPLY[:4] + b"\x00"),
    "status_silent_midway": bytes([0, 0, 0, 0x7F]) + at_once(ack(1)[:4]) + bytes([0xBF, 0xBF]),
    "direct": bytes([1, 0, 0, 0x7F]) + spaced(ack(1) + A1_ON_REPORT),
    "direct_other_unit": bytes([1, 0, 1, 0x7F]) + at_once(ack(1) + A1_ON_REPORT),
    "set_clock": bytes([2, 0, 0, 0x7F]) + at_once(ack(1)),
    "set_base_housecode": bytes([3, 1, 0, 0x7F]) + at_once(ack(0)),
    "download_damaged_ack": bytes([4, 0, 0, 0x7F]) + at_once(b"\xFF\xFF\x13" + ack(1)),
    "clear": bytes([5, 0, 0, 0x7F]) + at_once(ack(1)),
    "upload": bytes([6, 0, 0, 0x7F]) + at_once(upload({5: (8, 0x1F, 7, 5, 0xA0, 0x40, 0x60, 0x74)})),
    "self_test": bytes([7, 0, 0, 0x7F, 0x88]) + at_once(b"\x00" + ack(0)),
    "noise_every_20_ms": bytes([0x08, 0, 0, 0x7F]) + spaced(b"\x13" * 40),
}

# The report lexer: pairs of a gap in ms and a byte.
def timed(data, gap=2):
    return b"".join(bytes([gap, b]) for b in data)


B3_OFF_REPORT = b"\xFF" * 6 + bytes([0x01, 0xE3, 0x00, 0x20, 0x60, 0x63])
LEXER = {
    "reports": timed(A1_ON_REPORT + B3_OFF_REPORT),
    "junk_between": timed(b"\x13" + A1_ON_REPORT + b"\x42\xFF\x42" + B3_OFF_REPORT),
    "half_then_silence": timed(A1_ON_REPORT[:9]) + bytes([250, 0xFF]) + timed(B3_OFF_REPORT),
    "bad_checksum": timed(A1_ON_REPORT[:11] + b"\x43"),
}


def main():
    for name, data in EXCHANGES.items():
        write("exchange", name, data)
    for name, data in LEXER.items():
        write("report_lexer", name, data)
    for name, (ops, text) in KEYBOARD.items():
        write("keyboard", name, ops + text)
    for name, data in EVENT_FILES.items():
        write("event_file", name, data)
    if len(sys.argv) < 2:
        print("device seeds need the device target: make_seeds.py build-fuzz/fuzz_device")
        return
    every = {n: (8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02) for n in range(0, 128, 3)}
    with_five = {5: (8, 0x1F, 7, 5, 0xA0, 0x40, 0x60, 0x74), 127: (2, 0x40, 0, 0, 0, 1, 0xC0, 3)}
    bases = {
        "healthy": bytes([0x80]),
        "many_events": bytes([0x80]) + upload(every),
        "defined_five": bytes([0x80]) + upload(with_five),
        "noise": bytes([0x90]) + b"\x03\xAA\xBB\xCC" + upload(with_five),
        "plan": bytes([0x86, 4, 7, 5, 10, 11, 0]) + upload(with_five),
        "bad_acks": bytes([0x80]) + b"\xFF\x00\xFF\xFE\xFF\xFF\x00" + b"\xFF" * 128 + b"\x00",
    }
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in bases.items():
            base = os.path.join(tmp, name)
            with open(base, "wb") as f:
                f.write(data)
            out = os.path.join(tmp, name + ".rec")
            subprocess.run([sys.argv[1], base], env=dict(os.environ, HALVO_FUZZ_RECORD=out),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            with open(out, "rb") as f:
                recorded = f.read()
            # Recorded with the healthy device's help; the seed works without it too.
            write("device", name, recorded)
            write("device", name + "_silent_after", bytes([recorded[0] & 0x7F]) + recorded[1:])


if __name__ == "__main__":
    main()
