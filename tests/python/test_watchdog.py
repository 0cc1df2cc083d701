"""An engine watching its user interface from Python: the end of the watched process
closes the engine's input for good, and a process that does not exist is refused."""

import errno
import os
import subprocess
import sys
import time
import unittest

import lumetra_dsp
from lumetra_dsp import Engine, EngineState


def unique_name(test):
    return f"lmx-py-{os.getpid()}-{test.id().rsplit('.', 1)[-1]}"


def ui_process():
    """A stand-in user interface that runs until its input closes or it is killed."""
    return subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)


class WatchingTheUi(unittest.TestCase):
    def test_the_end_of_the_ui_closes_the_input(self):
        for how in ("exits", "killed"):
            with self.subTest(how), Engine(unique_name(self), ui_pid=(ui := ui_process()).pid) as engine:
                engine.configure()
                engine.start()
                engine.feed(bytes(4096))
                if how == "exits":
                    ui.stdin.close()
                else:
                    ui.kill()
                ui.wait()
                give_up = time.monotonic() + 10
                while engine.stats().ui_gone == 0 and time.monotonic() < give_up:
                    time.sleep(0.001)
                self.assertEqual((engine.stats().ui_gone, engine.stats().engine_state), (1, EngineState.UI_GONE))
                with self.assertRaises(lumetra_dsp.StateError) as fed:
                    engine.feed(bytes(2))
                self.assertEqual(fed.exception.message, "feed: the engine is not streaming")
                engine.stop()
                with self.assertRaises(lumetra_dsp.StateError) as started:
                    engine.start()
                self.assertEqual(started.exception.message, "start: the UI process is gone")

    def test_a_process_that_does_not_exist_is_refused(self):
        gone = subprocess.Popen([sys.executable, "-c", "pass"])
        gone.wait()
        with self.assertRaises(lumetra_dsp.LumetraError) as caught:
            Engine(unique_name(self), ui_pid=gone.pid)
        self.assertEqual(caught.exception.message,
                         f"engine: cannot watch the UI process {gone.pid} (Win32 error {errno.ESRCH})")


if __name__ == "__main__":
    unittest.main()
