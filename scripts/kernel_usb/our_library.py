"""Talks to a meter through our USB library (libmeterload-usbtmc) with
PyVISA, as any VISA client would; the counterpart of kernel_driver.py.

    our_library.py LIBRARY SERIAL identify|clear

clear runs viClear (INITIATE_CLEAR and its status checks) first. Exit 0 on
the reply, 1 otherwise, with the error printed."""
import sys

import pyvisa


def main(library, serial, action):
    rm = pyvisa.ResourceManager(library)
    try:
        instrument = rm.open_resource("USB0::0x1D47::0x0B62::%s::INSTR" % serial)
        instrument.timeout = 5000
        if action == "clear":
            instrument.clear()
            print("clear: done")
        elif action != "identify":
            print("unknown action %s" % action)
            return 2
        print("reply: %r" % instrument.query("*IDN?"))
        instrument.close()
        return 0
    except pyvisa.errors.VisaIOError as error:
        print("error: %s" % error.abbreviation)
        return 1
    finally:
        rm.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
