"""python3 -m lumetra_dsp: says which library the package loads and how it was found, or why
it found none (exit status 1)."""

import sys

from .errors import LibraryNotFoundError
from .library import load_library


def main():
    try:
        print(load_library().origin)
    except LibraryNotFoundError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
