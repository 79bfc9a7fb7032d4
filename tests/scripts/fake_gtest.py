#!/usr/bin/env python3
"""A stand-in for a GoogleTest program, for the test runner's tests: runs the
cases that --gtest_filter names, printing GoogleTest's lines, and does what
each case is told to (CASE=ACTION arguments):

  pass, fail       report OK or FAILED
  hang             never finish
  qemu             die as qemu-user ends a program: its line, then SIGSEGV
  child-qemu       start a child that qemu-user ends, then exit with code 3
  qemu-then-hang   print qemu-user's line (a child's), then never finish

and, as the whole program (PHASE=ACTION, PHASE start or exit): `start=qemu`
dies so before any case, `exit=crash` ends with SIGSEGV after the last one,
`exit=code` with exit code 3. Each start appends its filter to $FAKE_STARTS.
"""
import os
import signal
import subprocess
import sys
import time

QEMU_LINE = "qemu: uncaught target signal 11 (Segmentation fault) - core dumped"


def die_as_under_qemu():
    sys.stdout.flush()
    print(QEMU_LINE, file=sys.stderr, flush=True)
    signal.signal(signal.SIGSEGV, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGSEGV)


def hang():
    while True:
        time.sleep(60)


def main():
    actions, cases = {}, []
    for argument in sys.argv[1:]:
        if argument.startswith("--gtest_filter="):
            cases = argument[len("--gtest_filter="):].split(":")
        elif "=" in argument:
            name, _, action = argument.partition("=")
            actions[name] = action
    if os.environ.get("FAKE_STARTS"):
        with open(os.environ["FAKE_STARTS"], "a") as log:
            log.write(":".join(cases) + "\n")
    if actions.get("start") == "qemu":
        die_as_under_qemu()
    print(f"[==========] Running {len(cases)} tests from 1 test suite.", flush=True)
    for case in cases:
        print(f"[ RUN      ] {case}", flush=True)
        action = actions.get(case, "pass")
        if action == "hang":
            hang()
        elif action == "qemu":
            die_as_under_qemu()
        elif action == "qemu-then-hang":
            print(QEMU_LINE, flush=True)
            hang()
        elif action == "child-qemu":
            child = subprocess.run([sys.executable, __file__, "start=qemu"], env={})
            print(f"the meter's child process ended with {child.returncode}", flush=True)
            sys.exit(3)
        verdict = "[       OK ]" if action == "pass" else "[  FAILED  ]"
        print(f"{verdict} {case} (0 ms)", flush=True)
    print(f"[==========] {len(cases)} tests ran.", flush=True)
    if actions.get("exit") == "crash":
        signal.signal(signal.SIGSEGV, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGSEGV)
    if actions.get("exit") == "code":
        sys.exit(3)
    sys.exit(1 if any(actions.get(c, "pass") != "pass" for c in cases) else 0)


if __name__ == "__main__":
    main()
