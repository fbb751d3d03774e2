#include "core/platform/Interrupts.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <windows.h>

namespace {

// The console calls its handlers on a thread of its own: the request is passed to the event loop.
QPointer<QObject> target;
std::function<void()> handler;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (target) {
            QMetaObject::invokeMethod(
                target, [] { handler(); }, Qt::QueuedConnection);
        }
        return TRUE;
    default:
        return FALSE; // closing the console ends the process whatever a handler does
    }
}

class InterruptWatch final : public QObject {
public:
    InterruptWatch(QObject* context, std::function<void()> onInterrupt) {
        target = context;
        handler = std::move(onInterrupt);
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    }
    ~InterruptWatch() override {
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        target = nullptr;
    }
};

} // namespace

std::unique_ptr<QObject> watchInterrupts(QObject* context, std::function<void()> onInterrupt) {
    return std::make_unique<InterruptWatch>(context, std::move(onInterrupt));
}
