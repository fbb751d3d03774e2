#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// Keeps a password out of the preferences in the clear. A protected password is an opaque, versioned
// text: "v1:" followed by the base64 of what the platform sealed. Each platform supplies only the
// sealing of bytes; the text form and the reading of older values live here.
class PasswordProtector {
public:
    virtual ~PasswordProtector() = default;

    // The protected form of the password, or nothing when the platform cannot protect it now (no
    // keyring, keyring locked): the caller must then not store the password at all.
    std::optional<QString> protect(const QString& password);

    // The password back from its stored form. A value without the version prefix is a clear text
    // stored by an earlier edition and is returned as it stands. A protected value that cannot be
    // opened (key gone, damaged text) yields an empty password.
    QString unprotect(const QString& stored);

    static const QString versionPrefix;

protected:
    // Authenticated sealing: open must refuse anything that seal did not produce with the same key.
    virtual std::optional<QByteArray> seal(const QByteArray& plain) = 0;
    virtual std::optional<QByteArray> open(const QByteArray& sealed) = 0;
};

// The operating system's implementation (the desktop keyring on Linux), for the application with
// this id.
std::unique_ptr<PasswordProtector> createPasswordProtector(const QString& applicationId);
