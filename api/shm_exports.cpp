// Exports of the shared-memory area: the test writer.
#include <memory>

#include "api/call_frame.h"
#include "shm/test_writer.h"

extern "C" {

// A test writer is started and handed to the caller as an opaque handle, which the caller then
// owns and must give back once to the stop call. If start leaves the pointer empty, the result is
// null.
LMX_API lmx_test_writer* LMX_CALL lmx_test_writer_start(const char* mapping_name, uint32_t hz) {
    std::unique_ptr<lmx::TestWriter> writer;
    lmx::guarded([&] { return lmx::TestWriter::start(mapping_name, hz, writer); }, lmx::kTestWriterFailure);
    return reinterpret_cast<lmx_test_writer*>(writer.release());
}

LMX_API int32_t LMX_CALL lmx_test_writer_stop(lmx_test_writer* writer) {
    if (writer == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "test writer: null handle");
    return lmx::guarded([&] {
        delete reinterpret_cast<lmx::TestWriter*>(writer);
        return LMX_OK;
    });
}

}  // extern "C"
