/*
 * Delivers SIGINT and SIGTERM to the Qt event loop as an ordinary callback. The handler writes a
 * byte into a pipe, a socket notifier wakes on it, and the callback runs from there, free of the
 * limits of a signal handler. The object that watchInterrupts returns holds the watch: destroying
 * it puts the former signal actions back.
 */
#include "core/platform/Interrupts.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The signal handler may only do async-signal-safe work: it writes one byte into a pipe, and the
// event loop reads it.
int pipeEnds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
}

class InterruptWatch final : public QObject {
public:
    InterruptWatch(QObject* context, std::function<void()> onInterrupt) {
        if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return; // no pipe, no watch: the signals keep their default meaning
        }
        auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, context, [onInterrupt = std::move(onInterrupt)] {
            char bytes[16];
            // The pipe must be emptied or the notifier fires again at once; O_NONBLOCK ends the
            // loop. Signals that arrive before the drain share one callback.
            while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
            }
            onInterrupt();
        });
        // The handlers go in last, once the pipe they write to exists.
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGINT, SIGTERM}) {
            ::sigaction(signal, &action, &previous_[signal == SIGINT ? 0 : 1]);
        }
        installed_ = true;
    }
    ~InterruptWatch() override {
        if (installed_) {
            ::sigaction(SIGINT, &previous_[0], nullptr);
            ::sigaction(SIGTERM, &previous_[1], nullptr);
        }
    }

private:
    struct sigaction previous_[2] = {};
    bool installed_ = false;
};

} // namespace

std::unique_ptr<QObject> watchInterrupts(QObject* context, std::function<void()> onInterrupt) {
    return std::make_unique<InterruptWatch>(context, std::move(onInterrupt));
}
