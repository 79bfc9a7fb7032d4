"""Talks to a meter through our USB library (libmeterload-usbtmc) with
PyVISA, as any VISA client would; the counterpart of kernel_driver.py.

    our_library.py LIBRARY ACTION[,ACTION...] SERIAL...

ACTION is identify (*IDN?) or clear (viClear: INITIATE_CLEAR and its status
checks, then *IDN?). Prints "SERIAL ACTION: ok" when the identity came back
after it, else "SERIAL ACTION: " and the error; each meter is closed before
the next is opened. One process for all of them: PyVISA takes seconds to
start under emulation. Exit 0 when every action came to ok."""
import sys

import pyvisa


def run(instrument, action):
    if action == "clear":
        instrument.clear()
    elif action != "identify":
        return "unknown action"
    reply = instrument.query("*IDN?")
    return "ok" if reply.startswith("KORVALEN,ZQ6140,") else "reply %r" % reply[:20]


def meter(rm, serial, actions):
    failed = 0
    try:
        instrument = rm.open_resource("USB0::0x1D47::0x0B62::%s::INSTR" % serial)
    except pyvisa.errors.VisaIOError as error:
        print("%s open: %s" % (serial, error.abbreviation))
        return 1
    instrument.timeout = 2000  # as kernel_driver.py: a silent meter costs that much
    for action in actions:
        try:
            result = run(instrument, action)
        except pyvisa.errors.VisaIOError as error:
            result = error.abbreviation
        failed += result != "ok"
        print("%s %s: %s" % (serial, action, result))
    instrument.close()
    return failed


def main(library, actions, serials):
    rm = pyvisa.ResourceManager(library)
    try:
        failed = sum(meter(rm, serial, actions) for serial in serials)
    finally:
        rm.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2].split(","), sys.argv[3:]))
