#pragma once

#include "core/errors/Error.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdio>
#include <functional>
#include <utility>

namespace detached_detail {

// Unexpected failures of work nobody awaits end up on the console instead of vanishing with the task.
template <typename T> QCoro::Task<> reportingFailures(QCoro::Task<T> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", what, qPrintable(errorText(e)));
    }
}

} // namespace detached_detail

// Lets work started from a button run on by itself; its result, if any, is of no further use.
// `whenDone` runs after it, failed or not, but only while `context` still exists: a screen may be
// closed before the work ends.
template <typename T>
void runDetached(QCoro::Task<T> task, QObject* context, std::function<void()> whenDone, const char* what) {
    QCoro::Task<> guarded = detached_detail::reportingFailures(std::move(task), what);
    QCoro::connect(std::move(guarded), context, [whenDone = std::move(whenDone)] {
        if (whenDone) {
            whenDone();
        }
    });
}
