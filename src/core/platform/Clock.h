#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

// Time as the upload workflow sees it: the current moment and one-shot delays. Tests install a
// manual clock so that the 3- and 5-second resets need no real waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Runs callback once after ms milliseconds, unless context is destroyed first.
    virtual void singleShot(int ms, QObject* context, std::function<void()> callback) = 0;

    // The real clock and Qt's timers.
    static Clock& system();
};
