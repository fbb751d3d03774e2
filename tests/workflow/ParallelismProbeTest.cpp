#include "core/upload/ParallelismProbe.h"

#include "core/upload/AcceleratedTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr double kMiB = 1024.0 * 1024.0 / 1000.0; // 1 MiB/s in bytes per millisecond

// A link, as the rate each body moves at while `bodies` bodies are moving (bytes per millisecond).
using Link = std::function<double(int bodies)>;

Link shaped(double perConnection, double inTotal) {
    return [perConnection, inTotal](int bodies) {
        const double share = inTotal > 0 ? inTotal / bodies : 1e18;
        return std::min(perConnection > 0 ? perConnection : 1e18, share);
    };
}

// The transfer as the probe sees it, a millisecond at a time: as many bodies moving as the probe asks
// for; a body that is through is answered `answerMs` later, plus up to 5 ms of jitter (a real machine's
// scheduling), while its lane starts the next part at once. Runs until `done` says so or a minute.
void drive(ParallelismProbe& probe, const Link& link, double partBytes, int answerMs, std::uint32_t seed,
           const std::function<bool()>& done) {
    struct Body {
        double left;
        int startedAt;
    };
    struct Answer {
        int at, startedAt;
    };
    std::vector<Body> bodies;
    std::vector<Answer> answers;
    std::uint32_t random = seed;
    const auto jitter = [&random] {
        random = random * 1664525U + 1013904223U;
        return static_cast<int>((random >> 16) % 6);
    };
    for (int now = 0; now < 60000 && !done(); ++now) {
        while (static_cast<int>(bodies.size()) < probe.parallel()) {
            bodies.push_back({partBytes, now});
            probe.started(milliseconds(now));
        }
        std::sort(answers.begin(), answers.end(),
                  [](const Answer& a, const Answer& b) { return a.at < b.at; });
        while (!answers.empty() && answers.front().at <= now) {
            const Answer answer = answers.front();
            answers.erase(answers.begin());
            probe.answered(static_cast<qint64>(partBytes), milliseconds(answer.startedAt), milliseconds(now),
                           false);
        }
        const double rate = link(static_cast<int>(bodies.size()));
        for (Body& body : bodies) {
            body.left -= rate;
            if (body.left <= 0) {
                answers.push_back({now + answerMs + jitter(), body.startedAt});
                body = {partBytes + body.left, now};
                probe.started(milliseconds(now));
            }
        }
    }
}

} // namespace

// Wherever in a round of answers a measurement falls, a link shared by all parts holds the parallelism
// where it started, a link that limits each connection takes it to the most, and a step is kept only
// for a rise of 15 %.
TEST(ParallelismProbe, DoublesWhileTheRateRisesByFifteenPercentAndHoldsWhereItStops) {
    struct Case {
        const char* name;
        Link link;
        double partBytes;
        int answerMs;
        int chosen;
    };
    const Link rise20Then5 = [](int bodies) {
        return (bodies >= 16 ? 1.26 : bodies >= 8 ? 1.2 : 1.0) / bodies * 4 * kMiB;
    };
    const Link rise10 = [](int bodies) { return (bodies >= 8 ? 1.1 : 1.0) / bodies * 4 * kMiB; };
    const Case cases[] = {
        {"shaped in total, 256 KiB parts", shaped(0, 4 * kMiB), 256 * 1024, 1, 4},
        {"shaped in total, long answers", shaped(0, 40 * kMiB), 4 * 1024 * 1024, 150, 4},
        {"shaped per connection", shaped(1 * kMiB, 0), 256 * 1024, 1, 16},
        {"long link: 4 MiB/s each, 40 MiB/s in all", shaped(4 * kMiB, 40 * kMiB), 4 * 1024 * 1024, 150, 16},
        {"a rise of 20 %, then of 5 %", rise20Then5, 256 * 1024, 20, 8},
        {"a rise of 10 %", rise10, 256 * 1024, 20, 4},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 10; ++seed) {
            ParallelismProbe probe(AcceleratedOptions::kAutoStart, AcceleratedOptions::kMaxParallel,
                                   milliseconds(500));
            drive(probe, c.link, c.partBytes, c.answerMs, seed, [&probe] { return probe.settled(); });
            EXPECT_TRUE(probe.settled()) << c.name << ", seed " << seed;
            EXPECT_EQ(probe.parallel(), c.chosen) << c.name << ", seed " << seed;
        }
    }
}

// A failed part stops the search at the last parallelism that went through, for good; before any
// step, at the first.
TEST(ParallelismProbe, AFailureGoesBackAStepAndHolds) {
    ParallelismProbe probe(4, 16, milliseconds(100));
    drive(probe, shaped(1 * kMiB, 0), 64 * 1024, 1, 1, [&probe] { return probe.parallel() == 16; });
    ASSERT_EQ(probe.parallel(), 16);
    EXPECT_TRUE(probe.answered(1000, milliseconds(100000), milliseconds(100001), true));
    EXPECT_EQ(probe.parallel(), 8);
    EXPECT_TRUE(probe.settled());
    drive(probe, shaped(1 * kMiB, 0), 64 * 1024, 1, 1, [] { return false; });
    EXPECT_EQ(probe.parallel(), 8);

    ParallelismProbe first(4, 16, milliseconds(100));
    first.started(milliseconds(0));
    EXPECT_FALSE(first.answered(1000, milliseconds(0), milliseconds(10), true));
    EXPECT_EQ(first.parallel(), 4);
    EXPECT_TRUE(first.settled());
}
