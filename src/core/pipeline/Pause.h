/*
 * Suspends a coroutine on both a timer and the cancel signal, and the first to fire resumes it;
 * the caller must ask the cancel handle which it was.
 */
#pragma once

#include "core/net/CancelHandle.h"
#include "core/platform/Clock.h"

#include <QObject>

#include <coroutine>
#include <memory>
#include <utility>

// Waits `ms` on the run's clock, or until the run is cancelled, whichever comes first.
struct Pause {
    Clock& clock;
    QObject* context;
    net::CancelHandle& cancel;
    int ms;

    bool await_ready() const { return ms <= 0 || cancel.isCancelled(); }
    void await_suspend(std::coroutine_handle<> waiting) const {
        // Both callbacks share this flag, which outlives the Pause through their copies: the later
        // one finds it set and does not resume the coroutine twice.
        auto resumed = std::make_shared<bool>(false);
        const auto resume = [waiting, resumed] {
            if (!std::exchange(*resumed, true)) {
                waiting.resume();
            }
        };
        clock.singleShot(ms, context, resume);
        QObject::connect(&cancel, &net::CancelHandle::cancelled, &cancel, resume);
    }
    void await_resume() const noexcept {}
};
