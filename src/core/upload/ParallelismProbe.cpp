#include "core/upload/ParallelismProbe.h"

#include <algorithm>

ParallelismProbe::ParallelismProbe(int start, int most, std::chrono::milliseconds window)
    : parallel_(std::clamp(start, 1, std::max(most, 1)))
    , most_(std::max(most, 1))
    , window_(std::max(window, std::chrono::milliseconds(1)))
    , settled_(parallel_ >= most_) {}

bool ParallelismProbe::answered(qint64 bytes, std::chrono::milliseconds at, bool failed) {
    if (settled_) {
        return false;
    }
    const int before = parallel_;
    if (failed) {
        // More parts may be what the far end refuses: back to the last step that went through.
        parallel_ = previous_ > 0 ? previous_ : parallel_;
        settled_ = true;
        return parallel_ != before;
    }
    if (!settleUntil_) {
        settleUntil_ = at + window_;
        return false;
    }
    if (at < *settleUntil_) {
        return false;
    }
    // The rate between two answers: the bytes of the later ones over the time between.
    if (!measureFrom_) {
        measureFrom_ = at;
        measured_ = 0;
        return false;
    }
    measured_ += bytes;
    const std::chrono::milliseconds length = at - *measureFrom_;
    if (length < window_) {
        return false;
    }
    const bool changed = judge(static_cast<double>(measured_) / static_cast<double>(length.count()));
    if (changed) {
        settleUntil_ = at + window_;
        measureFrom_.reset();
    }
    return parallel_ != before;
}

bool ParallelismProbe::judge(double rate) {
    if (previous_ == 0 || rate >= previousRate_ * kRise) {
        if (parallel_ >= most_) {
            settled_ = true;
            return false;
        }
        previous_ = parallel_;
        previousRate_ = rate;
        parallel_ = std::min(most_, parallel_ * 2);
        return true;
    }
    parallel_ = previous_;
    settled_ = true;
    return false;
}
