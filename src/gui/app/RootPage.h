#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

class Clock;
class HomeScreen;
class ToastUtil;
class Translations;

// The home route: it holds the HomeScreen for the program's whole life and turns back requests into
// "press again to exit": the first request shows a toast, a second one within one second (the
// boundary included) asks for the program to end.
class RootPage : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kExitWindowMs = 1000;

    // `toasts` null means the process-wide ToastUtil.
    RootPage(HomeScreen* home, const Translations& catalogue, Clock& clock, ToastUtil* toasts,
             QWidget* parent = nullptr);

    HomeScreen* home() const { return home_; }
    void handleBackRequest();
    const std::optional<QDateTime>& lastBackRequest() const { return lastBackRequest_; }

Q_SIGNALS:
    void exitRequested();

private:
    HomeScreen* home_;
    const Translations& catalogue_;
    Clock& clock_;
    ToastUtil* toasts_;
    std::optional<QDateTime> lastBackRequest_;
};
