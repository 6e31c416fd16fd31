#!/usr/bin/env python3
"""Writes the seed corpus: realistic report streams, command lines and
buttons files."""
import os

here = os.path.dirname(os.path.abspath(__file__))


def report(kind, code, key=0x87, pairing=0x00, byte1=0x87):
    return bytes([kind, byte1, pairing, key, code])


FRESH, HELD = 0x25, 0x26
reports = {
    # flags (bit 0 verbose, bit 1 pairing mode, bit 2 a centre command,
    # bit 3 held commands, bits 4-7 the hold time), key, then reports; byte 1
    # of a report is its time after the one before, in units of 4 ms
    "press_play": bytes([1, 0]) + report(FRESH, 0x04),
    "held_volume_up": bytes([1, 0]) + report(FRESH, 0x0A) + report(HELD, 0x00) * 12,
    "every_button": bytes([0, 0]) + b"".join(report(FRESH, c) for c in range(0x02, 0x0E)),
    "keyed_remote": bytes([1, 0x87]) + report(FRESH, 0x04)
    + report(FRESH, 0x02, key=0x09) + report(HELD, 0x00) * 5,
    "pairing": bytes([3, 0]) + report(FRESH, 0x06) + report(FRESH, 0x00, pairing=0xE0),
    "repeats_first": bytes([1, 0]) + report(HELD, 0x00) * 6 + report(FRESH, 0x0C),
    "partial_tail": bytes([1, 0]) + report(FRESH, 0x08) + b"\x26\x87",
    # the aluminium remote: centre held, then play/pause
    "aluminium": bytes([5, 0]) + report(FRESH, 0x5C) + report(FRESH, 0x05)
    + report(HELD, 0x05) * 6 + report(FRESH, 0x5E) + report(FRESH, 0x04),
    # a tap of play, then a hold (repeats every 108 ms), with held commands
    "held_play": bytes([0x59, 0]) + report(FRESH, 0x04, byte1=0)
    + report(FRESH, 0x05, byte1=100) + report(HELD, 0x00, key=0, byte1=27) * 12,
    # keyless repeats after the bound remote's press, then another remote's
    "keyless_repeats": bytes([0x09, 0x87]) + report(FRESH, 0x04, byte1=0)
    + report(HELD, 0x00, key=0, byte1=27) * 10 + report(FRESH, 0x02, key=0x09)
    + report(HELD, 0x00, key=0, byte1=27) * 10,
    # two remotes (keys 0x97 and 0x98), each repeat its own press's or not
    "two_remotes": bytes([1, 0x97]) + report(FRESH, 0x0A, key=0x97)
    + report(HELD, 0x0A, key=0x98) + report(HELD, 0x0A, key=0x97) * 5
    + report(FRESH, 0x0C, key=0x98) + report(HELD, 0x00, key=0) * 5,
    "remote_messages": bytes([1, 0]) + report(FRESH, 0x5D)
    + report(FRESH, 0x06, pairing=0xE0) + report(FRESH, 0x04)
    + report(FRESH, 0x0E, pairing=0xE0) + report(FRESH, 0x02, pairing=0xE0),
}
options = {
    "foreground_trace": ["-f", "/dev/uhid0", "-d", "-v"],
    "pairing": ["-k", "0", "-f", "/dev/hidraw0"],
    "commands": ["-f", "dev", "-P", "mpc toggle", "-M", "mpc stop", "-C",
                 "mpc random", "-U",
                 "mixer vol +5", "-D", "mixer vol -5", "-F", "mpc next",
                 "-B", "mpc prev", "-p", "/var/run/kelvo.pid"],
    "grouped": ["-vdk300", "-fdev", "-P", "x"],
    "operand_first": ["dev", "-f", "x"],
    "missing_argument": ["-d", "-f"],
    "keys": ["-k", " -129", "-k", "99999999999999999999", "-f", "d"],
    "explain": ["-v", "-v", "-k", "0x96", "-f", "d"],
}

buttons = {
    "media_box": b"# the box\nplay mpc toggle\nforward mpc next\n"
    b"volume-up amixer -q set Master 5%+\nkey 150\n",
    "every_name": b"menu m\nplay p\nforward f\nbackward b\nvolume-up u\n"
    b"volume-down d\ncentre c\n",
    "blanks_and_quotes": b"  \t# c\n\n\tplay\t echo \"$HOME\" 'a' \\\\ \nkey 007",
    "problems": b"play a\nplay b\nkey 256\nplya x\nmenu\n",
    "held": b"play mpc toggle\nplay.held mpc stop\nforward.held mpc seek +30\n"
    b"hold-time 800\n",
    "keys_and_repeats": b"key 150\nkey 151\nvolume-up amixer\n"
    b"volume-up.repeat 2\nvolume-down.repeat 20\n",
}

for name, data in reports.items():
    with open(os.path.join(here, "corpus", "report", name), "wb") as out:
        out.write(data)
for name, words in options.items():
    with open(os.path.join(here, "corpus", "options", name), "wb") as out:
        out.write(b"\0".join(w.encode() for w in words))
os.makedirs(os.path.join(here, "corpus", "buttons"), exist_ok=True)
for name, data in buttons.items():
    with open(os.path.join(here, "corpus", "buttons", name), "wb") as out:
        out.write(data)
