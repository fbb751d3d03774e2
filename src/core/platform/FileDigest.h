#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

// An incremental SHA-256 through OpenSSL, which uses the processor's SHA instructions where it has
// them: several times faster than Qt's own digest, and the transfer hashes whole IPAs with it.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, qint64 size);
    void add(const QByteArray& bytes) { add(bytes.constData(), bytes.size()); }
    // Lower-case hex of what was added so far; more may be added afterwards.
    QString hex() const;

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

// The SHA-256 of a whole file in lower-case hex, read piece by piece. Throws FileSystemError when the
// file cannot be opened or read.
QString sha256OfFile(const QString& path);
