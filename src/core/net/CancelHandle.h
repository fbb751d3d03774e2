#pragma once

#include "core/errors/Error.h"

#include <QObject>
#include <QString>

namespace net {

// A request ended by its client's cancel handle.
class CancelledError : public Error {
public:
    explicit CancelledError(const QString& reason)
        : Error(QStringLiteral("Cancelled: ") + reason) {}
};

// Ends the requests of the clients made with it: the request in flight is aborted at once and every
// later one fails before it is sent. One handle per run; a cancelled handle stays cancelled.
class CancelHandle : public QObject {
    Q_OBJECT
public:
    void cancel(const QString& reason);
    bool isCancelled() const noexcept { return cancelled_; }
    const QString& reason() const noexcept { return reason_; }
Q_SIGNALS:
    void cancelled();

private:
    bool cancelled_ = false;
    QString reason_;
};

} // namespace net
