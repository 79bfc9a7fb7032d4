"""The batched test runner's verdicts (scripts/ctest_batched.py) on test
programs that misbehave: fake GoogleTest programs (fake_gtest.py) that crash
at exit, hang in one case, or die as qemu-user ends a program, run directly
and behind a shell wrapper as the Wine tests are."""
import contextlib
import importlib.util
import io
import os
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FAKE = os.path.join(HERE, "fake_gtest.py")
_spec = importlib.util.spec_from_file_location("ctest_batched", os.path.join(ROOT, "scripts", "ctest_batched.py"))
batched = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(batched)

NAMES = ("Meter.A", "Meter.B", "Meter.C")
# Runs its command as a child, as cmake/wine_emulator.sh does: a signal
# comes back as exit code 128 + N.
WRAPPER = ["bash", "-c", '"$@"; exit $?', "wrapper"]


def program_tests(actions, timeouts=None, wrapped=False):
    """ctest's tests for one fake program: one per case of NAMES."""
    command = (WRAPPER if wrapped else []) + [FAKE] + actions
    return [{"number": number, "name": name, "command": command + [f"--gtest_filter={name}"],
             "props": {"TIMEOUT": (timeouts or {}).get(name, 60)}}
            for number, name in enumerate(NAMES, 1)]


def run_batch(tests, starts_log=None):
    """Runs the tests as one program; returns each name's verdict (the
    program's own line as PROGRAM:exit), each failure's or skip's text, and
    what the runner printed."""
    report = batched.Report(len(tests))
    printed = io.StringIO()
    environment = dict(os.environ, FAKE_STARTS=starts_log or "")
    with unittest.mock.patch.dict(os.environ, environment), contextlib.redirect_stdout(printed):
        batched.run_program(tests, report)
    verdicts = {t["name"]: "passed" for t in tests}
    verdicts.update({t["name"]: "failed" for t in report.failed})
    verdicts.update({t["name"]: "skipped" for t in report.skipped})
    return verdicts, printed.getvalue()


class ProgramEndingTest(unittest.TestCase):
    """How a program ends decides the verdicts, whether or not it runs
    behind a wrapper."""

    def test_verdicts(self):
        table = [
            # actions, verdicts of A, B, C, the program's own line, and a text the output must hold
            (["exit=crash"], "passed passed passed failed", "signal 11"),
            (["exit=code"], "passed passed passed failed", "ended with exit code 3 after reporting all its cases"),
            (["Meter.B=fail", "exit=code"], "passed failed passed failed", "ended with exit code 3 after reporting"),
            (["Meter.B=qemu"], "passed skipped passed -",
             "not run: qemu-user ended fake_gtest.py in this case (qemu: uncaught target signal 11"),
            (["Meter.B=child-qemu"], "passed failed passed -", "ended with exit code 3 in this case"),
            (["Meter.B=fail"], "passed failed passed -", "[  FAILED  ] Meter.B"),
            (["start=qemu"], "failed failed failed -", "outside its cases, before it reached this one"),
        ]
        for wrapped in (False, True):
            for actions, expected, text in table:
                with self.subTest(actions=actions, wrapped=wrapped):
                    verdicts, printed = run_batch(program_tests(actions, wrapped=wrapped))
                    wanted = dict(zip(NAMES + ("fake_gtest.py:exit",), expected.split()))
                    wanted = {name: verdict for name, verdict in wanted.items() if verdict != "-"}
                    self.assertEqual(verdicts, wanted, printed)
                    self.assertIn(text, printed)

    def test_crash_at_exit_is_named(self):
        for wrapped, text in ((False, "was ended by signal 11"), (True, "ended with exit code 139 (signal 11)")):
            with self.subTest(wrapped=wrapped):
                verdicts, printed = run_batch(program_tests(["exit=crash"], wrapped=wrapped))
                self.assertIn(f"fake_gtest.py:exit ....", printed)
                self.assertIn(f"fake_gtest.py {text} after reporting all its cases; its last lines:", printed)


class HungCaseTest(unittest.TestCase):
    """A case that hangs fails on its own timeout, and the program starts
    again for the cases after it."""

    def run_hung(self, action):
        with tempfile.TemporaryDirectory() as folder:
            starts = os.path.join(folder, "starts")
            tests = program_tests([f"Meter.B={action}"], timeouts={"Meter.B": 2})
            verdicts, printed = run_batch(tests, starts)
            with open(starts) as log:
                return verdicts, printed, log.read().splitlines()

    def test_hang_fails_the_case_and_restarts_the_rest(self):
        verdicts, printed, starts = self.run_hung("hang")
        self.assertEqual(verdicts, {"Meter.A": "passed", "Meter.B": "failed", "Meter.C": "passed"}, printed)
        self.assertIn("fake_gtest.py timed out after 2 s in this case", printed)
        self.assertEqual(starts, ["Meter.A:Meter.B:Meter.C", "Meter.C"])

    def test_qemu_line_before_a_hang_is_no_excuse(self):
        verdicts, printed, starts = self.run_hung("qemu-then-hang")
        self.assertEqual(verdicts, {"Meter.A": "passed", "Meter.B": "failed", "Meter.C": "passed"}, printed)
        self.assertIn("timed out after 2 s in this case", printed)


class WholeRunTest(unittest.TestCase):
    """The runner's exit code, closing lines and rerun list for a program
    that crashes at exit, through ctest's own listing of the tests."""

    def test_crash_at_exit_fails_the_run(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "CMakeLists.txt"), "w") as lists:
                lists.write("cmake_minimum_required(VERSION 3.16)\nproject(fake NONE)\nenable_testing()\n")
                for name in NAMES:
                    lists.write(f'add_test(NAME {name} COMMAND "{FAKE}" exit=crash --gtest_filter={name})\n')
            build = os.path.join(folder, "build")
            subprocess.run(["cmake", "-S", folder, "-B", build], check=True, capture_output=True)
            run = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "ctest_batched.py"),
                                  "--test-dir", build, "-j", "1"], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stdout)
            self.assertIn("75% tests passed, 1 tests failed out of 4", run.stdout)
            self.assertRegex(run.stdout, r"\d+ - fake_gtest.py:exit \(Failed\)")
            with open(os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")) as rerun:
                self.assertEqual([line.split(":", 1)[1] for line in rerun.read().splitlines()], list(NAMES))


if __name__ == "__main__":
    unittest.main()
