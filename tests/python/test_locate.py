"""Where the package finds its library, as `python3 -m lumetra_dsp` reports it: each run in a
fresh interpreter, so that no library is loaded yet. The system's search is checked against an
installed tree by tests/packaging/check_installed.sh."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

from lumetra_dsp import locate

LIBRARY = Path(os.environ["LMX_LIBRARY"]).resolve()


def report(**environment):
    """Exit status and output of `python3 -m lumetra_dsp` with these variables (None: unset)."""
    env = {k: v for k, v in os.environ.items() if k not in environment}
    env.update({k: v for k, v in environment.items() if v is not None})
    run = subprocess.run([sys.executable, "-m", "lumetra_dsp"], env=env, capture_output=True, text=True,
                         timeout=60)
    return run.returncode, run.stdout + run.stderr


class FindingTheLibrary(unittest.TestCase):
    def test_each_place_says_what_it_found_or_why_not(self):
        installed = report(LMX_LIBRARY=None, LD_LIBRARY_PATH=str(LIBRARY.parent))
        cases = [
            # environment, exit status, lines the report holds
            ({"LMX_LIBRARY": str(LIBRARY)}, 0, [f"{LIBRARY} (found by LMX_LIBRARY)"]),
            ({"LMX_LIBRARY": "/no/such/liblumetra_dsp.so"}, 1,
             ["no lumetra_dsp library could be loaded:", "LMX_LIBRARY: /no/such/liblumetra_dsp.so: no such library"]),
        ]
        for environment, status, lines in cases:
            with self.subTest(**environment):
                code, text = report(**environment)
                self.assertEqual(code, status, text)
                for line in lines:
                    self.assertIn(line, text)
                if status:
                    self.assertNotIn("system's library search", text)  # LMX_LIBRARY, when set, alone
        self.assertEqual(installed[0], 0, installed[1])
        self.assertIn(f"(found by {locate.SYSTEM_SEARCH})", installed[1])

    @unittest.skipUnless(locate.checkout_build() and locate.checkout_build().is_file(), "no build/release here")
    def test_without_either_the_checkout_build_is_taken(self):
        code, text = report(LMX_LIBRARY=None, LD_LIBRARY_PATH=None)
        self.assertEqual(code, 0, text)
        self.assertTrue(text.endswith(f"(found by {locate.SYSTEM_SEARCH})\n") or
                        text == f"{locate.checkout_build()} (found by {locate.CHECKOUT_BUILD})\n", text)

if __name__ == "__main__":
    unittest.main()
