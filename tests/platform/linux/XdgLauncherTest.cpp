// The freedesktop launcher and folders against a private XDG configuration: nothing of the user's own
// desktop is read, and nothing is opened.
#include "core/platform/linux/XdgLauncher.h"
#include "core/platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// A failed assertion returns from this helper, not from the calling test, which carries on with
// the failure recorded. The text is on disk when the call returns, because `file` closes as it
// goes out of scope.
void writeFile(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Points every XDG directory at a temporary folder for one test and restores the environment after.
class PrivateXdg : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* name : kVariables) {
            // Saved before it is cleared, with nullopt for a variable that was not set, so that
            // TearDown can tell that from one set to an empty value.
            saved.emplace_back(name,
                               qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qunsetenv(name);
        }
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        qputenv("XDG_CONFIG_DIRS", path("etc-xdg").toUtf8());
        qputenv("XDG_DATA_DIRS", path("share").toUtf8());
        // The plain freedesktop lookup, whatever desktop the test machine runs.
        qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }

    QString path(const QString& relative) const { return root.filePath(relative); }

    // An empty program leaves the desktop file out, as an uninstalled program does.
    void registerHandler(const QString& scheme, const QString& desktopFile, const QString& program) {
        QFile list(path("config/mimeapps.list"));
        // Asked before the open below, which creates the file: a second registration must add its
        // line under the existing group header and not write another.
        const bool fresh = !list.exists();
        ASSERT_TRUE(QDir().mkpath(path("config")));
        ASSERT_TRUE(list.open(QIODevice::Append));
        if (fresh) {
            list.write("[Default Applications]\n");
        }
        list.write(QStringLiteral("x-scheme-handler/%1=%2\n").arg(scheme, desktopFile).toUtf8());
        if (program.isEmpty()) {
            return;
        }
        // For the scheme mqqwpa this writes Exec=/bin/true %u: arg() fills the numbered places and
        // leaves %u, the desktop entry field code for the address, as it is. The folder lies under
        // the XDG_DATA_HOME set in SetUp.
        writeFile(path("data/applications/") + desktopFile,
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=%1 handler\nExec=%2 %u\n"
                                 "MimeType=x-scheme-handler/%1;\n")
                      .arg(scheme, program)
                      .toUtf8());
    }

    // The first five get private values in SetUp and the rest stay unset during a test. A variable
    // that SetUp starts to set must be listed here too, or its value outlives the test.
    static constexpr const char* kVariables[] = {
        "XDG_CONFIG_HOME",         "XDG_DATA_HOME",   "XDG_CONFIG_DIRS",     "XDG_DATA_DIRS",
        "XDG_CURRENT_DESKTOP",     "XDG_MENU_PREFIX", "KDE_FULL_SESSION",    "GNOME_DESKTOP_SESSION_ID",
        "MATE_DESKTOP_SESSION_ID", "DESKTOP_SESSION", "LXQT_SESSION_CONFIG", "DESKTOP",
    };
    QTemporaryDir root;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

} // namespace

// mailto has an association without a desktop file behind it and https has no association, so both
// must be refused. The upper-case address still matches because QUrl turns the scheme into lower
// case, while the last address parses as a relative URL with an empty scheme.
TEST_F(PrivateXdg, CanOpenOnlySchemesWithARegisteredProgram) {
    registerHandler(QStringLiteral("mqqwpa"), QStringLiteral("qq-test.desktop"), QStringLiteral("/bin/true"));
    registerHandler(QStringLiteral("brenlow-test"), QStringLiteral("brenlow-test.desktop"),
                    QStringLiteral("/bin/true"));
    // Still named in mimeapps.list, but uninstalled.
    registerHandler(QStringLiteral("mailto"), QStringLiteral("gone-mail.desktop"), QString());
    struct Case {
        const char* address;
        bool openable;
    };
    const Case cases[] = {
        {"mqqwpa://im/chat?chat_type=wpa&uin=3586402917&version=1&src_type=web", true},
        {"brenlow-test:anything", true},
        {"BRENLOW-TEST:upper-case-scheme", true},
        {"mailto:support@brenlow.app?subject=x", false},
        {"https://brenlow.app", false},
        {"brenlow-unknown:x", false},
        {"no-scheme-here", false},
    };
    XdgLauncher launcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(launcher.canOpen(QUrl(QString::fromLatin1(c.address))), c.openable);
    }
}

TEST_F(PrivateXdg, DownloadsFolderIsTheConfiguredOneWhileItExists) {
    const QString folder = path("My Downloads");
    writeFile(path("config/user-dirs.dirs"),
              QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\n").arg(folder).toUtf8());
    // writeFile made the parent of user-dirs.dirs, not the folder that the file names.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(downloadsFolder(), std::optional<QString>(folder));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The setting still names the folder, so nullopt shows that its existence is checked and that
    // no other folder is offered instead.
    EXPECT_EQ(downloadsFolder(), std::nullopt);
}

// No handler is registered for the type, yet the message names the missing file: its absence is
// what must be reported.
TEST_F(PrivateXdg, MissingFilesAreNeitherOpenedNorShown) {
    XdgLauncher launcher;
    const QString missing = path("nothing-here.deb");
    const LaunchOutcome opened =
        launcher.openFile(missing, QStringLiteral("application/vnd.debian.binary-package"));
    EXPECT_FALSE(opened.done);
    EXPECT_EQ(opened.message, "no such file: " + missing);
    const LaunchOutcome shown = launcher.revealFile(missing);
    EXPECT_FALSE(shown.done);
    EXPECT_EQ(shown.message, "no such file: " + missing);
    EXPECT_FALSE(launcher.openAddress(QUrl(QStringLiteral("no-scheme-here"))).done);
}
