"""The build's one step beyond pyproject.toml: the live viewer's page gets uPlot, copied with its
licence from the npm package that scripts/setup installs (node_modules/uplot beside this folder),
so that an installed lumetra-live needs no checkout. Without it the package builds all the same
and lumetra-live asks for --uplot."""

import runpy
import shutil
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
UPLOT_PACKAGE = HERE.parent / "node_modules" / "uplot"
PAGE_FILES = runpy.run_path(str(HERE / "lumetra_dsp" / "live" / "page_files.py"))


class BuildWithUplot(build_py):
    def run(self):
        super().run()
        sources = {UPLOT_PACKAGE / path: name for path, name in PAGE_FILES["UPLOT_PACKAGE_FILES"].items()}
        missing = [str(path) for path in sources if not path.is_file()]
        if missing:
            print(f"lumetra_dsp: no uPlot bundled with the live viewer ({', '.join(missing)} missing: "
                  "run scripts/setup first)", file=sys.stderr)
            return
        target = Path(self.build_lib) / PAGE_FILES["BUNDLED_UPLOT_DIR"].relative_to(HERE)
        target.mkdir(parents=True, exist_ok=True)
        for path, name in sources.items():
            shutil.copyfile(path, target / name)


setup(cmdclass={"build_py": BuildWithUplot})
