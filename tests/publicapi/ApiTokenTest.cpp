#include "core/publicapi/ApiToken.h"
#include "core/i18n/Translations.h"
#include "core/net/Json.h"
#include "core/plist/PlistValue.h"
#include "core/publicapi/ApiKeyLocation.h"
#include "core/publicapi/PublicApiPlatform.h"
#include "core/upload/RangeDigest.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::ManualClock;

namespace {

// Runs the openssl command (an implementation independent of the code under test).
QByteArray openssl(const QStringList& arguments, bool* ok = nullptr) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    process.waitForFinished(30000);
    const bool succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok) {
        *ok = succeeded;
    } else if (!succeeded) {
        ADD_FAILURE() << "openssl " << arguments.join(' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
    }
    return process.readAllStandardOutput() + process.readAllStandardError();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A DER INTEGER of a big-endian unsigned number.
QByteArray derInteger(QByteArray n) {
    while (n.size() > 1 && n[0] == '\0' && !(static_cast<unsigned char>(n[1]) & 0x80)) {
        n.remove(0, 1);
    }
    if (static_cast<unsigned char>(n[0]) & 0x80) {
        n.prepend('\0');
    }
    return QByteArray(1, '\x02') + QByteArray(1, static_cast<char>(n.size())) + n;
}

// The JOSE r‖s signature back in the DER form that openssl dgst verifies.
QByteArray joseToDer(const QByteArray& raw) {
    const QByteArray body = derInteger(raw.left(32)) + derInteger(raw.mid(32));
    return QByteArray(1, '\x30') + QByteArray(1, static_cast<char>(body.size())) + body;
}

QByteArray fromBase64Url(const QByteArray& text) {
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

class ApiTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        keyPath = dir.filePath(QStringLiteral("AuthKey_TESTKEY001.p8"));
        openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                 QStringLiteral("-out"), keyPath});
        publicPath = dir.filePath(QStringLiteral("public.pem"));
        openssl({QStringLiteral("pkey"), QStringLiteral("-in"), keyPath, QStringLiteral("-pubout"),
                 QStringLiteral("-out"), publicPath});
    }

    QTemporaryDir dir;
    QString keyPath;
    QString publicPath;
    Translations catalogue{QStringLiteral("support@example.com"),
                           Locale{QStringLiteral("en"), QStringLiteral("US")}, nullptr};
};

TEST_F(ApiTokenTest, HeaderClaimsAndSignatureOfTeamAndIndividualKeys) {
    struct Case {
        const char* name;
        std::optional<QString> issuer;
    };
    const Case cases[] = {{"team key", QStringLiteral("57246542-96fe-1a63-e053-0824d011072a")},
                          {"individual key", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        ApiTokenSource tokens(ApiKeyIdentity{QStringLiteral("TESTKEY001"), c.issuer},
                              ApiSigningKey::fromFile(keyPath, catalogue), clock);
        const QByteArray token = tokens.token();
        const QList<QByteArray> parts = token.split('.');
        ASSERT_EQ(parts.size(), 3);
        EXPECT_FALSE(token.contains('=')) << "base64url without padding";

        // Member order as well as values: the header and claims as Apple's documentation writes them.
        EXPECT_EQ(fromBase64Url(parts[0]), QByteArray(R"({"alg":"ES256","kid":"TESTKEY001","typ":"JWT"})"));
        const Json claims = Json::parse(fromBase64Url(parts[1]).toStdString());
        const qint64 now = clock.now().toSecsSinceEpoch();
        Json expected = Json::object();
        if (c.issuer) {
            expected["iss"] = c.issuer->toStdString();
        } else {
            expected["sub"] = "user";
        }
        expected["iat"] = now - 60;
        expected["exp"] = now - 60 + 19 * 60;
        expected["aud"] = "appstoreconnect-v1";
        EXPECT_EQ(claims.dump(), expected.dump());
        EXPECT_LE(claims["exp"].get<qint64>() - claims["iat"].get<qint64>(), 20 * 60);

        const QByteArray signature = fromBase64Url(parts[2]);
        ASSERT_EQ(signature.size(), 64) << "raw r‖s, not DER";
        const QString inputPath = dir.filePath(QStringLiteral("input"));
        const QString signaturePath = dir.filePath(QStringLiteral("signature.der"));
        writeFile(inputPath, parts[0] + '.' + parts[1]);
        writeFile(signaturePath, joseToDer(signature));
        bool verified = false;
        const QByteArray output =
            openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), publicPath,
                     QStringLiteral("-signature"), signaturePath, inputPath},
                    &verified);
        EXPECT_TRUE(verified) << output.toStdString();

        // The same check fails for a changed signing input: the verification above means something.
        writeFile(inputPath, parts[0] + '.' + parts[1] + 'x');
        openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), publicPath,
                 QStringLiteral("-signature"), signaturePath, inputPath},
                &verified);
        EXPECT_FALSE(verified);
    }
}

TEST_F(ApiTokenTest, TokenIsReusedUntilShortlyBeforeItsEndThenRenewed) {
    ManualClock clock;
    ApiTokenSource tokens(ApiKeyIdentity{QStringLiteral("TESTKEY001"), QStringLiteral("issuer")},
                          ApiSigningKey::fromFile(keyPath, catalogue), clock);
    const QByteArray first = tokens.token();
    EXPECT_TRUE(tokens.fresh());
    clock.advance(13 * 60 * 1000); // 5 minutes left of 18
    EXPECT_EQ(tokens.token(), first);
    EXPECT_FALSE(tokens.fresh());
    clock.advance(1000);
    const QByteArray second = tokens.token();
    EXPECT_NE(second, first);
    EXPECT_TRUE(tokens.fresh());
    EXPECT_EQ(tokens.tokensMade(), 2);
    const Json claims = Json::parse(fromBase64Url(second.split('.')[1]).toStdString());
    EXPECT_EQ(claims["iat"].get<qint64>(), clock.now().toSecsSinceEpoch() - 60);
    EXPECT_NE(tokens.renew(), second);
    EXPECT_EQ(tokens.tokensMade(), 3);
}

TEST_F(ApiTokenTest, KeysThatAreNotP256PrivateKeysFailWithTheirFileNamedAndTheirContentUnsaid) {
    const QString p384 = dir.filePath(QStringLiteral("p384.p8"));
    openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-384"), QStringLiteral("-out"),
             p384});
    const QString rsa = dir.filePath(QStringLiteral("rsa.p8"));
    openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
             QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:1024"), QStringLiteral("-out"),
             rsa});
    const QString encrypted = dir.filePath(QStringLiteral("encrypted.p8"));
    openssl({QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-in"), keyPath,
             QStringLiteral("-passout"), QStringLiteral("pass:secret"), QStringLiteral("-out"), encrypted});
    const QString garbage = dir.filePath(QStringLiteral("garbage.p8"));
    writeFile(garbage, "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n");
    const QString missing = dir.filePath(QStringLiteral("missing.p8"));

    struct Case {
        const char* name;
        QString path;
        const char* start;
    };
    const Case cases[] = {
        {"P-384 key", p384, "Not a P-256 private key (.p8 file): "},
        {"RSA key", rsa, "Not a P-256 private key (.p8 file): "},
        {"public key", publicPath, "Not a P-256 private key (.p8 file): "},
        {"encrypted key (no pass phrase prompt)", encrypted, "Not a P-256 private key (.p8 file): "},
        {"damaged PEM", garbage, "Not a P-256 private key (.p8 file): "},
        {"missing file", missing, "Cannot read the API key file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ApiSigningKey::fromFile(c.path, catalogue);
            ADD_FAILURE() << "accepted";
        } catch (const ApiKeyError& e) {
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(c.start) + c.path)) << e.text().toStdString();
            QFile file(c.path);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray content = file.readAll();
                const QByteArray body = content.split('\n').value(1);
                EXPECT_FALSE(e.text().toUtf8().contains(body)) << "the message quotes the key";
            }
        }
    }
}

TEST(ApiKeyLocation, SearchesApplesFoldersInOrder) {
    QTemporaryDir root;
    const QString work = root.filePath(QStringLiteral("work"));
    const QString home = root.filePath(QStringLiteral("home"));
    const QStringList folders = apiKeySearchFolders(work, home);
    ASSERT_EQ(folders,
              (QStringList{work + QStringLiteral("/private_keys"), home + QStringLiteral("/private_keys"),
                           home + QStringLiteral("/.private_keys"),
                           home + QStringLiteral("/.appstoreconnect/private_keys")}));
    EXPECT_EQ(findApiKeyFile(QStringLiteral("ABC123"), work, home), std::nullopt);
    // Each folder, from the last to the first, becomes the answer once it holds the key.
    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
        ASSERT_TRUE(QDir().mkpath(*folder));
        QFile key(*folder + QStringLiteral("/AuthKey_ABC123.p8"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        EXPECT_EQ(findApiKeyFile(QStringLiteral("ABC123"), work, home), key.fileName());
    }
    EXPECT_EQ(findApiKeyFile(QStringLiteral("../ABC123"), work, home), std::nullopt);
}

TEST(RangeDigest, HoldsWhenThePiecesCoverTheWholeFileWithinTheHeldLimit) {
    const QByteArray file = QByteArray("0123456789abcdefghij");
    const QString whole =
        QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
    struct Case {
        const char* name;
        std::vector<std::pair<qint64, qint64>> ranges; // offset, length
        bool holds;
        qint64 heldLimit = RangeDigest::kHeldLimit;
    };
    const Case cases[] = {
        {"in order", {{0, 8}, {8, 8}, {16, 4}}, true},
        {"one range", {{0, 20}}, true},
        // Parts streamed side by side hand their pieces over interleaved.
        {"out of order", {{8, 8}, {0, 8}, {16, 4}}, true},
        {"interleaved pieces", {{0, 3}, {8, 2}, {16, 4}, {3, 5}, {10, 6}}, true},
        {"pieces cut otherwise when read again", {{0, 5}, {8, 4}, {3, 9}, {12, 8}}, true},
        {"a gap", {{0, 8}, {16, 4}}, false},
        {"short of the end", {{0, 8}, {8, 8}}, false},
        {"a range read again for a retry", {{0, 8}, {8, 8}, {0, 8}, {16, 4}}, true},
        {"a copy of a range held ahead", {{8, 8}, {8, 8}, {0, 8}, {16, 4}}, true},
        {"more held ahead than the limit", {{8, 8}, {16, 4}, {0, 8}}, false, 10},
        {"held ahead up to the limit", {{8, 8}, {16, 4}, {0, 8}}, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeDigest digest(file.size(), c.heldLimit);
        for (const auto& [offset, length] : c.ranges) {
            digest.add(offset, file.mid(offset, length));
        }
        EXPECT_EQ(digest.result(), c.holds ? std::optional<QString>(whole) : std::nullopt);
    }
}

TEST(PublicApiPlatform, ReadsTheInfoPlistsPlatform) {
    const auto dict = [](std::vector<PlistDict::Entry> entries) {
        PlistDict d;
        for (auto& [key, value] : entries) {
            d.set(key, value);
        }
        return d;
    };
    struct Case {
        const char* name;
        PlistDict plist;
        const char* platform;
    };
    const Case cases[] = {
        {"nothing said", dict({}), "IOS"},
        {"iPhoneOS",
         dict({{QStringLiteral("CFBundleSupportedPlatforms"),
                PlistArray{PlistValue(QStringLiteral("iPhoneOS"))}}}),
         "IOS"},
        {"tvOS",
         dict({{QStringLiteral("CFBundleSupportedPlatforms"),
                PlistArray{PlistValue(QStringLiteral("AppleTVOS"))}}}),
         "TV_OS"},
        {"visionOS",
         dict({{QStringLiteral("CFBundleSupportedPlatforms"),
                PlistArray{PlistValue(QStringLiteral("XROS"))}}}),
         "VISION_OS"},
        {"visionOS by DTPlatformName",
         dict({{QStringLiteral("DTPlatformName"), PlistValue(QStringLiteral("xros"))}}), "VISION_OS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(publicApiPlatform(c.plist), QString::fromLatin1(c.platform));
    }
}

} // namespace
