// The engine's channel and listen setters: the engine lock, then the stage.
#include "engine/engine.h"

namespace lmx {

int32_t Engine::set_channel(int32_t index, const lmx_channel& channel) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    return channels_->set_channel(index, channel, configured_ ? config_.sample_rate_hz : 0.0);
}

int32_t Engine::set_listen(const lmx_listen& listen) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    return channels_->set_listen(listen);
}

int32_t Engine::pause_channels(int32_t pause) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    channels_->pause(pause != 0);
    return LMX_OK;
}

}  // namespace lmx
