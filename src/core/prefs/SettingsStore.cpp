/*
 * Keeps application settings as text, loaded once from QSettings into a hash and served from
 * memory afterwards. The constructor only stores a function that opens the backing file;
 * initialise() runs it, and until that succeeds reads give an empty string and writes are dropped.
 * Writes go to the hash and then to the file.
 */
#include "core/prefs/SettingsStore.h"

#include "core/platform/OwnerOnlyFile.h"

#include <QSettings>

namespace {

// Not owned: whoever installs a store must keep it alive while instance() is in use.
SettingsStore* installedStore = nullptr;

// Both names select the native location, so changing either one leaves the saved values behind.
const QString organizationName = QStringLiteral("Brenlow");
const QString applicationName = QStringLiteral("Brenlow");

} // namespace

SettingsStore::SettingsStore()
    : SettingsStore(nativeLocation()) {}

SettingsStore::SettingsStore(Opener open)
    : open_(std::move(open)) {}

SettingsStore::~SettingsStore() = default;

SettingsStore::Opener SettingsStore::iniFile(const QString& path) {
    return [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
}

SettingsStore::Opener SettingsStore::nativeLocation() {
    return [] {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organizationName,
                                           applicationName);
    };
}

void SettingsStore::initialise() {
    if (isReady()) {
        return;
    }
    const std::lock_guard guard(initialiseLock_);
    // Another thread may have finished loading while this one waited for the lock.
    if (isReady()) {
        return;
    }
    std::unique_ptr<QSettings> settings = open_ ? open_() : nullptr;
    if (!settings) {
        return;
    }
    // The file holds the Apple ID and the protected password: other users of the machine must not
    // read it, whatever the umask. QSettings keeps the permissions of the file it rewrites.
    keepFileOwnerOnly(settings->fileName());
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        // ready_ stays false on failure, so a later call tries again.
        return;
    }
    QHash<QString, QString> values;
    const QStringList keys = settings->allKeys();
    for (const QString& key : keys) {
        values.insert(key, settings->value(key).toString());
    }
    settings_ = std::move(settings);
    values_ = std::move(values);
    // Set last, so that a ready store already has its settings and values in place.
    ready_.store(true, std::memory_order_release);
}

QString SettingsStore::getText(const QString& key) const {
    if (!isReady()) {
        return {};
    }
    return values_.value(key);
}

void SettingsStore::setText(const QString& key, const QString& value) {
    if (!isReady()) {
        return;
    }
    values_.insert(key, value);
    settings_->setValue(key, value);
    settings_->sync();
}

SettingsStore* SettingsStore::instance() {
    return installedStore;
}

void SettingsStore::install(SettingsStore* store) {
    installedStore = store;
}
