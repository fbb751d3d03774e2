#include "core/upload/ParallelismProbe.h"

#include <algorithm>

using std::chrono::milliseconds;

ParallelismProbe::ParallelismProbe(int start, int most, milliseconds window)
    : parallel_(std::clamp(start, 1, std::max(most, 1)))
    , most_(std::max(most, 1))
    , window_(std::max(window, milliseconds(1)))
    , settled_(parallel_ >= most_) {}

void ParallelismProbe::advance(milliseconds to) {
    to = std::max(to, now_);
    if (from_) {
        const milliseconds begin = std::max(now_, *from_);
        const milliseconds end = to_ ? std::min(to, *to_) : to;
        if (end > begin) {
            area_ += static_cast<double>(inFlight_) * static_cast<double>((end - begin).count());
        }
    }
    now_ = to;
}

void ParallelismProbe::restart(milliseconds at) {
    from_ = at;
    to_.reset();
    area_ = 0;
    starts_ = 0;
    answers_ = 0;
    took_ = 0;
    bytes_ = 0;
}

void ParallelismProbe::started(milliseconds at) {
    advance(at);
    ++inFlight_;
    if (!from_) {
        restart(at); // the first parts are measured, their connections' setting up included
    }
    if (settled_ || to_ || at < *from_) {
        return;
    }
    if (at - *from_ >= window_ && starts_ > 0) {
        to_ = at; // this part belongs to the next window, if any
        return;
    }
    ++starts_;
}

void ParallelismProbe::begin() {
    inFlight_ = 0;
    from_.reset();
    to_.reset();
}

bool ParallelismProbe::answered(qint64 bytes, milliseconds startedAt, milliseconds at, bool failed,
                                bool measuring) {
    advance(at);
    inFlight_ = std::max(inFlight_ - 1, 0);
    if (settled_ || !measuring) {
        return false;
    }
    const int before = parallel_;
    if (failed) {
        // More parts may be what the far end refuses: back to the last step that went through.
        parallel_ = previous_ > 0 ? previous_ : parallel_;
        settled_ = true;
        return parallel_ != before;
    }
    if (!from_ || startedAt < *from_ || (to_ && startedAt >= *to_)) {
        return false;
    }
    ++answers_;
    took_ += static_cast<double>(std::max(at - startedAt, milliseconds(1)).count());
    bytes_ += static_cast<double>(bytes);
    if (!to_ || answers_ < starts_) {
        return false;
    }
    const double length = static_cast<double>((*to_ - *from_).count());
    // Parts answered per millisecond (in flight on average over the time each took), times their size.
    if (judge(area_ / length / (took_ / answers_) * (bytes_ / answers_))) {
        restart(at);
    } else {
        from_ = at; // settled: nothing more is measured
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
