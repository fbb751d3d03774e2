/*
 * Exercises the life of a SettingsStore: it is built from an opener, a callable that yields the
 * QSettings, and is of use only once initialise has run that opener with success. Until then reads
 * give an empty string and writes are dropped. A restart is played by a second store on the same
 * path, and a counting opener shows that concurrent callers share one load. The last tests cover
 * the native location and the installed instance.
 */
#include "core/prefs/SettingsStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char* const keys[] = {"language_code", "country_code", "appleID", "specificPassword"};

// GoogleTest builds a new fixture for each test, so each gets its own empty folder and no file
// exists until the test writes one.
class SettingsStoreTest : public testing::Test {
protected:
    QString iniPath() const { return dir.filePath("Brenlow.ini"); }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. The file is closed
    // when the helper ends, before a store opens it.
    void writeFile(const QByteArray& content) const {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir dir;
};

TEST_F(SettingsStoreTest, FirstStartReadsEveryKeyAsEmpty) {
    SettingsStore store(SettingsStore::iniFile(iniPath()));
    store.initialise();
    ASSERT_TRUE(store.isReady());
    for (const char* key : keys) {
        EXPECT_EQ(store.getText(key), QString()) << key;
    }
}

TEST_F(SettingsStoreTest, ReadsAValueRightAfterSettingItAndAfterARestart) {
    // Mixes characters that mean something in an INI file (=, ;, #, brackets) with accented,
    // Chinese and emoji text, all of which must survive saving and loading.
    const QString value = QString::fromUtf8("dév@例子.com 🚀 =;#[x]");
    {
        // This store is destroyed at the end of the block, before the one that stands for the next
        // start opens the file.
        SettingsStore store(SettingsStore::iniFile(iniPath()));
        store.initialise();
        store.setText("appleID", value);
        store.setText("language_code", "en");
        store.setText("language_code", "zh"); // the last value wins
        EXPECT_EQ(store.getText("appleID"), value);
        EXPECT_EQ(store.getText("language_code"), "zh");
    }
    SettingsStore restarted(SettingsStore::iniFile(iniPath()));
    restarted.initialise();
    EXPECT_EQ(restarted.getText("appleID"), value);
    EXPECT_EQ(restarted.getText("language_code"), "zh");
}

// The file holds a real appleID, so an empty read shows that getText does not load on demand. The
// last check compares the whole file, so a skipped write must leave every byte as it was.
TEST_F(SettingsStoreTest, NotReadyReadsEmptyAndSkipsWrites) {
    writeFile("[General]\nappleID=dev@example.com\n");
    SettingsStore store(SettingsStore::iniFile(iniPath())); // initialise never called
    EXPECT_FALSE(store.isReady());
    EXPECT_EQ(store.getText("appleID"), QString());
    store.setText("language_code", "en");
    EXPECT_EQ(store.getText("language_code"), QString());
    EXPECT_EQ(testing_support::readFile(iniPath()), "[General]\nappleID=dev@example.com\n");
}

TEST(SettingsStoreLoad, AFailureLeavesTheStoreNotReady) {
    QTemporaryDir dir;
    const QString unreadable = dir.filePath("Brenlow.ini");
    // A directory cannot be opened as a file even by root, whereas a file with its permissions
    // removed could still be read by root.
    ASSERT_TRUE(QDir().mkpath(unreadable)); // a directory where the file should be
    struct Case {
        const char* name;
        SettingsStore::Opener open;
    };
    const Case cases[] = {
        {"unreadable file", SettingsStore::iniFile(unreadable)},
        {"no preferences at all", [] { return std::unique_ptr<QSettings>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore store(c.open);
        store.initialise(); // returns normally
        EXPECT_FALSE(store.isReady());
        EXPECT_EQ(store.getText("appleID"), QString());
        store.setText("appleID", "new@example.com");
        EXPECT_EQ(store.getText("appleID"), QString());
    }
}

// The opener counts its runs under the mutex. wait_for releases that mutex while it waits, so a
// second run could enter, raise loads to 2 and wake the first. With one load nobody does, and the
// wait ends after 200 ms.
TEST_F(SettingsStoreTest, LoadsExactlyOnceWhateverTheNumberOfCallers) {
    std::mutex mutex;
    std::condition_variable secondLoad;
    int loads = 0;
    SettingsStore store([&, path = iniPath()] {
        std::unique_lock lock(mutex);
        ++loads;
        secondLoad.notify_all();
        // Hold the first load open for a moment, so that a store without its guard would be entered
        // again by the other callers here. A correct store keeps them waiting outside.
        secondLoad.wait_for(lock, std::chrono::milliseconds(200), [&] { return loads > 1; });
        return SettingsStore::iniFile(path)();
    });
    constexpr int callers = 8;
    // Holds the threads until all eight have arrived, so that their calls to initialise overlap.
    std::latch start(callers);
    std::vector<std::jthread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            store.initialise();
            EXPECT_TRUE(store.isReady()); // no caller returns before the load is done
        });
    }
    // Destroying a jthread joins it, so every caller has finished here and loads can be read below
    // without the mutex. The call that follows checks that a late initialise does not load again
    // either.
    threads.clear();
    store.initialise();
    EXPECT_EQ(loads, 1);
}

TEST(SettingsStoreLocation, IsTheProductsPerUserPreferences) {
    // The first call returns the opener and the second runs it. Only the properties of the
    // settings are read, so the user's real preferences are not written.
    const std::unique_ptr<QSettings> settings = SettingsStore::nativeLocation()();
    EXPECT_EQ(settings->format(), QSettings::NativeFormat);
    EXPECT_EQ(settings->scope(), QSettings::UserScope);
    EXPECT_EQ(settings->organizationName(), "Brenlow");
    EXPECT_EQ(settings->applicationName(), "Brenlow");
}

TEST(SettingsStoreInstance, IsWhatStartUpInstalled) {
    SettingsStore store(SettingsStore::iniFile(QString()));
    SettingsStore::install(&store);
    EXPECT_EQ(SettingsStore::instance(), &store);
    // The store is a local variable, so the global pointer is cleared before it goes out of scope;
    // later tests would otherwise see a dangling instance.
    SettingsStore::install(nullptr);
    EXPECT_EQ(SettingsStore::instance(), nullptr);
}

} // namespace
