"""Threads of a 32-bit Windows program under qemu-user (scripts/qemu_i386.sh
and the library it preloads): each thread keeps its own thread data however
many threads have come and gone and however many start at once, and a
program with more live threads than LDT entries stops with a message rather
than let two threads share one. Runs where this machine runs 32-bit programs
under qemu-user only; the x86 stage of scripts/test.sh runs it in its own
Wine prefix (METERLOAD_X86_PREFIX)."""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The program in a Wine prefix, whose server is stopped afterwards.
RUN = ('. scripts/wine_env.sh && wine_use x86 "$1" && WINE_PERSIST="" wine_prepare || exit 125\n'
       'shift\n'
       'timeout -k 10 900 "$WINE" "$@"; status=$?\n'
       'timeout -k 5 30 wineserver -k\n'
       'exit $status')


class QemuThreadsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        way = subprocess.run(["bash", "-c", ". scripts/wine_env.sh && wine_x86_way"], cwd=ROOT,
                             capture_output=True, text=True).stdout.strip()
        if way != "qemu":
            raise unittest.SkipTest(f"32-bit programs do not run under qemu-user here ({way})")
        if not shutil.which("i686-w64-mingw32-gcc"):
            raise unittest.SkipTest("i686-w64-mingw32-gcc is missing")
        cls.folder = tempfile.TemporaryDirectory()
        cls.program = os.path.join(cls.folder.name, "qemu_threads.exe")
        subprocess.run(["i686-w64-mingw32-gcc", "-O1", "-static", "-o", cls.program,
                        os.path.join(HERE, "qemu_threads.c")], check=True)
        # The x86 stage's prefix when given (set up already), else one of the
        # test's own.
        cls.prefix = os.environ.get("METERLOAD_X86_PREFIX") or os.path.join(cls.folder.name, "prefix")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_program(self, *arguments):
        run = subprocess.run(["bash", "scripts/qemu_i386.sh", "bash", "-c", RUN, "run", self.prefix, self.program,
                              *arguments], cwd=ROOT, capture_output=True, text=True, timeout=1500)
        return run.returncode, run.stdout + run.stderr

    def test_each_thread_sees_its_own_data(self):
        code, output = self.run_program()
        self.assertIn("1200 threads one after another: ok", output)
        self.assertIn("40 waves of 16 threads at once: ok", output)
        self.assertEqual(code, 0, output)

    def test_more_live_threads_than_entries_stop_loudly(self):
        code, output = self.run_program("live")
        self.assertIn("wine_under_qemu: all 511 LDT entries for threads' %gs are held by live threads", output)
        self.assertEqual(code, 70, output)


if __name__ == "__main__":
    unittest.main()
