#pragma once

#include "core/errors/Error.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdio>
#include <functional>
#include <utility>

namespace settings_detail {

// Unexpected failures of work nobody awaits end up on the console instead of vanishing with the task.
inline QCoro::Task<> reportingFailures(QCoro::Task<> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", what, qPrintable(errorText(e)));
    }
}

} // namespace settings_detail

// Lets work started from a button run on by itself. `whenDone` runs after it, failed or not, but only
// while `context` still exists: a screen may be closed before the work ends.
inline void runDetached(QCoro::Task<> task, QObject* context, std::function<void()> whenDone,
                        const char* what) {
    QCoro::Task<> guarded = settings_detail::reportingFailures(std::move(task), what);
    QCoro::connect(std::move(guarded), context, [whenDone = std::move(whenDone)] {
        if (whenDone) {
            whenDone();
        }
    });
}
