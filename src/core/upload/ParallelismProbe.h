#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

// Chooses how many parts travel at once by measuring the transfer's rate. It starts small and doubles
// the parts while each step still raises the rate by 15 % (up to a most), and holds once a step stops
// raising it (going back to the step before) or a part fails.
//
// The rate comes from the parts' own lives, not from counting answers in a window: with N parts in
// flight the answers come in rounds (on a link shared by all, the N parts finish nearly together), and
// where a window falls in a round would move the count by up to a round. By Little's law the parts
// answered per second are the parts in flight on average over the window (an exact integral of the
// starts and answers) divided by how long a part started in the window took from its start to its
// answer; times the bytes of such a part, that is the rate, whatever the rounds look like. The bytes a
// connection has taken from the program would say little: the system buffers whole parts.
class ParallelismProbe {
public:
    static constexpr double kRise = 1.15;

    // window: how long each measurement lasts at the least. A measurement starts with the first parts and
    // again at each change, so that the parts of new connections, which pay for setting them up, are
    // measured as they would run (a rise is never seen for want of that cost).
    ParallelismProbe(int start, int most, std::chrono::milliseconds window);

    int parallel() const { return parallel_; }
    bool settled() const { return settled_; }

    // A file's transfer begins: what was measured of the one before (another size of parts, parts
    // that ended untold) is dropped; the choice so far stays.
    void begin();
    // An attempt at a part began at `at` (on a clock with any fixed origin).
    void started(std::chrono::milliseconds at);
    // A part of `bytes` whose attempt began at `startedAt` was answered at `at`; `failed`: a part failed
    // since the last call. Without `measuring` (no part waits to be started: the tail says nothing of
    // what more parts would do) the answer is only counted off. Returns whether the parallelism changed.
    bool answered(qint64 bytes, std::chrono::milliseconds startedAt, std::chrono::milliseconds at,
                  bool failed, bool measuring = true);

private:
    void advance(std::chrono::milliseconds to);
    bool judge(double rate);
    void restart(std::chrono::milliseconds at);

    int parallel_;
    int most_;
    std::chrono::milliseconds window_;
    int previous_ = 0; // the parallelism before the last step, once a step was taken
    double previousRate_ = 0;
    bool settled_ = false;

    int inFlight_ = 0;
    std::chrono::milliseconds now_{0};
    // The measurement: parts in flight integrated over time from its start until the window closes (at
    // the first start after `window_`); judged once every part started in it has been answered.
    std::optional<std::chrono::milliseconds> from_;
    std::optional<std::chrono::milliseconds> to_;
    double area_ = 0; // parts × milliseconds
    int starts_ = 0;
    int answers_ = 0;
    double took_ = 0; // milliseconds, of the window's parts together
    double bytes_ = 0;
};
