#pragma once

#include "core/platform/PasswordProtector.h"

// Seals passwords with a random 256-bit key that lives in the desktop's Secret Service (GNOME
// Keyring, KWallet) as one item of the application; the sealed text itself goes to the preferences.
// XChaCha20-Poly1305 with a fresh random nonce per value, so a damaged or foreign value is refused.
// Without a reachable, unlocked Secret Service nothing can be sealed or opened.
class SecretServicePasswordProtector : public PasswordProtector {
public:
    // `application` names the keyring item ("com.tavrik.brenlow" for the product).
    explicit SecretServicePasswordProtector(QString application);

protected:
    std::optional<QByteArray> seal(const QByteArray& plain) override;
    std::optional<QByteArray> open(const QByteArray& sealed) override;

private:
    std::optional<QByteArray> lookUpKey();
    std::optional<QByteArray> createKey();

    QString application_;
    bool sodiumReady_;
};
