"""Talks to a meter through the Linux kernel's usbtmc driver, the trusted
peer of our USB library in the stage on the kernel's USB core.

    kernel_driver.py ACTION[,ACTION...] DEVICE...

ACTION is identify (*IDN?) or clear, abort-in or abort-out (that class
request through the driver's ioctl, then *IDN?). Prints "DEVICE ACTION: ok"
when the identity came back after it, else "DEVICE ACTION: " and the error (an abort
with nothing in progress is refused, as USBTMC says; the identity after it
still counts). Exit 0 when every action came to ok."""
import errno
import fcntl
import os
import struct
import sys

# _IO('[', n): the driver's ioctls.
IOCTLS = {"clear": 0x5B02, "abort-out": 0x5B03, "abort-in": 0x5B04}
SET_TIMEOUT = 0x40045B0A  # _IOW('[', 10, __u32), milliseconds
TIMEOUT_MS = 2000


def identify(fd):
    os.write(fd, b"*IDN?\n")
    return os.read(fd, 4096).decode("latin-1")


def run(fd, action):
    note = ""
    if action in IOCTLS:
        try:
            fcntl.ioctl(fd, IOCTLS[action])
        except OSError as error:
            note = " (refused %s)" % errno.errorcode.get(error.errno, error.errno)
    elif action != "identify":
        return "unknown action"
    reply = identify(fd)
    return ("ok" if reply.startswith("KORVALEN,ZQ6140,") else "reply %r" % reply[:20]) + note


def device(path, actions):
    try:
        fd = os.open(path, os.O_RDWR)
    except OSError as error:
        print("%s open: %s" % (path, errno.errorcode.get(error.errno, error.errno)))
        return 1
    failed = 0
    try:
        fcntl.ioctl(fd, SET_TIMEOUT, struct.pack("I", TIMEOUT_MS))
        for action in actions:
            try:
                result = run(fd, action)
            except OSError as error:
                result = errno.errorcode.get(error.errno, str(error.errno))
            failed += not result.startswith("ok")
            print("%s %s: %s" % (path, action, result))
    finally:
        os.close(fd)
    return failed


def main(actions, paths):
    return 1 if sum(device(path, actions) for path in paths) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1].split(","), sys.argv[2:]))
