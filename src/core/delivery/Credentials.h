#pragma once

class PasswordProtector;
class SettingsStore;
struct UploadSession;

// Fills `appID` and `specificPassword` from the preferences: always a text afterwards, empty when
// nothing is stored or the store is not ready. The password is read back from its protected form.
void loadCredentials(UploadSession& session, const SettingsStore& store, PasswordProtector& protector);

// Remembers the account of a successful authentication: the Apple ID as typed, the password only in
// protected form. When the password cannot be protected an empty password is stored instead, so the
// preferences never pair the Apple ID with an older password. Nothing here is reported or raised.
void rememberCredentials(const UploadSession& session, SettingsStore& store, PasswordProtector& protector);
