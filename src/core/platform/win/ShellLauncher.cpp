#include "core/platform/Launcher.h"

#include "core/platform/win/Shell.h"

#include <QDir>

namespace {

LaunchOutcome outcomeOf(const win32::ShellOutcome& outcome) {
    return LaunchOutcome{outcome.done, QString::fromStdWString(outcome.message)};
}

std::wstring nativePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// Hands addresses and files to the Windows shell; the scheme registry answers whether an address
// can be opened.
class ShellLauncher final : public Launcher {
public:
    bool canOpen(const QUrl& address) override {
        return win32::schemeIsRegistered(address.scheme().toStdWString());
    }

    LaunchOutcome openAddress(const QUrl& address) override {
        return outcomeOf(win32::shellOpenAddress(address.toString(QUrl::FullyEncoded).toStdWString()));
    }

    // Windows chooses the program by the file's extension; the media type adds nothing.
    LaunchOutcome openFile(const QString& path, const QString& /*typeHint*/) override {
        return outcomeOf(win32::shellOpenFile(nativePath(path)));
    }

    LaunchOutcome revealFile(const QString& path) override {
        return outcomeOf(win32::revealInExplorer(nativePath(path)));
    }
};

} // namespace

std::unique_ptr<Launcher> createLauncher() {
    return std::make_unique<ShellLauncher>();
}
