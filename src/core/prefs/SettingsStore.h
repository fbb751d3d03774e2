#pragma once

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QSettings;

// The few values that survive a restart: the interface language and the last Apple account. A thin
// layer over the per-user preferences that hides whether they have been loaded yet. Values are texts;
// the password reaches the store only in protected form. One instance per process, created and
// initialised at start-up, installed with `install`.
//
// `initialise` may be called from several threads; everything else belongs to the user-interface
// thread.
class SettingsStore {
public:
    // Opens the preferences; a null result or a QSettings whose status is not NoError after reading
    // counts as a failed load.
    using Opener = std::function<std::unique_ptr<QSettings>()>;

    // The product's per-user preferences: the registry on Windows, an INI file under the XDG config
    // directory on Linux.
    SettingsStore();
    explicit SettingsStore(Opener open);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Preferences kept in one INI file (tests, portable copies).
    static Opener iniFile(const QString& path);
    static Opener nativeLocation();

    // Loads the preferences once; later and overlapping calls wait for the first and load nothing.
    // A failed load leaves the store not ready and returns normally.
    void initialise();
    bool isReady() const { return ready_.load(std::memory_order_acquire); }

    // The stored text, empty when the key is missing or the store is not ready.
    QString getText(const QString& key) const;
    // Visible to getText at once, then written through. Does nothing when the store is not ready;
    // a failed write is not reported.
    void setText(const QString& key, const QString& value);

    // The process-wide store (null until start-up installs one).
    static SettingsStore* instance();
    static void install(SettingsStore* store);

private:
    Opener open_;
    std::mutex initialiseLock_;
    std::atomic<bool> ready_{false};
    std::unique_ptr<QSettings> settings_;
    QHash<QString, QString> values_;
};
