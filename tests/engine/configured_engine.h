// An engine made through the C interface, bound to its own mapping, watching
// a UI process when given one, and configured with fast_config; destroyed
// with the object unless released.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "lumetra_dsp.h"
#include "tests/engine/engine_fixture.h"

namespace lmx_test {

inline lmx_stats stats_of(lmx_engine* engine) {
    lmx_stats s{};
    EXPECT_EQ(lmx_engine_stats(engine, &s), LMX_OK);
    return s;
}

class ConfiguredEngine {
public:
    explicit ConfiguredEngine(std::string name, uint32_t ui_pid = 0)
        : name_(std::move(name)), handle_(lmx_engine_create(name_.c_str(), ui_pid)) {
        EXPECT_NE(handle_, nullptr) << lmx_last_error();
        const lmx_config config = fast_config();
        if (handle_ != nullptr) EXPECT_EQ(lmx_engine_configure(handle_, &config, 1), LMX_OK) << lmx_last_error();
    }
    ~ConfiguredEngine() { lmx_engine_destroy(handle_); }
    ConfiguredEngine(const ConfiguredEngine&) = delete;
    ConfiguredEngine& operator=(const ConfiguredEngine&) = delete;

    lmx_engine* handle() const { return handle_; }
    const std::string& name() const { return name_; }
    lmx_stats stats() const { return stats_of(handle_); }
    lmx_engine* release() { return std::exchange(handle_, nullptr); }

private:
    std::string name_;
    lmx_engine* handle_;
};

}  // namespace lmx_test
