#pragma once

#include "core/errors/Error.h"

#include <QString>
#include <QUrl>

#include <functional>

class Launcher;

// The support chat in the QQ client, or its number on the clipboard when the client is missing.
namespace support {

enum class ClientOutcome {
    Opened,      // the chat opened in the QQ client
    NotDetected, // no client for the chat scheme; the QQ download page was opened instead
    CannotOpen,  // neither the chat nor the download page could be opened
};

// The system's launcher failed to open an address it said it could open.
class LaunchError : public Error {
public:
    explicit LaunchError(const QString& message)
        : Error(message) {}
};

// "mqqwpa://im/chat?chat_type=wpa&uin=" + number + "&version=1&src_type=web".
QUrl chatAddress(const QString& number);

// The chat when the system can open it, otherwise the download page when it can open that. Raises
// LaunchError when the launcher fails to open either.
ClientOutcome openClient(Launcher& launcher, const QString& number, const QUrl& downloadPage);

// The button's label, the same in both languages.
QString buttonLabel();
// The snack bar after the number was copied, and its action's label.
QString copiedMessage(const QString& number);
QString openAgainLabel();

// The support button's press: opens the chat, or copies the number and asks for the snack bar whose
// action tries the client again. The launcher must outlive the snack bar's action.
class SupportContact {
public:
    struct Views {
        std::function<void(const QString& text)> copyToClipboard;
        // A snack bar with one action; the screen shows it only while it is still open.
        std::function<void(const QString& text, const QString& actionLabel, std::function<void()> action)>
            showSnackBar;
        // The screen's message handler: any other failure, as its text.
        std::function<void(const QString& text)> showMessage;
    };

    SupportContact(Launcher& launcher, QString number, QUrl downloadPage, Views views);

    void press();

private:
    Launcher& launcher_;
    QString number_;
    QUrl downloadPage_;
    Views views_;
};

} // namespace support
