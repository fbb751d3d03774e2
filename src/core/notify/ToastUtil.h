#pragma once

#include <QString>

#include <memory>

class Clock;
class ToastPresenter;

// Short messages as desktop notifications, for what belongs to no screen (the press-again-to-exit
// hint). One instance per process: start-up creates it, installs it and calls `init` with the
// product's name and application id.
class ToastUtil {
public:
    // `clock` null means the system clock.
    explicit ToastUtil(std::unique_ptr<ToastPresenter> presenter, Clock* clock = nullptr);
    ~ToastUtil();
    ToastUtil(const ToastUtil&) = delete;
    ToastUtil& operator=(const ToastUtil&) = delete;

    void init(const QString& appName, const QString& appId);
    const QString& appName() const { return appName_; }
    const QString& appId() const { return appId_; }

    // Hands the toast to the system and returns at once; the system's failures are ignored. Before
    // `init` only a console line is printed.
    void show(const QString& message);

    // The process-wide toasts (null until start-up installs them).
    static ToastUtil* instance();
    static void install(ToastUtil* toasts);

private:
    std::unique_ptr<ToastPresenter> presenter_;
    Clock& clock_;
    bool initialised_ = false;
    QString appName_;
    QString appId_;
};
