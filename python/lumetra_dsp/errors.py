"""Exceptions raised for the library's failures.

Every failing export becomes a `LumetraError` carrying the return code and the
message that `lmx_last_error` gave on the calling thread. Each code has its own
subclass, so hosts can catch exactly the failure they handle:

    try:
        engine.drain(timeout_s=0.5)
    except lumetra_dsp.WaitTimeoutError:
        ...
"""

from . import constants


class LumetraError(Exception):
    """A failure reported by the library. `code` is the negative LMX_ERR_* value,
    or None where the export reports a failure without a code (a null handle
    from lmx_engine_create or lmx_test_writer_start)."""

    code = None

    def __init__(self, message, code=None):
        super().__init__(message)
        self.message = message
        if code is not None:
            self.code = code

    @property
    def code_name(self):
        return _CODE_NAMES.get(self.code)

    def __str__(self):
        return f"{self.message} ({self.code_name})" if self.code_name else self.message


class NullArgumentError(LumetraError):
    code = constants.LMX_ERR_NULL


class InvalidArgumentError(LumetraError, ValueError):
    code = constants.LMX_ERR_INVALID


class UnavailableError(LumetraError):
    code = constants.LMX_ERR_UNAVAILABLE


class EngineMemoryError(LumetraError):
    code = constants.LMX_ERR_NOMEM


class StateError(LumetraError):
    code = constants.LMX_ERR_STATE


class WaitTimeoutError(LumetraError, TimeoutError):
    code = constants.LMX_ERR_TIMEOUT


class GoneError(LumetraError):
    code = constants.LMX_ERR_GONE


class OverwrittenError(LumetraError):
    code = constants.LMX_ERR_OVERWRITTEN


_BY_CODE = {cls.code: cls for cls in (NullArgumentError, InvalidArgumentError, UnavailableError, EngineMemoryError,
                                      StateError, WaitTimeoutError, GoneError, OverwrittenError)}
_CODE_NAMES = {value: name for name, value in vars(constants).items() if name.startswith("LMX_ERR_")}


def error_for(code, message):
    """The exception for a negative return code (an unknown code gives a plain LumetraError)."""
    cls = _BY_CODE.get(code)
    return cls(message) if cls else LumetraError(message, code)


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded."""


class MissingExportError(NotImplementedError):
    """The loaded library does not export a function of the interface."""
