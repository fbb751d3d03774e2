#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

// Chooses how many parts travel at once by measuring the transfer's rate from the parts' answers (the
// bytes a connection has taken from the program say little: the system buffers whole parts). It starts
// small and doubles the parts while each step still raises the rate by 15 % (up to a most), and
// holds once a step stops raising it (going back to the step before) or a part fails.
class ParallelismProbe {
public:
    static constexpr double kRise = 1.15;

    // window: how long each measurement lasts; the same time after each change (and after the first
    // answer) lets the new connections settle and is not judged.
    ParallelismProbe(int start, int most, std::chrono::milliseconds window);

    int parallel() const { return parallel_; }
    bool settled() const { return settled_; }

    // A part of `bytes` was answered at `at` (from any fixed origin) while parts still waited to be
    // started; `failed`: a part failed since the last call. Returns whether the parallelism changed.
    bool answered(qint64 bytes, std::chrono::milliseconds at, bool failed);

private:
    bool judge(double rate);

    int parallel_;
    int most_;
    std::chrono::milliseconds window_;
    int previous_ = 0; // the parallelism before the last step, once a step was taken
    double previousRate_ = 0;
    std::optional<std::chrono::milliseconds> settleUntil_;
    std::optional<std::chrono::milliseconds> measureFrom_;
    qint64 measured_ = 0;
    bool settled_ = false;
};
