#pragma once

#include "core/platform/ToastPresenter.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <optional>

// Shows toasts through the freedesktop notification service (org.freedesktop.Notifications) on the
// session bus: the title becomes the summary, the body the body, the application id the sender's name.
// Every call is asynchronous and its failure is ignored; without a session bus nothing happens.
class FreedesktopToastPresenter : public QObject, public ToastPresenter {
public:
    explicit FreedesktopToastPresenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                       QObject* parent = nullptr);

    void present(const QString& tag, const QString& title, const QString& body,
                 const QString& appId) override;

private:
    void notify(const QString& appId, const QString& summary, const QString& body);

    QDBusConnection bus_;
    // Servers that understand markup in the body would swallow "<" and "&"; unknown until asked.
    std::optional<bool> bodyMarkup_;
};
