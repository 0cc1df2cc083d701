"""The library's test writer: a mapping of its own filled with a known synthetic pattern,
for exercising a mapping reader without a receiver or an engine.

    with TestWriter("ui-check", hz=1000) as writer:
        with MappingReader(writer.mapping_name) as reader:
            ...
"""

from .engine import unique_mapping_name
from .library import load_library


class TestWriter:
    __test__ = False  # not a test case, whatever a test runner thinks of the name

    def __init__(self, mapping_name=None, hz=1000, library=None):
        self._lib = library or load_library()
        self.mapping_name = mapping_name or unique_mapping_name("lumetra-test-writer")
        self._handle = self._lib.lmx_test_writer_start(self.mapping_name.encode("utf-8"), hz)

    def close(self):
        """Stops the writer (the header's engine_state becomes 2) and closes its mapping. Safe to repeat."""
        handle, self._handle = self._handle, None
        if handle:
            self._lib.lmx_test_writer_stop(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
