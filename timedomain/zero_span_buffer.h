// Complex samples of one zero-span stage, held by their sample index: element
// 0 of `i` and `q` is sample `base`. The capacity is fixed when the chain is
// designed; the stages never hold more than it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lmx {

class ZsSampleBuffer {
public:
    // `zeros` zero samples before sample 0. Throws std::bad_alloc.
    ZsSampleBuffer(std::size_t capacity, int64_t zeros) : i_(capacity), q_(capacity), base_(-zeros), count_(zeros) {}

    int64_t end() const { return base_ + count_; }  // one past the newest sample
    std::size_t capacity() const { return i_.size(); }

    const float* i_at(int64_t index) const { return i_.data() + (index - base_); }
    const float* q_at(int64_t index) const { return q_.data() + (index - base_); }

    // Room for new samples: write them here, then call appended().
    float* tail_i() { return i_.data() + count_; }
    float* tail_q() { return q_.data() + count_; }
    void appended(std::size_t n) { count_ += static_cast<int64_t>(n); }

    // Forgets the samples before `index`.
    void drop_before(int64_t index) {
        const int64_t d = index - base_;
        if (d <= 0) return;
        const auto kept = static_cast<std::size_t>(count_ - d);
        std::memmove(i_.data(), i_.data() + d, kept * sizeof(float));
        std::memmove(q_.data(), q_.data() + d, kept * sizeof(float));
        base_ = index;
        count_ -= d;
    }

private:
    std::vector<float> i_;
    std::vector<float> q_;
    int64_t base_;
    int64_t count_;
};

}  // namespace lmx
