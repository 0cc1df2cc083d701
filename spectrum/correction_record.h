// The per-frame DC and I/Q correction that PowerStage::run_iq8 applies.
#pragma once

namespace lmx {

// re = I - dc_i, im = gain * (Q - dc_q) + cross * (I - dc_i), with the DC
// either taken from dc_i/dc_q (full-scale units, counts / 128) or, when
// subtract_frame_mean is set, measured over the frame itself. With cross == 0
// and gain == 1 exactly (a NaN in either does not count) Q passes unchanged.
struct CorrectionRecord {
    float dc_i = 0.0f;
    float dc_q = 0.0f;
    float cross = 0.0f;
    float gain = 1.0f;
    bool subtract_frame_mean = false;
};

// No DC given, no gain or phase correction; the frame's own mean is
// subtracted when the DC mode asks for it.
constexpr CorrectionRecord neutral_correction(bool subtract_frame_mean) {
    return CorrectionRecord{0.0f, 0.0f, 0.0f, 1.0f, subtract_frame_mean};
}

}  // namespace lmx
