#include "core/notify/ToastUtil.h"
#include "core/platform/InstallerPlatform.h"
#include "core/platform/PasswordProtector.h"
#include "core/platform/ToastPresenter.h"
#include "core/prefs/SettingsStore.h"
#include "gui/app/MainWindow.h"
#include "gui/app/RootApplication.h"
#include "gui/app/Startup.h"
#include "gui/home/HomeScreen.h"
#include "gui/platform/FileOpenDialog.h"

#include "BrenlowVersion.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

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
    // Proof that an installation works, also without a display (QT_QPA_PLATFORM=offscreen): the
    // window's title and how this copy was installed once the first screen is drawn, then quit.
    if (QApplication::arguments().contains(QStringLiteral("--quit-after-first-screen"))) {
        QObject::connect(
            root->homeScreen(), &HomeScreen::firstFrameShown, &application, [&root, &application] {
                const QString format = installerPlatform().assetFormat;
                std::printf("%s\ninstalled from: %s\n", qUtf8Printable(root->window()->windowTitle()),
                            format.isEmpty() ? "source" : qUtf8Printable(format));
                std::fflush(stdout);
                QTimer::singleShot(0, &application, &QApplication::quit);
            });
    }
    const int status = QApplication::exec();
    ToastUtil::install(nullptr);
    SettingsStore::install(nullptr);
    return status;
}
