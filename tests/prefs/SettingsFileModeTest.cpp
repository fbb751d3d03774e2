/*
 * Runs a SettingsStore on real files in a temporary folder and reads the permission bits back with
 * stat. Each case may first plant a file with a given mode; the store then loads, writes one value
 * and is destroyed before mode and content are checked.
 */
#include "core/prefs/SettingsStore.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

// The file holds the Apple ID and the protected password: 0600 whatever the umask, also when an older
// version left it readable by others.
TEST(SettingsFileMode, ReadableByItsOwnerOnly) {
    QTemporaryDir dir;
    // Under this umask a file created with 0666 ends as 0644, so a result of 0600 cannot come from
    // the environment.
    const mode_t umaskBefore = ::umask(022);
    struct Case {
        const char* name;
        QString path;
        std::optional<mode_t> before; // none: no file yet
        mode_t after;
    };
    const Case cases[] = {
        {"new file", dir.filePath("new.ini"), {}, 0600},
        {"new file in a new folder", dir.filePath("config/Brenlow/Brenlow.conf"), {}, 0600},
        {"left readable by everyone", dir.filePath("wide.ini"), 0644, 0600},
        {"left writable by everyone", dir.filePath("open.ini"), 0666, 0600},
        {"group bits only", dir.filePath("group.ini"), 0640, 0600},
        {"already private", dir.filePath("private.ini"), 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            QFile file(c.path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\nappleID=dev@example.com\n");
            file.close();
            // chmod ignores the umask, so 0666 really is set; creating the file with that mode
            // would give 0644.
            ASSERT_EQ(::chmod(QFile::encodeName(c.path).constData(), *c.before), 0);
        }
        {
            SettingsStore store(SettingsStore::iniFile(c.path));
            store.initialise();
            ASSERT_TRUE(store.isReady());
            store.setText("specificPassword", "protected form");
            if (c.before) {
                // Narrowing the mode must not cost the settings already in the file.
                EXPECT_EQ(store.getText("appleID"), "dev@example.com");
            }
        }
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(c.path).constData(), &info), 0);
        // The mask drops the file type from st_mode: 0100600 & 07777 is 0600.
        EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << (info.st_mode & 07777);
        EXPECT_TRUE(testing_support::readFile(c.path).contains("specificPassword=protected form"));
    }
    ::umask(umaskBefore);
}
