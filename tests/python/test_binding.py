"""The ctypes binding against the public headers and the library: every export with its C
signature, every record and mapping structure with the compiler's layout, every constant
with the header's value, and failures raised with their code and the calling thread's message."""

import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

import lumetra_dsp
from lumetra_dsp import constants, records, shm_layout
from lumetra_dsp.library import SIGNATURES, Library, load_library

REPO = Path(__file__).resolve().parents[2]
DSP_HEADER = REPO / "include" / "lumetra_dsp.h"
SHM_HEADER = REPO / "include" / "lumetra_shm.h"

SCALARS = {"int8_t": ctypes.c_int8, "uint8_t": ctypes.c_uint8, "int32_t": ctypes.c_int32,
           "uint32_t": ctypes.c_uint32, "int64_t": ctypes.c_int64, "uint64_t": ctypes.c_uint64,
           "float": ctypes.c_float, "double": ctypes.c_double}
OPAQUE = {"lmx_engine", "lmx_test_writer", "void"}


def ctype_of(declaration):
    """The ctypes type that binds a C parameter or result type of the header."""
    text = declaration.replace("const ", "").strip()
    if text == "void":
        return None
    if text == "char*":
        return ctypes.c_char_p
    if text.endswith("*"):
        base = text[:-1].strip()
        if base in OPAQUE:
            return ctypes.c_void_p
        return ctypes.POINTER(SCALARS.get(base) or getattr(records, base))
    return SCALARS[text]


def header_exports():
    """{name: (result, [argument types])} of every LMX_API declaration."""
    text = DSP_HEADER.read_text()
    exports = {}
    for result, name, params in re.findall(r"^LMX_API ([^;(]+?) LMX_CALL (lmx_\w+)\(([^;]*?)\);", text, re.M):
        params = [] if params.strip() == "void" else [p.strip() for p in params.split(",")]
        arguments = [ctype_of(re.sub(r"\w+$", "", p).strip()) for p in params]
        exports[name] = (ctype_of(result), arguments)
    return exports


def header_defines(path):
    """{name: int} of the numeric #defines of a header."""
    defines = {}
    for name, value in re.findall(r"^#define\s+(LMX_\w+)\s+\(?(-?(?:0x)?[0-9A-Fa-f]+)u?\)?\s*(?:/\*.*)?$",
                                  path.read_text(), re.M):
        defines[name] = int(value, 0)
    return defines


class ExportsMatchTheHeader(unittest.TestCase):
    def test_every_declared_export_is_bound_with_its_signature(self):
        declared = header_exports()
        self.assertEqual(len(declared), 63)
        self.assertEqual(sorted(SIGNATURES), sorted(declared))
        for name, (result, arguments) in declared.items():
            with self.subTest(export=name):
                self.assertEqual(SIGNATURES[name], (result, arguments))

    def test_the_library_binds_what_it_exports(self):
        lib = load_library()
        for name in SIGNATURES:
            with self.subTest(export=name):
                bound = getattr(lib, name)
                if name in lib.missing:
                    with self.assertRaises(lumetra_dsp.MissingExportError):
                        bound()
                else:
                    self.assertEqual(bound.argtypes, SIGNATURES[name][1])

    def test_a_missing_library_file_is_named(self):
        with self.assertRaises(lumetra_dsp.LibraryNotFoundError) as caught:
            Library(REPO / "build" / "no-such-dir" / "liblumetra_dsp.so")
        self.assertIn("no-such-dir", str(caught.exception))


class LayoutMatchesTheCompiler(unittest.TestCase):
    """Sizes and offsets of every ctypes record and mapping dtype, as a C compiler lays out the
    structures of the same names, fields and numeric constants."""

    @classmethod
    def setUpClass(cls):
        compiler = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc")
        if compiler is None:
            raise unittest.SkipTest("no C compiler")
        cls.structures = {cls_.__name__: [(name, getattr(cls_, name).offset) for name, *_ in cls_._fields_] +
                          [("sizeof", ctypes.sizeof(cls_))] for cls_ in records.ALL_RECORDS}
        for c_name, dtype in (("lmx_shm_header", shm_layout.HEADER_DTYPE),
                              ("lmx_shm_slot_header", shm_layout.SLOT_HEADER_DTYPE),
                              ("lmx_shm_iq_header", shm_layout.IQ_HEADER_DTYPE),
                              ("lmx_shm_spectro_row", shm_layout.SPECTRO_ROW_DTYPE),
                              ("lmx_shm_zs_entry", shm_layout.ZS_ENTRY_DTYPE),
                              ("lmx_shm_trigger_event", shm_layout.TRIGGER_EVENT_DTYPE)):
            cls.structures[c_name] = [(name, dtype.fields[name][1]) for name in dtype.names] + \
                                     [("sizeof", dtype.itemsize)]
        cls.shm_constants = {name: value for name, value in vars(shm_layout).items()
                             if name.startswith("LMX_SHM_") and isinstance(value, int)}
        cls.compiled = cls.compile_and_run(compiler)

    @classmethod
    def compile_and_run(cls, compiler):
        lines = ["#include <stdio.h>", "#include <stddef.h>", '#include "lumetra_dsp.h"', '#include "lumetra_shm.h"',
                 "int main(void) {"]
        for struct, fields in cls.structures.items():
            for field, _ in fields:
                size = f"sizeof({struct})" if field == "sizeof" else f"offsetof({struct}, {field})"
                lines.append(f'printf("{struct}.{field} %zu\\n", (size_t){size});')
        for name in cls.shm_constants:
            lines.append(f'printf("{name} %llu\\n", (unsigned long long){name});')
        lines += ["return 0;", "}"]
        with tempfile.TemporaryDirectory() as folder:
            source, program = Path(folder) / "layout.c", Path(folder) / "layout"
            source.write_text("\n".join(lines))
            build = subprocess.run([compiler, "-std=c11", f"-I{REPO / 'include'}", str(source), "-o", str(program)],
                                   capture_output=True, text=True)
            if build.returncode != 0:
                raise AssertionError(f"the layout program does not compile:\n{build.stderr}")
            output = subprocess.run([str(program)], capture_output=True, text=True, check=True).stdout
        return dict((key, int(value)) for key, value in (line.split() for line in output.splitlines()))

    def test_structures(self):
        for struct, fields in self.structures.items():
            for field, offset in fields:
                with self.subTest(field=f"{struct}.{field}"):
                    self.assertEqual(offset, self.compiled[f"{struct}.{field}"])

    def test_mapping_constants(self):
        for name, value in self.shm_constants.items():
            with self.subTest(constant=name):
                self.assertEqual(value, self.compiled[name])


class ConstantsMatchTheHeader(unittest.TestCase):
    # family, macro prefix, prefixes of other families that share it
    FAMILIES = [
        (constants.FaultSite, "LMX_FAULT_", ("LMX_FAULT_SITE_COUNT",)),
        (constants.Window, "LMX_WIN_", ()),
        (constants.Detector, "LMX_DET_", ()),
        (constants.AvgType, "LMX_AVG_", ()),
        (constants.TraceMode, "LMX_TRACE_", ()),
        (constants.DcMode, "LMX_DC_", ()),
        (constants.IqMode, "LMX_IQ_", ()),
        (constants.EngineState, "LMX_ENGINE_", ()),
        (constants.StepTrust, "LMX_STEP_", ()),
        (constants.ZsDetector, "LMX_ZS_", ()),
        (constants.TriggerMode, "LMX_TRIG_", ()),
        (constants.Slope, "LMX_SLOPE_", ()),
        (constants.DurationRule, "LMX_DURATION_", ()),
        (constants.ListenMode, "LMX_LISTEN_", ()),
        (constants.Agc, "LMX_AGC_", ()),
        (constants.RecordState, "LMX_REC_", ("LMX_REC_END_",)),
        (constants.RecordEnd, "LMX_REC_END_", ()),
        (constants.SaveState, "LMX_SAVE_", ("LMX_SAVE_END_",)),
        (constants.SaveEnd, "LMX_SAVE_END_", ()),
        (constants.SegmentKind, "LMX_SEG_", ()),
    ]

    @classmethod
    def setUpClass(cls):
        cls.defines = header_defines(DSP_HEADER)

    def test_id_families(self):
        for family, prefix, others in self.FAMILIES:
            with self.subTest(family=family.__name__):
                declared = {name[len(prefix):]: value for name, value in self.defines.items()
                            if name.startswith(prefix) and not name.startswith(others)}
                self.assertEqual({member.name: int(member) for member in family}, declared)

    def test_plain_constants(self):
        for name, value in vars(constants).items():
            if name.startswith("LMX_"):
                with self.subTest(constant=name):
                    self.assertEqual(value, self.defines[name])
        self.assertEqual(constants.ABI_VERSION, self.defines["LMX_ABI_VERSION"])


class FailuresBecomeExceptions(unittest.TestCase):
    CASES = [
        # what fails, exception class, code, message
        ("config check", lambda: lumetra_dsp.config_check(fft_size=15), lumetra_dsp.InvalidArgumentError, -2,
         "configure: fft_size must be in 16..65536"),
        ("fault site", lambda: load_library().lmx_test_fault(11, 1), lumetra_dsp.InvalidArgumentError, -2,
         "test fault: unknown site 11"),
        ("window", lambda: lumetra_dsp.window_fill("hann", 1), lumetra_dsp.NullArgumentError, -1,
         "window fill: null output or n < 2"),
        ("test writer", lambda: lumetra_dsp.TestWriter(hz=0), lumetra_dsp.LumetraError, None,
         "test writer: hz must be in 1..1000000"),
    ]

    def test_cases(self):
        for what, call, error, code, message in self.CASES:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(caught.exception.message, message)
                self.assertIsInstance(caught.exception, lumetra_dsp.LumetraError)

    def test_the_code_name_is_in_the_text(self):
        with self.assertRaises(lumetra_dsp.LumetraError) as caught:
            lumetra_dsp.config_check(overlap_percent=91)
        self.assertEqual(str(caught.exception), "configure: overlap_percent must be in 0..90 (LMX_ERR_INVALID)")


class FailuresOnTwoThreads(unittest.TestCase):
    def test_each_thread_gets_its_own_message(self):
        bad = {"fft": dict(fft_size=15), "overlap": dict(overlap_percent=91)}
        expected = {"fft": "configure: fft_size must be in 16..65536",
                    "overlap": "configure: overlap_percent must be in 0..90"}
        wrong = []
        start = threading.Barrier(2)

        def fail_repeatedly(kind):
            start.wait()
            for _ in range(2000):
                try:
                    lumetra_dsp.config_check(**bad[kind])
                except lumetra_dsp.LumetraError as error:
                    if error.message != expected[kind]:
                        wrong.append((kind, error.message))
        threads = [threading.Thread(target=fail_repeatedly, args=(kind,)) for kind in bad]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
