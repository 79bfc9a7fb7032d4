"""The side-by-side table of the stage on the kernel's USB core: one gadget
meter per row, each with one quirk, met by our library (PyVISA over it),
the kernel's usbtmc driver and meterload-cli.

    side_by_side_table.py rows         the rows: "NAME SERIAL QUIRK ONE-SHOT" (QUIRK
                                       - for none; ONE-SHOT yes or no)
    side_by_side_table.py table DIR    the table from what guest.sh left in DIR;
                                       exit 1 when a row is not as expected

DIR holds ours.txt and kernel.txt (what our_library.py and kernel_driver.py
printed), handed.txt ("SERIAL NODE" for each meter the kernel's driver had
back once our library closed it), nodes.txt (the same after the power cycle,
the nodes the driver was asked on), identify.json (meterload-cli list --identify --json on
fresh meters), install.json (install --serial ... --yes --json of the
table's meters, on fresh meters) and again-SERIAL.json (identify --json
after that install, for the rows with a one-shot fault).

A one-shot fault (a halted bulk-out, a request left unanswered, a reply
with a wrong bTag) spoils the first query after power-on and nothing after
it: our library reports that query's error, and its next one works. The
install asks for the identity once before update mode: with that answer
missing it refuses (wrong mode, exit 5) before a byte of the image goes out,
and the next identify works. The kernel driver's columns are shown beside
ours, not judged, except that it must have each interface back after us."""
import json
import os
import sys

# name, serial, quirk; what PyVISA's first query comes to (a one-shot fault
# spoils it) and what its clear comes to (a refused clear is an error).
# 23 characters of serial make the identity reply fill a 64-byte packet
# exactly, with its header: the rows about how such a reply ends.
ROWS = [
    ("plain", "KTBL001", "-", "ok", "ok"),
    ("no-zlp", "KQNOZLP0000000000000001", "no-zlp", "ok", "ok"),
    ("padding", "KQPADDING00000000000001", "padding-packet", "ok", "ok"),
    ("stale-tag", "KTBL004", "stale-tag=1000", "ok", "ok"),
    ("pending", "KTBL005", "pending=12", "ok", "ok"),
    ("pending-ms", "KTBL006", "pending-ms=1500", "ok", "ok"),
    ("refuse-clear", "KTBL007", "refuse-clear", "ok", "VI_ERROR_IO"),
    ("halted-out", "KTBL008", "halted-bulk-out=1", "VI_ERROR_IO", "ok"),
    ("silent", "KTBL009", "silent-requests=1", "VI_ERROR_TMO", "ok"),
    ("wrong-tag", "KTBL010", "wrong-tag=1", "VI_ERROR_IO", "ok"),
]

COLUMNS = [
    ("row", 12),
    ("pyvisa identify", 16),
    ("pyvisa clear", 12),
    ("kernel identify", 24),
    ("kernel clear", 24),
    ("kernel abort-in", 32),
    ("handed back", 11),
    ("cli identify", 12),
    ("cli install", 22),
    ("identify after", 14),
]


def said(text, key):
    """What a client script printed for KEY ("SERIAL ACTION"), or "-"."""
    for line in text.splitlines():
        if line.startswith(key + ": "):
            return line[len(key) + 2:].strip()
    return "-"


def by_serial(path, key):
    """The objects under KEY of a JSON document, by serial; {} when unreadable."""
    try:
        with open(path) as f:
            return {item.get("serial"): item for item in json.load(f).get(key, [])}
    except (OSError, ValueError, AttributeError):
        return {}


def identified(listing, serial):
    """ok when list --identify found the meter in normal mode with its versions."""
    item = listing.get(serial)
    if item is None:
        return "not listed"
    return mode(item.get("identification") or {})


def mode(ident):
    if ident.get("mode") == "normal" and ident.get("dsp"):
        return "ok"
    return ident.get("mode") or "no answer"


def identified_alone(directory, serial):
    """ok when identify --serial found the meter in normal mode with its versions."""
    try:
        with open(os.path.join(directory, "again-%s.json" % serial)) as f:
            return mode(json.load(f).get("identification") or {})
    except (OSError, ValueError, AttributeError):
        return "no answer"


def installed(install, serial):
    item = install.get(serial)
    if item is None:
        return "not run"
    text = "%s exit %s" % (item.get("reason", "?"), item.get("exit_code", "?"))
    if item.get("update_mode_entered"):
        text += " upd"
    return text


def pairs(text):
    return dict(line.split()[:2] for line in text.splitlines() if len(line.split()) >= 2)


def read(directory, name):
    try:
        with open(os.path.join(directory, name)) as f:
            return f.read()
    except OSError:
        return ""


def table(directory):
    ours = read(directory, "ours.txt")
    kernel = read(directory, "kernel.txt")
    nodes = pairs(read(directory, "nodes.txt"))
    handed = pairs(read(directory, "handed.txt"))
    first = by_serial(os.path.join(directory, "identify.json"), "instruments")
    install = by_serial(os.path.join(directory, "install.json"), "instruments")
    print(" | ".join(name.ljust(width) for name, width in COLUMNS))
    faults = []
    for name, serial, quirk, first_query, clear in ROWS:
        one_shot = first_query != "ok"
        node = nodes.get(serial, "none")
        cells = [
            name,
            said(ours, serial + " identify"),
            said(ours, serial + " clear"),
            said(kernel, node + " identify"),
            said(kernel, node + " clear"),
            said(kernel, node + " abort-in"),
            "yes" if serial in handed else "no",
            identified(first, serial),
            installed(install, serial),
            identified_alone(directory, serial) if one_shot else "",
        ]
        print(" | ".join(cell[:width].ljust(width) for cell, (_, width) in zip(cells, COLUMNS)))
        expected = {
            1: first_query,
            2: clear,
            6: "yes",
            8: "wrong_mode exit 5" if one_shot else "installed exit 0 upd",
        }
        if one_shot:
            expected[9] = "ok"
        else:
            expected[7] = "ok"
        for column, value in expected.items():
            if cells[column] != value:
                faults.append("%s (%s): %s is %r, expected %r" % (name, quirk, COLUMNS[column][0], cells[column], value))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def main(argv):
    if argv[1:] == ["rows"]:
        for name, serial, quirk, first_query, _ in ROWS:
            print(name, serial, quirk, "no" if first_query == "ok" else "yes")
        return 0
    if len(argv) == 3 and argv[1] == "table":
        return table(argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
