#include "core/notify/ToastUtil.h"
#include "core/platform/PasswordProtector.h"
#include "core/platform/ToastPresenter.h"
#include "core/prefs/SettingsStore.h"
#include "gui/app/RootApplication.h"
#include "gui/app/Startup.h"
#include "gui/platform/FileOpenDialog.h"

#include "BrenlowVersion.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    // The web pages of the settings share the window's OpenGL context; it must be said before the
    // application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kBrenlowName));
    QApplication::setApplicationVersion(QString::fromLatin1(kBrenlowVersion));
    // Ties the window to data/com.tavrik.brenlow.desktop (its icon and name in the shell).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kBrenlowAppId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));

    SettingsStore store;
    ToastUtil toasts(createToastPresenter());
    const std::unique_ptr<PasswordProtector> protector =
        createPasswordProtector(QString::fromLatin1(kBrenlowAppId));
    const std::unique_ptr<FileOpenDialog> files = createFileOpenDialog();

    StartupServices services;
    services.store = &store;
    services.toasts = &toasts;
    services.protector = protector.get();
    services.files = files.get();
    const std::unique_ptr<RootApplication> root = startBrenlow(services);
    const int status = QApplication::exec();
    ToastUtil::install(nullptr);
    SettingsStore::install(nullptr);
    return status;
}
