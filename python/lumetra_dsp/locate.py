"""Where the package finds the library, in this order:

1. $LMX_LIBRARY, the library's file, when it is set (then nothing else is tried);
2. the installed library, by the system's library search (its SONAME on Linux, e.g. an
   install into /usr or a prefix on LD_LIBRARY_PATH; lumetra_dsp.dll on the DLL search path);
3. build/release of the checkout that this package sits in.

    python3 -m lumetra_dsp     # says which library loads and how it was found, or why none did
"""

import ctypes
import os
import sys
from pathlib import Path

from .constants import ABI_VERSION

ENVIRONMENT = "LMX_LIBRARY"
SYSTEM_SEARCH = "the system's library search"
CHECKOUT_BUILD = "a build of the checkout"


def library_file_name():
    return "lumetra_dsp.dll" if sys.platform == "win32" else "liblumetra_dsp.so"


def installed_name():
    """The name an installed library is found by: its SONAME, which carries the interface version."""
    return "lumetra_dsp.dll" if sys.platform == "win32" else f"liblumetra_dsp.so.{ABI_VERSION}"


def checkout_build():
    """build/release of the checkout this package sits in; None for an installed package."""
    checkout = Path(__file__).resolve().parents[2]
    if not (checkout / "include" / "lumetra_dsp.h").is_file():
        return None
    return checkout / "build" / "release" / library_file_name()


def places():
    """(file or bare name to load, how it is found), in the order to try."""
    override = os.environ.get(ENVIRONMENT)
    if override:
        return [(Path(override), ENVIRONMENT)]
    checkout = checkout_build()
    return [(installed_name(), SYSTEM_SEARCH)] + ([(checkout, CHECKOUT_BUILD)] if checkout else [])


def not_found_message(reasons):
    tried = [f"{ENVIRONMENT} is not set"] if ENVIRONMENT not in os.environ else []
    return "\n  ".join(["no lumetra_dsp library could be loaded:", *tried, *reasons,
                        "install it (cmake --install, or the Debian packages), build this checkout "
                        f"(scripts/run), or set {ENVIRONMENT} to the library's file"])


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def loaded_file(dll, function_name):
    """The file the loaded library `dll` came from, or None where the system does not say."""
    try:
        if sys.platform == "win32":
            buffer = ctypes.create_unicode_buffer(32768)
            kernel32 = ctypes.WinDLL("kernel32")
            kernel32.GetModuleFileNameW.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32]
            return Path(buffer.value) if kernel32.GetModuleFileNameW(dll._handle, buffer, len(buffer)) else None
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return None
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    info = _DlInfo()
    if not dladdr(ctypes.cast(getattr(dll, function_name), ctypes.c_void_p), ctypes.byref(info)):
        return None
    return Path(os.fsdecode(info.dli_fname)) if info.dli_fname else None
