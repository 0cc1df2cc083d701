"""Where the viewer's page files are: the page itself in page/ beside this module, and uPlot, which
the package's build copies from npm's uplot (with its licence) into page/uplot; a checkout uses the
uplot that scripts/setup installed. Only the standard library here: the build reads this file."""

from pathlib import Path

PAGE_DIR = Path(__file__).resolve().parent / "page"
BUNDLED_UPLOT_DIR = PAGE_DIR / "uplot"
UPLOT_FILES = {"uPlot.esm.js": "text/javascript", "uPlot.min.css": "text/css"}
UPLOT_PACKAGE_FILES = {"dist/uPlot.esm.js": "uPlot.esm.js", "dist/uPlot.min.css": "uPlot.min.css",
                       "LICENSE": "LICENSE"}  # npm package's path -> the bundled file's name


def uplot_dir(checkout):
    """The bundled uPlot when the package carries it, else the checkout's node_modules."""
    if all((BUNDLED_UPLOT_DIR / name).is_file() for name in UPLOT_FILES):
        return BUNDLED_UPLOT_DIR
    return Path(checkout) / "node_modules" / "uplot" / "dist"
