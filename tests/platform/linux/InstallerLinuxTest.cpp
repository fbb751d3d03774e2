// How the Linux program tells how it was installed, against dpkg file lists written for the test: a
// program that a package lists is offered the new Debian package, any other copy the download page.
#include "core/platform/linux/InstallerLinux.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes the text at path, making its folder first.
bool put(const QString& path, const QByteArray& text) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

} // namespace

TEST(InstallerLinux, TheDebianPackageIsOfferedOnlyToAProgramThatDpkgLists) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString program = root.filePath(QStringLiteral("usr/bin/brenlow"));
    ASSERT_TRUE(put(program, "program"));
    // /bin leads to /usr/bin, as on a merged-/usr system.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("usr/bin")), root.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(put(root.filePath(QStringLiteral("elsewhere/brenlow")), "another copy"));
    const QByteArray listed = program.toUtf8();
    struct Case {
        const char* name;
        QString program;
        QByteArray list; // brenlow.list; empty: dpkg has no lists at all
        bool deb;
    };
    const Case cases[] = {
        {"Listed", program, "/.\n/usr\n/usr/bin\n" + listed + "\n", true},
        {"ListedThroughALinkedFolder", root.filePath(QStringLiteral("bin/brenlow")), listed + "\n", true},
        {"AnotherCopyOfTheSameName", root.filePath(QStringLiteral("elsewhere/brenlow")), listed + "\n",
         false},
        {"ListsOtherFiles", program, "/usr/bin/brenlow-cli\n/usr/share/doc/brenlow/copyright\n", false},
        {"NoDpkg", program, {}, false},
        {"ProgramGone", root.filePath(QStringLiteral("usr/bin/missing")), listed + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir info;
        ASSERT_TRUE(info.isValid());
        if (!c.list.isEmpty()) {
            ASSERT_TRUE(put(info.filePath(QStringLiteral("brenlow.list")), c.list));
            ASSERT_TRUE(put(info.filePath(QStringLiteral("libc6:amd64.list")),
                            "/usr/lib/x86_64-linux-gnu/libc.so.6\n"));
        }
        const InstallerPlatform platform = linuxInstallerPlatform(
            c.program, c.list.isEmpty() ? info.filePath(QStringLiteral("absent")) : info.path());
        EXPECT_EQ(platform.assetPlatform, "linux");
        EXPECT_TRUE(platform.manifestKey.isEmpty()); // the old flat key named an AppImage never built
        if (c.deb) {
            EXPECT_EQ(platform.assetFormat, "deb");
            EXPECT_EQ(platform.fileExtension, ".deb");
            EXPECT_EQ(platform.typeHint, "application/vnd.debian.binary-package");
            EXPECT_TRUE(platform.runsInstaller);
            EXPECT_FALSE(platform.verifiesSignature);
        } else {
            EXPECT_EQ(platform.assetFormat, "");
            EXPECT_FALSE(platform.runsInstaller);
        }
    }
}
