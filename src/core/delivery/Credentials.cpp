/*
 * Carries the account between an upload session and the preferences, with the password passing
 * through the protector in both directions.
 */
#include "core/delivery/Credentials.h"

#include "core/delivery/UploadSession.h"
#include "core/platform/PasswordProtector.h"
#include "core/prefs/SettingsStore.h"

namespace {

// Loading and remembering share these two names; a changed name would no longer find what was
// stored under the old one.
const QString appleIdKey = QStringLiteral("appleID");
const QString passwordKey = QStringLiteral("specificPassword");

} // namespace

void loadCredentials(UploadSession& session, const SettingsStore& store, PasswordProtector& protector) {
    session.appID = store.getText(appleIdKey);
    session.specificPassword = protector.unprotect(store.getText(passwordKey));
}

void rememberCredentials(const UploadSession& session, SettingsStore& store, PasswordProtector& protector) {
    // Left before the password is protected, so no work is done on it when it could not be stored.
    if (!store.isReady()) {
        return;
    }
    store.setText(appleIdKey, session.appID.value_or(QString()));
    store.setText(passwordKey,
                  protector.protect(session.specificPassword.value_or(QString())).value_or(QString()));
}
