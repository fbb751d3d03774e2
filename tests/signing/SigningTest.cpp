// `brenlow-cli signing` as a user or a CI pipeline runs it, against the sandbox over a real socket:
// certificates with their .p12 opened by the openssl command, profiles read back by the IPA check,
// the doctor and its --fix, revocation, Apple's refusals, and no secret in any output.

#include "core/signing/ProfileFacts.h"
#include "core/signing/SigningActions.h"
#include "core/signing/SigningKey.h"
#include "core/signing/SigningRecords.h"
#include "support/CliSignIn.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

using testing_support::apiKeySignIn;
using testing_support::SandboxHarness;

namespace {

constexpr char kPassword[] = "correct horse battery staple";
constexpr char kTeam[] = "TEAM123456";

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
    QString all() const { return out + err; }
};

ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const QStringList& environment = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.closeWriteChannel();
    process.waitForFinished(180000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QStringList jsonLines(const QString& out) {
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The decoded events of a --json run.
std::vector<Json> events(const ProgramRun& run) {
    std::vector<Json> list;
    for (const QString& line : jsonLines(run.out)) {
        list.push_back(Json::parse(line.toStdString()));
    }
    return list;
}

std::vector<std::string> findingCodes(const ProgramRun& run) {
    std::vector<std::string> codes;
    for (const Json& event : events(run)) {
        if (event["type"] == "finding") {
            codes.push_back(event["code"]);
        }
    }
    return codes;
}

bool has(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        harness_.server.setSigningTeam(kTeam, "Example Ltd");
        bundleId_ = QString::fromStdString(harness_.server.presetBundleId("com.example.demo", "Demo"));
        harness_.server.presetDevice("00008030-001A2D3C0E11802E", "Ana's iPhone");
        home_ = dir_.filePath(QStringLiteral("home"));
        QDir().mkpath(home_);
    }

    QStringList environment() const {
        return {QStringLiteral("BRENLOW_TEST_KEY=") + QString::fromStdString(harness_.server.apiKeyPem()),
                QStringLiteral("P12_PW=") + QLatin1String(kPassword),
                QStringLiteral("HOME=") + home_,
                QStringLiteral("XDG_CONFIG_HOME=") + home_ + QStringLiteral("/.config"),
                QStringLiteral("XDG_DATA_HOME=") + home_ + QStringLiteral("/.local/share"),
                QStringLiteral("XDG_CACHE_HOME=") + home_ + QStringLiteral("/.cache")};
    }

    ProgramRun cli(const QStringList& arguments) {
        ProgramRun run = runProgram(
            QStringLiteral(BRENLOW_CLI),
            QStringList{QStringLiteral("signing")} + arguments + apiKeySignIn(harness_), environment());
        runs_.push_back(run);
        return run;
    }

    ProgramRun openssl(const QStringList& arguments) {
        return runProgram(QStringLiteral("openssl"), arguments, environment());
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Makes a distribution certificate through the command line; returns its .p12's path.
    QString createCertificate(const QString& name, const QString& format = QStringLiteral("legacy")) {
        const QString p12 = path(name);
        const ProgramRun run =
            cli({QStringLiteral("certificate"), QStringLiteral("create"), QStringLiteral("--type"),
                 QStringLiteral("distribution"), QStringLiteral("--p12"), p12,
                 QStringLiteral("--p12-password-env"), QStringLiteral("P12_PW"),
                 QStringLiteral("--p12-format"), format, QStringLiteral("--json")});
        EXPECT_EQ(run.exitCode, 0) << run.all().toStdString();
        return p12;
    }

    // The .p12's certificate and key as PEM files beside it (read in OpenSSL's default mode).
    std::pair<QString, QString> unpack(const QString& p12) {
        const QString cert = p12 + QStringLiteral(".cert.pem");
        const QString key = p12 + QStringLiteral(".key.pem");
        EXPECT_EQ(openssl({QStringLiteral("pkcs12"), QStringLiteral("-in"), p12, QStringLiteral("-passin"),
                           QStringLiteral("env:P12_PW"), QStringLiteral("-clcerts"),
                           QStringLiteral("-nokeys"), QStringLiteral("-out"), cert})
                      .exitCode,
                  0);
        EXPECT_EQ(openssl({QStringLiteral("pkcs12"), QStringLiteral("-in"), p12, QStringLiteral("-passin"),
                           QStringLiteral("env:P12_PW"), QStringLiteral("-nocerts"), QStringLiteral("-nodes"),
                           QStringLiteral("-out"), key})
                      .exitCode,
                  0);
        return {cert, key};
    }

    QString buildIpa(const QString& name, const QString& profile, const std::pair<QString, QString>& signer) {
        const QString ipa = path(name);
        testing_support::runPythonScript(
            QStringLiteral("signing/make_signed_ipa.py"),
            {ipa, QStringLiteral("--bundle-id"), QStringLiteral("com.example.demo"), QStringLiteral("--team"),
             QLatin1String(kTeam), QStringLiteral("--profile"), profile, QStringLiteral("--cert"),
             signer.first, QStringLiteral("--key"), signer.second});
        return ipa;
    }

    ProgramRun validate(const QString& ipa) {
        return runProgram(QStringLiteral(BRENLOW_CLI),
                          {QStringLiteral("validate"), ipa, QStringLiteral("--json")});
    }

    void TearDown() override { EXPECT_EQ(harness_.violations(), QString()); }

    SandboxHarness harness_;
    QTemporaryDir dir_;
    QString home_;
    QString bundleId_;
    std::vector<ProgramRun> runs_;
};

} // namespace

TEST(SigningRecords, UdidsAreCheckedBeforeAnythingIsSent) {
    const struct {
        const char* udid;
        bool valid;
    } cases[] = {
        {"3f2c5e8a9b1d4c6e7f8091a2b3c4d5e6f7a8b9c0", true},   // older devices: 40 hex digits
        {"3F2C5E8A9B1D4C6E7F8091A2B3C4D5E6F7A8B9C0", true},   // in capitals
        {"00008030-001A2D3C0E11802E", true},                  // newer ones: 8 and 16
        {"3f2c5e8a9b1d4c6e7f8091a2b3c4d5e6f7a8b9c", false},   // 39 digits
        {"3f2c5e8a9b1d4c6e7f8091a2b3c4d5e6f7a8b9c0a", false}, // 41
        {"3f2c5e8a9b1d4c6e7f8091a2b3c4d5e6f7a8b9cg", false},  // not hex
        {"0000803-0001A2D3C0E11802E", false},                 // hyphen misplaced
        {"00008030001A2D3C0E11802E", false},                  // hyphen missing
        {"00008030-001A2D3C0E11802E\n", false},               // a line end carried along
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signing::isUdid(QString::fromLatin1(c.udid)), c.valid) << c.udid;
    }
}

TEST(SigningRecords, ProfileFileNamesStayInTheirFolder) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"com.example.demo App Store", "com.example.demo App Store.mobileprovision"},
        {"../../etc/passwd", "profile.._.._etc_passwd.mobileprovision"},
        {"a/b\\c:d", "a_b_c_d.mobileprovision"},
        {"", "profile.mobileprovision"},
        {".hidden", "profile.hidden.mobileprovision"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signing::profileFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.file)) << c.name;
    }
}

TEST(SigningKey, RequestIsRsa2048SignedWithSha256) {
    const signing::SigningKey key = signing::SigningKey::generate();
    const QByteArray der = key.certificateRequest(QStringLiteral("Brenlow signing key"), QString());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("request.der"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(der);
    out.close();
    const ProgramRun text = runProgram(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), file,
         QStringLiteral("-verify"), QStringLiteral("-noout"), QStringLiteral("-text")});
    EXPECT_EQ(text.exitCode, 0) << text.all().toStdString();
    EXPECT_TRUE(text.all().contains(QStringLiteral("verify OK"))) << text.all().toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Public-Key: (2048 bit)"))) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("sha256WithRSAEncryption"))) << text.out.toStdString();
    EXPECT_TRUE(signing::certificateRequestPem(der).startsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
}

// Both formats open with the openssl command in its default and its legacy mode; the key matches
// the certificate, the chain verifies to the sandbox's root, and the file is its owner's only.
TEST_F(Signing, CertificateP12OpensEverywhereAndChainsToTheRoot) {
    const QString root = path(QStringLiteral("root.pem"));
    QFile rootFile(root);
    ASSERT_TRUE(rootFile.open(QIODevice::WriteOnly));
    rootFile.write(QByteArray::fromStdString(harness_.server.signingRootPem()));
    rootFile.close();
    const struct {
        const char* format;
        const char* mac;
        const char* cipher;
    } formats[] = {
        {"legacy", "MAC: sha1", "pbeWithSHA1And3-KeyTripleDES-CBC"},
        {"aes", "MAC: sha256", "AES-256-CBC"},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const QString p12 = createCertificate(QStringLiteral("dist-%1.p12").arg(QLatin1String(f.format)),
                                              QString::fromLatin1(f.format));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_FALSE(QFileInfo(p12).permissions() & others) << "mode 0600";
        EXPECT_TRUE(QFileInfo(p12).permissions() & QFileDevice::ReadOwner);
        const ProgramRun info =
            openssl({QStringLiteral("pkcs12"), QStringLiteral("-in"), p12, QStringLiteral("-passin"),
                     QStringLiteral("env:P12_PW"), QStringLiteral("-info"), QStringLiteral("-noout")});
        EXPECT_EQ(info.exitCode, 0) << info.all().toStdString();
        EXPECT_TRUE(info.all().contains(QLatin1String(f.mac))) << info.all().toStdString();
        EXPECT_TRUE(info.all().contains(QLatin1String(f.cipher))) << info.all().toStdString();
        for (const QStringList& mode : {QStringList{}, QStringList{QStringLiteral("-legacy")}}) {
            const ProgramRun opened = openssl(
                QStringList{QStringLiteral("pkcs12"), QStringLiteral("-in"), p12, QStringLiteral("-passin"),
                            QStringLiteral("env:P12_PW"), QStringLiteral("-nodes")} +
                mode);
            EXPECT_EQ(opened.exitCode, 0) << mode.join(' ').toStdString() << opened.all().toStdString();
            EXPECT_TRUE(opened.out.contains(QStringLiteral("BEGIN PRIVATE KEY")))
                << mode.join(' ').toStdString();
            EXPECT_EQ(opened.out.count(QStringLiteral("BEGIN CERTIFICATE")), 2)
                << "certificate and intermediate";
        }
        const ProgramRun wrong =
            runProgram(QStringLiteral("openssl"),
                       {QStringLiteral("pkcs12"), QStringLiteral("-in"), p12, QStringLiteral("-passin"),
                        QStringLiteral("pass:wrong"), QStringLiteral("-nodes")});
        EXPECT_NE(wrong.exitCode, 0);

        const auto [cert, key] = unpack(p12);
        const ProgramRun certModulus =
            openssl({QStringLiteral("x509"), QStringLiteral("-in"), cert, QStringLiteral("-noout"),
                     QStringLiteral("-modulus"), QStringLiteral("-subject")});
        const ProgramRun keyModulus = openssl({QStringLiteral("rsa"), QStringLiteral("-in"), key,
                                               QStringLiteral("-noout"), QStringLiteral("-modulus")});
        EXPECT_EQ(certModulus.out.section(QLatin1Char('\n'), 0, 0), keyModulus.out.trimmed());
        EXPECT_TRUE(certModulus.out.contains(QStringLiteral("OU = TEAM123456")))
            << certModulus.out.toStdString();
        EXPECT_TRUE(certModulus.out.contains(QStringLiteral("Apple Distribution: Example Ltd (TEAM123456)")));

        const QString chain = p12 + QStringLiteral(".chain.pem");
        ASSERT_EQ(openssl({QStringLiteral("pkcs12"), QStringLiteral("-in"), p12, QStringLiteral("-passin"),
                           QStringLiteral("env:P12_PW"), QStringLiteral("-cacerts"),
                           QStringLiteral("-nokeys"), QStringLiteral("-out"), chain})
                      .exitCode,
                  0);
        const ProgramRun verified = openssl({QStringLiteral("verify"), QStringLiteral("-CAfile"), root,
                                             QStringLiteral("-untrusted"), chain, cert});
        EXPECT_EQ(verified.exitCode, 0) << verified.all().toStdString();
        EXPECT_TRUE(verified.out.contains(QStringLiteral(": OK"))) << verified.all().toStdString();
        // Without the intermediate the chain does not verify: the .p12 is what carries it.
        EXPECT_NE(openssl({QStringLiteral("verify"), QStringLiteral("-CAfile"), root, cert}).exitCode, 0);
    }
    // An existing file is never overwritten: it may be the only copy of a key.
    const QByteArray before = testing_support::readFile(path(QStringLiteral("dist-legacy.p12")));
    const ProgramRun again =
        cli({QStringLiteral("certificate"), QStringLiteral("create"), QStringLiteral("--type"),
             QStringLiteral("distribution"), QStringLiteral("--p12"), path(QStringLiteral("dist-legacy.p12")),
             QStringLiteral("--p12-password-env"), QStringLiteral("P12_PW")});
    EXPECT_EQ(again.exitCode, 1) << again.all().toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("exists already"))) << again.all().toStdString();
    EXPECT_EQ(testing_support::readFile(path(QStringLiteral("dist-legacy.p12"))), before);
    EXPECT_EQ(harness_.server.signingCertificateIds().size(), 2u) << "no certificate asked for";
}

// A profile made through the command line is read back by the IPA check as an App Store profile for
// the bundle id and the certificate; an IPA signed with both is free of ITMS-90161.
TEST_F(Signing, ProfileMadeIsReadBackByValidate) {
    const QString p12 = createCertificate(QStringLiteral("dist.p12"));
    const auto signer = unpack(p12);
    const QString profile = path(QStringLiteral("AppStore.mobileprovision"));
    const ProgramRun made =
        cli({QStringLiteral("profile"), QStringLiteral("create"), QStringLiteral("--type"),
             QStringLiteral("app-store"), QStringLiteral("--bundle-id"), QStringLiteral("com.example.demo"),
             QStringLiteral("-o"), profile, QStringLiteral("--json")});
    ASSERT_EQ(made.exitCode, 0) << made.all().toStdString();
    const std::vector<Json> list = events(made);
    ASSERT_EQ(list.size(), 2u) << made.out.toStdString();
    EXPECT_EQ(list[0]["kind"], "profile");
    EXPECT_EQ(list[0]["assetType"], "IOS_APP_STORE");
    EXPECT_EQ(list[0]["path"], QFileInfo(profile).absoluteFilePath().toStdString());
    EXPECT_EQ(list[1]["type"], "result");
    EXPECT_EQ(list[1]["exitCode"], 0);

    const auto facts = signing::readProfile(testing_support::readFile(profile));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->kind, signing::ProfileFacts::Kind::appStore);
    EXPECT_EQ(facts->bundleId(), QStringLiteral("com.example.demo"));
    EXPECT_EQ(facts->teamId, QLatin1String(kTeam));
    const QByteArray pem = testing_support::readFile(signer.first);
    const qsizetype begin = pem.indexOf("-----BEGIN CERTIFICATE-----") + 27;
    const QByteArray certificateDer = QByteArray::fromBase64(pem.mid(begin, pem.indexOf("-----END") - begin));
    ASSERT_EQ(facts->certificates.size(), 1);
    EXPECT_EQ(facts->certificates.first(), certificateDer);

    const ProgramRun checked = validate(buildIpa(QStringLiteral("App.ipa"), profile, signer));
    EXPECT_FALSE(checked.out.contains(QStringLiteral("ITMS-90161"))) << checked.out.toStdString();
    EXPECT_EQ(checked.exitCode, 0) << checked.out.toStdString();
}

// From an IPA with an ad hoc profile to one with an App Store profile in one step.
TEST_F(Signing, DoctorFixMakesTheAppStoreProfileAnAdHocIpaLacks) {
    const auto signer = unpack(createCertificate(QStringLiteral("dist.p12")));
    const QString adHoc = path(QStringLiteral("AdHoc.mobileprovision"));
    ASSERT_EQ(
        cli({QStringLiteral("profile"), QStringLiteral("create"), QStringLiteral("--type"),
             QStringLiteral("ad-hoc"), QStringLiteral("--bundle-id"), QStringLiteral("com.example.demo"),
             QStringLiteral("--device"), QStringLiteral("all"), QStringLiteral("-o"), adHoc})
            .exitCode,
        0);
    const QString ipa = buildIpa(QStringLiteral("App.ipa"), adHoc, signer);
    EXPECT_TRUE(validate(ipa).out.contains(QStringLiteral("ITMS-90161")));

    const ProgramRun examined = cli({QStringLiteral("doctor"), ipa, QStringLiteral("--json")});
    EXPECT_EQ(examined.exitCode, 5) << examined.all().toStdString();
    const auto codes = findingCodes(examined);
    EXPECT_TRUE(has(codes, "signing_profile_not_app_store")) << examined.out.toStdString();
    EXPECT_TRUE(has(codes, "signing_no_app_store_profile")) << examined.out.toStdString();
    EXPECT_TRUE(has(codes, "signing_capability_missing")) << "aps-environment needs push notifications";
    EXPECT_FALSE(has(codes, "signing_no_distribution_certificate"));
    EXPECT_FALSE(has(codes, "signing_signer_gone"));

    const QString out = path(QStringLiteral("fixed"));
    QDir().mkpath(out);
    const ProgramRun fixed = cli({QStringLiteral("doctor"), ipa, QStringLiteral("--fix"),
                                  QStringLiteral("-o"), out, QStringLiteral("--json")});
    ASSERT_EQ(fixed.exitCode, 0) << fixed.all().toStdString();
    QString written;
    for (const Json& event : events(fixed)) {
        if (event["type"] == "item") {
            EXPECT_EQ(event["kind"], "profile") << "a certificate is valid: no .p12 is made";
            written = QString::fromStdString(event.value("path", ""));
        }
    }
    EXPECT_EQ(events(fixed).back()["outcome"], "mended");
    ASSERT_TRUE(QFileInfo(written).isFile()) << fixed.out.toStdString();
    EXPECT_EQ(QFileInfo(written).absolutePath(), QFileInfo(out).absoluteFilePath());
    EXPECT_EQ(signing::readProfile(testing_support::readFile(written))->kind,
              signing::ProfileFacts::Kind::appStore);

    const QString rebuilt = buildIpa(QStringLiteral("Fixed.ipa"), written, signer);
    const ProgramRun checked = validate(rebuilt);
    EXPECT_FALSE(checked.out.contains(QStringLiteral("ITMS-90161"))) << checked.out.toStdString();
    const ProgramRun clean = cli({QStringLiteral("doctor"), rebuilt});
    EXPECT_EQ(clean.exitCode, 0) << clean.all().toStdString();
}

// Revoking a certificate turns its profiles INVALID; the doctor says so, and --fix makes a new
// certificate with its .p12 only when it must.
TEST_F(Signing, RevokeTurnsProfilesInvalidAndDoctorSaysSo) {
    const QString p12 = createCertificate(QStringLiteral("dist.p12"));
    const auto signer = unpack(p12);
    const QString profile = path(QStringLiteral("AppStore.mobileprovision"));
    ASSERT_EQ(cli({QStringLiteral("profile"), QStringLiteral("create"), QStringLiteral("--type"),
                   QStringLiteral("app-store"), QStringLiteral("--bundle-id"),
                   QStringLiteral("com.example.demo"), QStringLiteral("-o"), profile})
                  .exitCode,
              0);
    const QString ipa = buildIpa(QStringLiteral("App.ipa"), profile, signer);
    const QString certificateId = QString::fromStdString(harness_.server.signingCertificateIds().front());

    // Without a terminal to ask at, nothing happens without --yes.
    const ProgramRun unasked = cli(
        {QStringLiteral("certificate"), QStringLiteral("revoke"), certificateId, QStringLiteral("--json")});
    EXPECT_EQ(unasked.exitCode, 2) << unasked.all().toStdString();
    EXPECT_EQ(events(unasked).back()["outcome"], "usage");
    EXPECT_EQ(harness_.server.signingCertificateIds().size(), 1u);

    const ProgramRun revoked = cli(
        {QStringLiteral("certificate"), QStringLiteral("revoke"), certificateId, QStringLiteral("--yes")});
    EXPECT_EQ(revoked.exitCode, 0) << revoked.all().toStdString();
    ASSERT_EQ(harness_.server.signingProfiles().size(), 1u);
    EXPECT_EQ(harness_.server.signingProfiles().front().state, "INVALID");
    const ProgramRun listed =
        cli({QStringLiteral("profile"), QStringLiteral("list"), QStringLiteral("--json")});
    EXPECT_EQ(events(listed).front()["state"], "INVALID") << listed.out.toStdString();

    const ProgramRun examined = cli({QStringLiteral("doctor"), ipa, QStringLiteral("--json")});
    EXPECT_EQ(examined.exitCode, 5);
    const auto codes = findingCodes(examined);
    for (const char* code :
         {"signing_profile_invalid", "signing_profile_certificate_gone", "signing_signer_gone",
          "signing_no_distribution_certificate", "signing_no_app_store_profile"}) {
        EXPECT_TRUE(has(codes, code)) << code << "\n" << examined.out.toStdString();
    }

    const ProgramRun withoutP12 = cli({QStringLiteral("doctor"), ipa, QStringLiteral("--fix")});
    EXPECT_EQ(withoutP12.exitCode, 1) << withoutP12.all().toStdString();
    EXPECT_TRUE(withoutP12.err.contains(QStringLiteral("--p12"))) << withoutP12.all().toStdString();

    const QString newP12 = path(QStringLiteral("new.p12"));
    const ProgramRun fixed =
        cli({QStringLiteral("doctor"), ipa, QStringLiteral("--fix"), QStringLiteral("--p12"), newP12,
             QStringLiteral("--p12-password-env"), QStringLiteral("P12_PW"), QStringLiteral("--json")});
    ASSERT_EQ(fixed.exitCode, 0) << fixed.all().toStdString();
    std::vector<std::string> kinds;
    QString newProfile;
    for (const Json& event : events(fixed)) {
        if (event["type"] == "item") {
            kinds.push_back(event["kind"]);
            const QString written = QString::fromStdString(event["path"]);
            EXPECT_TRUE(QFileInfo(written).isFile()) << event.dump();
            if (event["kind"] == "profile") {
                newProfile = written;
            }
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"certificate", "profile"}));
    const ProgramRun rebuilt = validate(buildIpa(QStringLiteral("Fixed.ipa"), newProfile, unpack(newP12)));
    EXPECT_FALSE(rebuilt.out.contains(QStringLiteral("ITMS-90161"))) << rebuilt.out.toStdString();
}

// Each asset through its commands: a bundle id and its capabilities, a device enabled and disabled,
// a profile made, downloaded, renewed under its name and deleted.
TEST_F(Signing, AssetsLiveThroughTheirCommands) {
    harness_.server.presetCertificate("DISTRIBUTION", 300);
    const auto itemOf = [](const ProgramRun& run) {
        const std::vector<Json> list = events(run);
        return list.size() >= 2 ? list[list.size() - 2] : Json();
    };
    const ProgramRun registered =
        cli({QStringLiteral("bundle-id"), QStringLiteral("register"), QStringLiteral("com.example.notes"),
             QStringLiteral("--name"), QStringLiteral("Notes"), QStringLiteral("--json")});
    ASSERT_EQ(registered.exitCode, 0) << registered.all().toStdString();
    EXPECT_EQ(itemOf(registered)["identifier"], "com.example.notes");
    EXPECT_EQ(itemOf(registered)["kind"], "bundleId");
    for (const bool enable : {true, false}) {
        const ProgramRun changed = cli({QStringLiteral("bundle-id"), QStringLiteral("capability"),
                                        QStringLiteral("com.example.notes"),
                                        enable ? QStringLiteral("--enable") : QStringLiteral("--disable"),
                                        QStringLiteral("PUSH_NOTIFICATIONS"), QStringLiteral("--json")});
        ASSERT_EQ(changed.exitCode, 0) << changed.all().toStdString();
        const Json capabilities = itemOf(changed)["capabilities"];
        EXPECT_EQ(std::find(capabilities.begin(), capabilities.end(), "PUSH_NOTIFICATIONS") !=
                      capabilities.end(),
                  enable)
            << capabilities.dump();
    }

    const QString ipad = QStringLiteral("3f2c5e8a9b1d4c6e7f8091a2b3c4d5e6f7a8b9c0");
    ASSERT_EQ(cli({QStringLiteral("device"), QStringLiteral("add"), ipad, QStringLiteral("--name"),
                   QStringLiteral("Test iPad")})
                  .exitCode,
              0);
    const ProgramRun disabled =
        cli({QStringLiteral("device"), QStringLiteral("disable"), ipad.toUpper(), QStringLiteral("--json")});
    ASSERT_EQ(disabled.exitCode, 0) << disabled.all().toStdString();
    EXPECT_EQ(itemOf(disabled)["state"], "DISABLED");

    const QString made = path(QStringLiteral("made.mobileprovision"));
    const ProgramRun created =
        cli({QStringLiteral("profile"), QStringLiteral("create"), QStringLiteral("--type"),
             QStringLiteral("ad-hoc"), QStringLiteral("--bundle-id"), QStringLiteral("com.example.notes"),
             QStringLiteral("--name"), QStringLiteral("Notes Ad Hoc"), QStringLiteral("-o"), made,
             QStringLiteral("--json")});
    ASSERT_EQ(created.exitCode, 0) << created.all().toStdString();
    const QString id = QString::fromStdString(itemOf(created)["id"]);
    const auto facts = signing::readProfile(testing_support::readFile(made));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->kind, signing::ProfileFacts::Kind::adHoc);
    EXPECT_EQ(facts->devices, QStringList{QStringLiteral("00008030-001A2D3C0E11802E")})
        << "the disabled device is left out";

    const QString copy = path(QStringLiteral("copy.mobileprovision"));
    ASSERT_EQ(
        cli({QStringLiteral("profile"), QStringLiteral("download"), id, QStringLiteral("-o"), copy}).exitCode,
        0);
    EXPECT_EQ(testing_support::readFile(copy), testing_support::readFile(made));

    const QString renewedPath = path(QStringLiteral("renewed.mobileprovision"));
    const ProgramRun renewed =
        cli({QStringLiteral("profile"), QStringLiteral("renew"), id, QStringLiteral("-o"), renewedPath,
             QStringLiteral("--yes"), QStringLiteral("--json")});
    ASSERT_EQ(renewed.exitCode, 0) << renewed.all().toStdString();
    EXPECT_EQ(itemOf(renewed)["name"], "Notes Ad Hoc");
    EXPECT_NE(itemOf(renewed)["id"], id.toStdString());
    EXPECT_NE(signing::readProfile(testing_support::readFile(renewedPath))->uuid, facts->uuid);
    ASSERT_EQ(harness_.server.signingProfiles().size(), 1u);

    const QString renewedId = QString::fromStdString(itemOf(renewed)["id"]);
    EXPECT_EQ(cli({QStringLiteral("profile"), QStringLiteral("delete"), renewedId}).exitCode, 2)
        << "no terminal, no --yes";
    EXPECT_EQ(cli({QStringLiteral("profile"), QStringLiteral("delete"), renewedId, QStringLiteral("--yes")})
                  .exitCode,
              0);
    EXPECT_TRUE(harness_.server.signingProfiles().empty());

    // Messages in the language asked for.
    const ProgramRun chinese =
        cli({QStringLiteral("bundle-id"), QStringLiteral("register"), QStringLiteral("com.example.notes"),
             QStringLiteral("--name"), QStringLiteral("Notes"), QStringLiteral("--language"),
             QStringLiteral("zh")});
    EXPECT_EQ(chinese.exitCode, 1);
    EXPECT_TRUE(chinese.err.contains(QStringLiteral("App Store Connect 拒绝了请求：")))
        << chinese.err.toStdString();
}

// `brenlow-sandbox --demo`'s team: one valid and one expired certificate, two apps, three devices.
TEST(SigningDemo, TeamHasWhatTheDemoShows) {
    SandboxHarness harness;
    harness.server.loadDemoSigningData();
    const QStringList environment{QStringLiteral("BRENLOW_TEST_KEY=") +
                                  QString::fromStdString(harness.server.apiKeyPem())};
    std::map<std::string, std::vector<std::string>> states;
    for (const char* group : {"certificate", "bundle-id", "device"}) {
        const ProgramRun run = runProgram(QStringLiteral(BRENLOW_CLI),
                                          QStringList{QStringLiteral("signing"), QLatin1String(group),
                                                      QStringLiteral("list"), QStringLiteral("--json")} +
                                              apiKeySignIn(harness),
                                          environment);
        ASSERT_EQ(run.exitCode, 0) << run.all().toStdString();
        for (const Json& event : events(run)) {
            if (event["type"] == "item") {
                states[group].push_back(event["state"]);
            }
        }
    }
    EXPECT_EQ(states["certificate"], (std::vector<std::string>{"VALID", "EXPIRED"}));
    EXPECT_EQ(states["bundle-id"].size(), 2u);
    EXPECT_EQ(states["device"], (std::vector<std::string>{"ENABLED", "ENABLED", "DISABLED"}));
    EXPECT_EQ(harness.violations(), QString());
}

#ifndef _WIN32
namespace {

// One exchange at the terminal: wait until the display shows `prompt` (and, for a secret, until the
// program has turned the echo off), then type `typed`.
struct Exchange {
    QByteArray prompt;
    QByteArray typed;
    bool secret = false;
};

// Runs the command line on a new pseudo-terminal through the exchanges; returns what the terminal
// displayed and the exit code (-1 when it did not end in time).
std::pair<QByteArray, int> atTerminal(const QStringList& arguments, const std::vector<Exchange>& exchanges) {
    std::vector<std::string> words{BRENLOW_CLI};
    for (const QString& argument : arguments) {
        words.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int master = -1;
    int slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t child = ::fork();
    if (child == 0) { // nothing but system calls until exec: the parent has threads
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(master);
        ::close(slave);
        ::execv(BRENLOW_CLI, argv.data());
        ::_exit(127);
    }
    QByteArray shown;
    const auto drain = [&](int timeoutMs) {
        pollfd ready{master, POLLIN, 0};
        while (::poll(&ready, 1, timeoutMs) > 0 && (ready.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            shown.append(buffer, n);
            timeoutMs = 0;
        }
    };
    const auto echoOn = [slave] {
        termios settings{};
        return ::tcgetattr(slave, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    };
    for (const Exchange& exchange : exchanges) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((!shown.contains(exchange.prompt) || (exchange.secret && echoOn())) &&
               std::chrono::steady_clock::now() < giveUp) {
            drain(20);
        }
        shown.clear();
        EXPECT_EQ(::write(master, exchange.typed.constData(), static_cast<size_t>(exchange.typed.size())),
                  exchange.typed.size());
    }
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        drain(20);
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            status = -1;
            break;
        }
    }
    drain(0);
    ::close(master);
    ::close(slave);
    return {shown, status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

} // namespace

// At a terminal, what cannot be undone is asked for first, and the .p12's password is typed unseen,
// twice.
TEST_F(Signing, AtATerminalItAsksFirstAndReadsThePasswordUnseen) {
    for (const QString& entry : environment()) {
        qputenv(entry.section(QLatin1Char('='), 0, 0).toLocal8Bit(),
                entry.section(QLatin1Char('='), 1).toUtf8());
    }
    const QStringList signIn = apiKeySignIn(harness_);
    const QString p12 = path(QStringLiteral("typed.p12"));
    const QByteArray typedPassword = "typed at the terminal";
    const auto [created, createdExit] = atTerminal(
        QStringList{QStringLiteral("signing"), QStringLiteral("certificate"), QStringLiteral("create"),
                    QStringLiteral("--type"), QStringLiteral("distribution"), QStringLiteral("--p12"), p12} +
            signIn,
        {{"Password for the .p12: ", typedPassword + '\n', true},
         {"Once more: ", typedPassword + '\n', true}});
    EXPECT_EQ(createdExit, 0) << created.toStdString();
    EXPECT_FALSE(created.contains(typedPassword)) << "the password is not shown";
    qputenv("TYPED_PW", typedPassword);
    EXPECT_EQ(openssl({QStringLiteral("pkcs12"), QStringLiteral("-in"), p12, QStringLiteral("-passin"),
                       QStringLiteral("env:TYPED_PW"), QStringLiteral("-noout")})
                  .exitCode,
              0);

    const QString profile = path(QStringLiteral("AppStore.mobileprovision"));
    ASSERT_EQ(cli({QStringLiteral("profile"), QStringLiteral("create"), QStringLiteral("--type"),
                   QStringLiteral("app-store"), QStringLiteral("--bundle-id"),
                   QStringLiteral("com.example.demo"), QStringLiteral("-o"), profile})
                  .exitCode,
              0);
    const QString id = QString::fromStdString(harness_.server.signingProfiles().front().id);
    const QStringList remove =
        QStringList{QStringLiteral("signing"), QStringLiteral("profile"), QStringLiteral("delete"), id} +
        signIn;
    const auto [declined, declinedExit] =
        atTerminal(remove, {{"Delete profile " + id.toUtf8() + "? [y/N] ", "n\n"}});
    EXPECT_EQ(declinedExit, 1) << declined.toStdString();
    EXPECT_TRUE(declined.contains("Nothing was changed.")) << declined.toStdString();
    EXPECT_EQ(harness_.server.signingProfiles().size(), 1u);
    const auto [agreed, agreedExit] =
        atTerminal(remove, {{"Delete profile " + id.toUtf8() + "? [y/N] ", "y\n"}});
    EXPECT_EQ(agreedExit, 0) << agreed.toStdString();
    EXPECT_TRUE(harness_.server.signingProfiles().empty());
}
#endif

// Apple's refusals reach the user in Apple's words, with the exit code that says so; a UDID that is
// none never leaves the machine.
TEST_F(Signing, RefusalsAreClear) {
    for (int i = 0; i < 3; ++i) {
        harness_.server.presetCertificate("DISTRIBUTION", 100);
    }
    harness_.server.presetCertificate("DISTRIBUTION", -10); // expired ones do not count
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {"a full set of distribution certificates",
         {QStringLiteral("certificate"), QStringLiteral("create"), QStringLiteral("--type"),
          QStringLiteral("distribution"), QStringLiteral("--p12"), path(QStringLiteral("fourth.p12")),
          QStringLiteral("--p12-password-env"), QStringLiteral("P12_PW")},
         1,
         "409 ENTITY_ERROR: You already have a current Distribution certificate or a pending certificate "
         "request.\n"
         "A team has at most 3 current certificates of a type"},
        {"an unknown capability",
         {QStringLiteral("bundle-id"), QStringLiteral("capability"), QStringLiteral("com.example.demo"),
          QStringLiteral("--enable"), QStringLiteral("CARPLAY_PLAYABLE_CONTENT")},
         1,
         "'CARPLAY_PLAYABLE_CONTENT' is not a valid value for the attribute 'capabilityType'"},
        {"a bad UDID",
         {QStringLiteral("device"), QStringLiteral("add"), QStringLiteral("00008030001A2D3C0E11802E"),
          QStringLiteral("--name"), QStringLiteral("X")},
         2,
         "is no UDID"},
        {"a device registered already",
         {QStringLiteral("device"), QStringLiteral("add"), QStringLiteral("00008030-001a2d3c0e11802e"),
          QStringLiteral("--name"), QStringLiteral("Again")},
         1,
         "already present"},
        {"an identifier taken",
         {QStringLiteral("bundle-id"), QStringLiteral("register"), QStringLiteral("com.example.demo"),
          QStringLiteral("--name"), QStringLiteral("Again")},
         1,
         "An App ID with Identifier 'com.example.demo' is not available"},
        {"a profile for a bundle id the team lacks",
         {QStringLiteral("profile"), QStringLiteral("create"), QStringLiteral("--type"),
          QStringLiteral("app-store"), QStringLiteral("--bundle-id"), QStringLiteral("com.example"),
          QStringLiteral("-o"), path(QStringLiteral("x"))},
         1,
         "the team has no bundle id com.example"},
        {"a wrong option for the command",
         {QStringLiteral("device"), QStringLiteral("list"), QStringLiteral("--p12"),
          path(QStringLiteral("x"))},
         2,
         "--p12 does not go with 'signing device list'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness_.server.clearRequests();
        const ProgramRun run = cli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.all().toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.all().toStdString();
        if (c.exitCode == 2) {
            EXPECT_TRUE(harness_.server.requests().empty()) << "nothing is sent on a usage error";
        }
        const ProgramRun json = cli(c.arguments + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(json.exitCode, c.exitCode);
        const Json last = Json::parse(jsonLines(json.out).last().toStdString());
        EXPECT_EQ(last["exitCode"], c.exitCode);
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("fourth.p12"))));
}

// Neither the private key nor the .p12's password appears in any output, event or file but the .p12.
TEST_F(Signing, NoPrivateKeyOrPasswordInAnyOutput) {
    const QString p12 = createCertificate(QStringLiteral("dist.p12"));
    createCertificate(QStringLiteral("plain.p12"));
    cli({QStringLiteral("certificate"), QStringLiteral("list"), QStringLiteral("--json")});
    const auto signer = unpack(p12);
    const QString adHoc = path(QStringLiteral("AdHoc.mobileprovision"));
    cli({QStringLiteral("profile"), QStringLiteral("create"), QStringLiteral("--type"),
         QStringLiteral("ad-hoc"), QStringLiteral("--bundle-id"), QStringLiteral("com.example.demo"),
         QStringLiteral("-o"), adHoc});
    const QString ipa = buildIpa(QStringLiteral("App.ipa"), adHoc, signer);
    cli({QStringLiteral("doctor"), ipa, QStringLiteral("--fix"), QStringLiteral("--json")});
    // A failing run too: its messages are where secrets leak most easily.
    cli({QStringLiteral("certificate"), QStringLiteral("create"), QStringLiteral("--type"),
         QStringLiteral("distribution"), QStringLiteral("--p12"), p12, QStringLiteral("--p12-password-env"),
         QStringLiteral("P12_PW"), QStringLiteral("--json")});

    // The key's secret parts, as PEM lines and as raw bytes.
    QStringList secrets{QLatin1String(kPassword)};
    for (const QString& p12Path : {p12, path(QStringLiteral("plain.p12"))}) {
        const QString keyPem = QString::fromUtf8(testing_support::readFile(unpack(p12Path).second));
        const QStringList body = keyPem.section(QStringLiteral("-----BEGIN PRIVATE KEY-----"), 1)
                                     .section(QStringLiteral("-----END PRIVATE KEY-----"), 0, 0)
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_GT(body.size(), 20);
        // The lines past the public modulus: the private exponent and the primes.
        secrets << body.mid(8, body.size() - 10);
    }
    for (const ProgramRun& run : runs_) {
        for (const QString& secret : secrets) {
            EXPECT_FALSE(run.all().contains(secret)) << secret.toStdString();
        }
    }
    QStringList seen;
    for (const auto& record : harness_.server.requests()) {
        seen << QString::fromStdString(record.target);
        for (const auto& [name, value] : record.headers) {
            seen << QString::fromStdString(value);
        }
    }
    for (const std::string& violation : harness_.server.violations()) {
        seen << QString::fromStdString(violation);
    }
    // Every file the runs left (journals, settings, logs, profiles), the .p12 files and the key
    // files this test unpacked aside.
    QDirIterator files(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (!file.endsWith(QLatin1String(".p12")) && !file.endsWith(QLatin1String(".key.pem")) &&
            !file.endsWith(QLatin1String(".cert.pem"))) {
            seen << QString::fromLatin1(testing_support::readFile(file).toBase64()) +
                        QString::fromUtf8(testing_support::readFile(file));
        }
    }
    const QString everything = seen.join(QLatin1Char('\n'));
    for (const QString& secret : secrets) {
        EXPECT_FALSE(everything.contains(secret)) << secret.toStdString();
    }
}
