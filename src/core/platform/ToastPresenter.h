#pragma once

#include <QString>

#include <memory>

// Hands one toast to the operating system's notification centre. Returns at once; a refusal or
// failure of the system is swallowed.
class ToastPresenter {
public:
    virtual ~ToastPresenter() = default;
    // A toast with the same tag replaces an earlier one where the system supports it.
    virtual void present(const QString& tag, const QString& title, const QString& body,
                         const QString& appId) = 0;
};

// The operating system's implementation (the freedesktop notification service on Linux).
std::unique_ptr<ToastPresenter> createToastPresenter();
