"""Talks to a meter through the Linux kernel's usbtmc driver, the trusted
peer of our USB library in the stage on the kernel's USB core.

    kernel_driver.py DEVICE identify|clear|abort-in|abort-out

identify writes *IDN? and prints the reply; the others run that class
request through the driver's ioctl and then identify, to show the meter
still answers. Exit 0 on a reply, 1 otherwise, with the error printed."""
import fcntl
import os
import sys

# _IO('[', n): the driver's ioctls.
IOCTLS = {"clear": 0x5B02, "abort-out": 0x5B03, "abort-in": 0x5B04}


def identify(fd):
    os.write(fd, b"*IDN?\n")
    return os.read(fd, 4096).decode("latin-1")


def main(device, action):
    fd = os.open(device, os.O_RDWR)
    try:
        if action in IOCTLS:
            try:
                fcntl.ioctl(fd, IOCTLS[action])
                print("%s: done" % action)
            except OSError as error:
                # Aborting with nothing in progress is refused, as USBTMC says.
                print("%s: %s" % (action, error.strerror))
        elif action != "identify":
            print("unknown action %s" % action)
            return 2
        print("reply: %r" % identify(fd))
        return 0
    except OSError as error:
        print("error: %s" % error)
        return 1
    finally:
        os.close(fd)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
