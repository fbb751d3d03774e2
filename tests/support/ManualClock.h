#pragma once

#include "core/platform/Clock.h"

#include <QPointer>

#include <vector>

namespace testing_support {

// A clock that only moves when the test says so; one-shot delays fire from advance().
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0)))
        : now_(std::move(start)) {}

    QDateTime now() const override {
        QDateTime current = now_;
        now_ = now_.addMSecs(stepPerReadMs_);
        return current;
    }
    void singleShot(int ms, QObject* context, std::function<void()> callback) override {
        pending_.push_back({now_.addMSecs(ms), context, std::move(callback)});
    }

    // Moves the time on and runs every delay that has come due, in order.
    void advance(int ms) {
        now_ = now_.addMSecs(ms);
        for (bool fired = true; fired;) {
            fired = false;
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->due <= now_) {
                    Pending due = std::move(*it);
                    pending_.erase(it);
                    if (due.context) {
                        due.callback();
                    }
                    fired = true;
                    break;
                }
            }
        }
    }
    std::size_t pendingCount() const { return pending_.size(); }
    // Every read of the time moves it on by this much (speeds become deterministic).
    void setStepPerRead(int ms) { stepPerReadMs_ = ms; }

private:
    struct Pending {
        QDateTime due;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    mutable QDateTime now_;
    int stepPerReadMs_ = 0;
    std::vector<Pending> pending_;
};

} // namespace testing_support
