#pragma once

#include "core/platform/PasswordProtector.h"

#include <QCryptographicHash>

// Seals with a fixed key and a digest over key and text, so damaged values are refused like the real
// thing; `available = false` plays a keyring that cannot be reached.
class FakePasswordProtector : public PasswordProtector {
public:
    bool available = true;

protected:
    std::optional<QByteArray> seal(const QByteArray& plain) override {
        if (!available) {
            return std::nullopt;
        }
        return scramble(plain) + digest(plain);
    }

    std::optional<QByteArray> open(const QByteArray& sealed) override {
        const qsizetype digestSize = 32;
        if (!available || sealed.size() < digestSize) {
            return std::nullopt;
        }
        QByteArray plain = scramble(sealed.first(sealed.size() - digestSize));
        if (digest(plain) != sealed.last(digestSize)) {
            return std::nullopt;
        }
        return plain;
    }

private:
    static QByteArray scramble(QByteArray bytes) {
        for (char& c : bytes) {
            c = char(c ^ 0x5A);
        }
        return bytes;
    }
    static QByteArray digest(const QByteArray& plain) {
        return QCryptographicHash::hash("fake key" + plain, QCryptographicHash::Sha256);
    }
};
