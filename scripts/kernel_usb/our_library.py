"""Talks to a meter through our USB library (libmeterload-usbtmc) with
PyVISA, as any VISA client would; the counterpart of kernel_driver.py.

    our_library.py LIBRARY SERIAL ACTION...

ACTION is identify (*IDN?) or clear (viClear: INITIATE_CLEAR and its status
checks, then *IDN?). Prints "ACTION: ok" when the identity came back after
it, else "ACTION: " and the error. Exit 0 when every action came to ok."""
import sys

import pyvisa


def run(instrument, action):
    if action == "clear":
        instrument.clear()
    elif action != "identify":
        return "unknown action"
    reply = instrument.query("*IDN?")
    return "ok" if reply.startswith("KORVALEN,ZQ6140,") else "reply %r" % reply[:20]


def main(library, serial, actions):
    rm = pyvisa.ResourceManager(library)
    failed = 0
    try:
        instrument = rm.open_resource("USB0::0x1D47::0x0B62::%s::INSTR" % serial)
        instrument.timeout = 5000
        for action in actions:
            try:
                result = run(instrument, action)
            except pyvisa.errors.VisaIOError as error:
                result = error.abbreviation
            failed += result != "ok"
            print("%s: %s" % (action, result))
        instrument.close()
    except pyvisa.errors.VisaIOError as error:
        print("open: %s" % error.abbreviation)
        return 1
    finally:
        rm.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
