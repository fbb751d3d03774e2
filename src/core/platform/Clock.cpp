/*
 * Supplies the real clock as one shared object without state, which reads local system time and
 * leaves delays to Qt's event loop.
 */
#include "core/platform/Clock.h"

#include <QTimer>

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    void singleShot(int ms, QObject* context, std::function<void()> callback) override {
        QTimer::singleShot(ms, context, std::move(callback));
    }
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}
