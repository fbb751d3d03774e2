/*
 * Turns each toast into a Notify call on D-Bus, escaping the body when the notification server
 * reads markup. The first toast asks the server for its capabilities and is sent from the reply's
 * handler; the answer stays in bodyMarkup_, so later toasts go straight to notify. Nothing here
 * waits for a reply.
 */
#include "core/platform/linux/FreedesktopToastPresenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <utility>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

FreedesktopToastPresenter::FreedesktopToastPresenter(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus)) {}

void FreedesktopToastPresenter::present(const QString& /*tag*/, const QString& summary, const QString& body,
                                        const QString& appId) {
    if (!bus_.isConnected()) {
        return;
    }
    if (bodyMarkup_) {
        notify(appId, summary, body);
        return;
    }
    const auto call = bus_.asyncCall(
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities")));
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    // With this as the receiver, a reply that arrives after the presenter is gone runs nothing.
    // Toasts presented before the first reply each send their own query.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, appId, summary, body](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QStringList> reply = *finished;
                // bodyMarkup_ stays unset on this path, so the next toast asks again.
                if (reply.isError()) {
                    return; // no notification service: nothing to show
                }
                bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
                notify(appId, summary, body);
            });
}

void FreedesktopToastPresenter::notify(const QString& appId, const QString& summary, const QString& body) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), appId}};
    // The argument types must match Notify's signature, hence the casts: uint 0 replaces no
    // earlier notification, int -1 leaves the expiry time to the server.
    message << appId << uint(0) << QString() << summary
            << (bodyMarkup_.value_or(false) ? body.toHtmlEscaped() : body) << QStringList() << hints
            << int(-1);
    // The reply (the notification's id) is of no use; a failure is ignored.
    bus_.asyncCall(message);
}

std::unique_ptr<ToastPresenter> createToastPresenter() {
    return std::make_unique<FreedesktopToastPresenter>();
}
