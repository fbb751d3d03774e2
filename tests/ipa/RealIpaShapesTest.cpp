// IPAs shaped as Xcode, ditto, React Native, Cordova, store downloads and Windows zip tools write them,
// each read by `inspect`, checked by `validate` and uploaded to the sandbox with the result App Store
// Connect would give: every command takes and refuses the same archives with the same words.

#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/Json.h"
#include "core/validate/IpaValidator.h"
#include "support/CliSignIn.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::SandboxHarness;

namespace {

// What a finished CLI process left behind. The two streams are kept apart because the tests depend
// on which one is used: inspect writes its refusal to standard error, upload to standard output.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built CLI to its end and collects its output. Each entry of environment is "NAME=value"
// and is added to the variables of the test process, replacing one of the same name; input becomes
// the whole of standard input.
CliRun runCli(const QStringList& arguments, const QStringList& environment = {},
              const QByteArray& input = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        // Only the first "=" separates. "K=ab==" gives the name "K" and the value "ab==", so a PEM
        // key keeps the padding at the end of its Base64 text.
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BRENLOW_CLI), arguments);
    process.write(input);
    // Closing the channel gives the CLI an end of input. Without it, a command that reads standard
    // input to the end would wait and the loop below would never finish.
    process.closeWriteChannel();
    // The sandbox serves from its own threads; the test's loop turns while the CLI runs.
    while (!process.waitForFinished(50)) {
        // waitForFinished() returns false both when the 50 ms are over and when no process is
        // running, for instance after a failed start. The state tells the two apart and keeps the
        // loop from turning for ever.
        if (process.state() == QProcess::NotRunning) {
            break;
        }
        QCoreApplication::processEvents();
    }
    // Both streams are decoded as UTF-8, which the Chinese refusals need to compare equal.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Makes the archives once for all tests of the suite, with a script of its own. The tests hand out
// paths below dir_, so it has to live until the last of them is done.
class RealIpas : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        testing_support::runPythonScript(QStringLiteral("ipa/make_real_ipa_fixtures.py"), {dir_->path()});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString fixture(const char* name) { return dir_->filePath(QString::fromLatin1(name)); }
    static QTemporaryDir* dir_;
};
QTemporaryDir* RealIpas::dir_ = nullptr;

// The app folder that the expected members are built from. It is filled at program start, and
// rows() reads it only when a test calls it.
const QString kApp = QStringLiteral("Payload/Demo.app");

// "<kind> <member>" of each finding, sorted; warnings are marked, so that a row says all it expects.
QStringList described(const validate::ValidationReport& report) {
    QStringList lines;
    for (const validate::Finding& f : report.findings) {
        // The first 8 characters of the message key are cut off and the rest is the kind, giving
        // for example "sdk_too_old Payload/Demo.app/Info.plist". Passing the three texts in one
        // arg() call matters: a "%" in a member name is then not taken for a place marker.
        lines.append(QStringLiteral("%1%2 %3").arg(
            f.severity == validate::Severity::warning ? QStringLiteral("warning ") : QString(),
            f.messageKey.mid(8), f.path));
    }
    // The order of the findings is not part of the expectation. Duplicates stay, so a finding
    // reported twice still fails its row.
    lines.sort();
    return lines;
}

// How an upload of the archive must end. The cases differ in exit code, 0, 1 and 5 in this order,
// and only the first leaves a new upload on the server.
enum class Upload {
    complete,     // uploaded, the build upload COMPLETE
    refused,      // refused before any request, with the refusal of inspect
    checkRefused, // the IPA check before the upload finds errors (exit 5), nothing sent
};

// One archive with what three commands must make of it. Either bundleVersion or refusal is set,
// and the other is null: the tests branch on bundleVersion and read refusal without checking it. A
// new row has to keep to this.
struct Row {
    const char* file;
    // inspect: the build version read, or (when empty) the start of the refusal in English.
    const char* bundleVersion;
    // Empty when the build version is not a single integer, as with "1.0.0"; inspect must then
    // leave the number out altogether.
    std::optional<std::int64_t> buildNumber;
    // inspect must begin its error output with this text, validate its exception text, and upload
    // must print it somewhere in its output.
    const char* refusal;
    // validate: the findings ("kind member"), when the archive is read at all.
    QStringList findings;
    // Not derived from the other fields: a row whose version reads well can still be stopped by
    // the check, as armv7-only.ipa is.
    Upload upload;
};

// The table behind the inspect, validate and upload tests. One list for all three is what holds
// the commands to the same verdict and words: a change to a row changes what each of them must do.
std::vector<Row> rows() {
    const QString plist = kApp + QStringLiteral("/Info.plist");
    // Writes a finding in the form that described() produces, kind, space and member, so the two
    // lists can be compared as strings.
    const auto finding = [](const char* kind, const QString& member) {
        return QString::fromLatin1(kind) + QLatin1Char(' ') + member;
    };
    // The order is accepted archives, those the check stops, then those refused at once. Where a
    // version is malformed in both the app and its extension, two findings are listed, because
    // validate reports every bundle, while the refusal names the app's Info.plist alone.
    return {
        // Read and taken as they are.
        {"xcode-export.ipa", "210", 210, nullptr, {}, Upload::complete},
        {"xcode-xib-launch.ipa", "211", 211, nullptr, {}, Upload::complete},
        {"xcode-nib-folder.ipa", "212", 212, nullptr, {}, Upload::complete},
        {"ditto.ipa", "213", 213, nullptr, {}, Upload::complete},
        {"utf8-flag.ipa", "214", 214, nullptr, {}, Upload::complete},
        {"react-native.ipa", "1", 1, nullptr, {}, Upload::complete},
        {"cordova.ipa", "1.0.0", std::nullopt, nullptr, {}, Upload::complete},
        {"dated-build.ipa", "20130712", 20130712, nullptr, {}, Upload::complete},
        {"store-download.ipa", "220", 220, nullptr, {}, Upload::complete},
        {"streamed-stored.ipa", "230", 230, nullptr, {}, Upload::complete},
        {"zip64.ipa", "231", 231, nullptr, {}, Upload::complete},
        {"zip64-streamed.ipa", "232", 232, nullptr, {}, Upload::complete},
        {"windows-slashes.ipa", "240", 240, nullptr, {}, Upload::complete},
        {"fat-armv7-arm64.ipa", "250", 250, nullptr, {}, Upload::complete},
        // Read, and refused by the check as App Store Connect refuses them.
        {"armv7-only.ipa",
         "251",
         251,
         nullptr,
         {finding("missing_arm64", kApp + QStringLiteral("/Demo"))},
         Upload::checkRefused},
        {"appex-armv7.ipa",
         "252",
         252,
         nullptr,
         {finding("missing_arm64", kApp + QStringLiteral("/PlugIns/Share.appex/Share"))},
         Upload::checkRefused},
        {"executable-missing.ipa",
         "253",
         253,
         nullptr,
         {finding("executable_missing", plist)},
         Upload::checkRefused},
        {"first-format-seal.ipa",
         "260",
         260,
         nullptr,
         {finding("sealed_resources_first_format", kApp + QStringLiteral("/_CodeSignature/CodeResources"))},
         Upload::checkRefused},
        {"edited-after-export.ipa",
         "262",
         262,
         nullptr,
         {finding("info_plist_edited", plist)},
         Upload::checkRefused},
        {"old-sdk.ipa", "270", 270, nullptr, {finding("sdk_too_old", plist)}, Upload::checkRefused},
        // Info.plist values refused before sign-in, naming the member, the key, the value and the rule.
        {"no-short-version.ipa",
         nullptr,
         std::nullopt,
         "Payload/Demo.app/Info.plist lacks CFBundleShortVersionString, which App Store Connect requires "
         "(ITMS-90057)",
         {finding("missing_short_version", plist)},
         Upload::refused},
        {"bad-build-version.ipa",
         nullptr,
         std::nullopt,
         "CFBundleVersion \"1.0b3\" in Payload/Demo.app/Info.plist is not in Apple's format (ITMS-90058)",
         {finding("bundle_version_format", plist),
          finding("bundle_version_format", kApp + QStringLiteral("/PlugIns/Share.appex/Info.plist"))},
         Upload::refused},
        {"bad-short-version.ipa",
         nullptr,
         std::nullopt,
         "CFBundleShortVersionString \"2.8.0.1\" in Payload/Demo.app/Info.plist is not in Apple's format "
         "(ITMS-90060)",
         {finding("short_version_format", plist),
          finding("short_version_format", kApp + QStringLiteral("/PlugIns/Share.appex/Info.plist"))},
         Upload::refused},
        // No IPA at all: the same refusal from every command.
        {"windows-backslashes.ipa",
         nullptr,
         std::nullopt,
         "The archive's member names are written with backslashes (such as Payload\\Demo.app\\",
         {},
         Upload::refused},
        {"nested-payload.ipa",
         nullptr,
         std::nullopt,
         "Payload/ is not at the top of the archive (found under app/Payload/); zip the Payload folder "
         "itself",
         {},
         Upload::refused},
        {"lowercase-payload.ipa",
         nullptr,
         std::nullopt,
         "The archive's app folder is payload/, not Payload/ (the name is case-sensitive)",
         {},
         Upload::refused},
        {"no-app.ipa",
         nullptr,
         std::nullopt,
         "The archive holds no Payload/<name>.app folder",
         {},
         Upload::refused},
        {"two-apps.ipa",
         nullptr,
         std::nullopt,
         "Payload/ holds 2 apps (Payload/Demo.app, Payload/Other.app)",
         {},
         Upload::refused},
        {"png.ipa", nullptr, std::nullopt, "ZipException: Not a zip archive", {}, Upload::refused},
    };
}

} // namespace

TEST_F(RealIpas, InspectReadsWhatAppStoreConnectReads) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.file);
        const CliRun run = runCli({QStringLiteral("inspect"), fixture(row.file), QStringLiteral("--json")});
        if (row.bundleVersion) {
            // ASSERT ends the whole test here, rows after this one included, because the output of
            // a failed run cannot be parsed as facts.
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            const Json facts = Json::parse(run.out.toStdString());
            EXPECT_EQ(facts.value("bundleId", ""), "com.example.demo");
            // The fallback "" stands for a missing key and equals no expected version, so a
            // missing key fails as a wrong value does.
            EXPECT_EQ(facts.value("bundleVersion", ""), row.bundleVersion);
            if (row.buildNumber) {
                // The same holds for -1, which no row expects.
                EXPECT_EQ(facts.value("buildNumber", std::int64_t{-1}), *row.buildNumber);
            } else {
                // The key itself must be absent: for "1.0.0" neither 0 nor null would do.
                EXPECT_FALSE(facts.contains("buildNumber")) << run.out.toStdString();
            }
        } else {
            EXPECT_EQ(run.exitCode, 1);
            // The refusal has to be the first thing on standard error, with nothing printed before
            // it.
            EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(row.refusal))) << run.err.toStdString();
            // No exception class reaches the user for an archive Apple's own rules describe.
            if (!QByteArray(row.file).startsWith("png")) {
                // png.ipa is left out because its expected refusal, "ZipException: Not a zip
                // archive", contains the word itself.
                EXPECT_FALSE(run.err.contains(QStringLiteral("Exception"))) << run.err.toStdString();
            }
        }
    }
}

// Calls the validator directly instead of through the CLI, and holds it to the rows that inspect
// is tested with.
TEST_F(RealIpas, ValidateFindsWhatAppStoreConnectRefusesAndRefusesWhatInspectRefuses) {
    // Taken once, so that all archives are judged against the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.file);
        // No version and no findings means that the archive as a whole is refused. two-apps.ipa is
        // such a row and must throw; no-short-version.ipa has no version either but lists a
        // finding, so it must give a report; ditto.ipa has a version and must give an empty
        // report.
        const bool archiveRefused = !row.bundleVersion && row.findings.isEmpty();
        if (archiveRefused) {
            try {
                validate::validateIpa(fixture(row.file), now);
                ADD_FAILURE() << "no refusal";
            } catch (const validate::NotAnIpaError& e) {
                EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(row.refusal))) << e.text().toStdString();
            }
            continue;
        }
        QStringList expected = row.findings;
        expected.sort();
        // Whole lists are compared, so an additional finding fails the row, and so does a warning,
        // since no row lists one.
        EXPECT_EQ(described(validate::validateIpa(fixture(row.file), now)), expected);
    }
}

TEST_F(RealIpas, AnUploadTakesRefusesOrStopsAtTheCheckAsAppStoreConnectWould) {
    // One sandbox serves all rows, so its uploads pile up from row to row. Each row is therefore
    // judged by the change in their number.
    SandboxHarness harness;
    // The private key of the sandbox reaches the CLI through this variable, not on the command
    // line.
    const QStringList environment{QStringLiteral("BRENLOW_TEST_KEY=") +
                                  QString::fromStdString(harness.server.apiKeyPem())};
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.file);
        const std::size_t before = harness.server.publicBuildUploads().size();
        const CliRun run =
            runCli(QStringList{QStringLiteral("upload"), QStringLiteral("--ipa"), fixture(row.file),
                               QStringLiteral("--language"), QStringLiteral("en")} +
                       testing_support::apiKeySignIn(harness),
                   environment);
        // Read again after the run, to be held against the number taken before it.
        const auto uploads = harness.server.publicBuildUploads();
        switch (row.upload) {
        case Upload::complete:
            EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
            // Has to stop the test on a mismatch: back() on an empty list is undefined, and with
            // no new upload it would show the one of an earlier row.
            ASSERT_EQ(uploads.size(), before + 1);
            // The version is compared as text, so "1.0.0" has to arrive with its dots.
            EXPECT_EQ(uploads.back().buildNumber, row.bundleVersion);
            EXPECT_EQ(uploads.back().state, "COMPLETE");
            break;
        case Upload::refused:
            EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(row.refusal))) << run.out.toStdString();
            // An unchanged count shows that nothing was registered before the refusal.
            EXPECT_EQ(uploads.size(), before);
            break;
        case Upload::checkRefused:
            // Exit code 5 sets a failed check apart from a refusal, which gives 1. Which findings
            // caused it is left to the validate test.
            EXPECT_EQ(run.exitCode, 5) << run.out.toStdString();
            EXPECT_EQ(uploads.size(), before);
            break;
        }
    }
    // Asked once after all rows; an empty text means that the sandbox recorded no violation in any
    // of the runs.
    EXPECT_EQ(harness.violations(), QString());
}

// The builds most templates make: an XML Info.plist (React Native) and "1.0.0" as the build number
// (Cordova) reach App Store Connect with either sign-in, the build number as the IPA writes it.
TEST_F(RealIpas, XmlInfoPlistAndDottedBuildNumbersUploadWithBothSignIns) {
    for (const bool apiKey : {false, true}) {
        for (const char* file : {"react-native.ipa", "cordova.ipa"}) {
            SCOPED_TRACE(std::string(file) + (apiKey ? " API key" : " Apple ID"));
            // A new sandbox for each of the four combinations, so exactly one upload is expected
            // each time.
            SandboxHarness harness;
            const QString base = harness.baseUrl().toString();
            // With an Apple ID, both service addresses are pointed at the sandbox, since that
            // sign-in takes them as two separate options.
            const QStringList signIn = apiKey ? testing_support::apiKeySignIn(harness)
                                              : QStringList{QStringLiteral("--apple-id"),
                                                            QString::fromLatin1(SandboxHarness::kAppleId),
                                                            QStringLiteral("--password-stdin"),
                                                            QStringLiteral("--content-delivery-url"),
                                                            base,
                                                            QStringLiteral("--app-store-connect-url"),
                                                            base};
            // The key variable and the password line are supplied in both cases; the sign-in
            // arguments decide which one is used. With --skip-validation the result rests on
            // sign-in and upload alone.
            const CliRun run = runCli(
                QStringList{QStringLiteral("upload"), QStringLiteral("--ipa"), fixture(file),
                            QStringLiteral("--skip-validation"), QStringLiteral("--language"),
                            QStringLiteral("en")} +
                    signIn,
                {QStringLiteral("BRENLOW_TEST_KEY=") + QString::fromStdString(harness.server.apiKeyPem())},
                QByteArray(SandboxHarness::kPassword) + '\n');
            EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
            // The sandbox keeps the uploads of the two sign-ins in separate lists, so looking in
            // the wrong one would find nothing.
            const auto uploads = apiKey ? harness.server.publicBuildUploads() : harness.server.buildUploads();
            ASSERT_EQ(uploads.size(), 1u);
            EXPECT_EQ(uploads.front().buildNumber, QByteArray(file).startsWith("cordova") ? "1.0.0" : "1");
            EXPECT_EQ(uploads.front().state, "COMPLETE");
            EXPECT_EQ(harness.violations(), QString());
        }
    }
}

// The refusals are written in the user's language too.
TEST_F(RealIpas, RefusalsSpeakChinese) {
    // Passed by address below, so it has to outlive the calls that use it.
    const Translations chinese(QStringLiteral("support@example.com"),
                               Locale{QStringLiteral("zh"), QStringLiteral("CN")}, nullptr);
    // One refusal about the layout of the archive and one about a value in Info.plist, to cover
    // both kinds of text.
    const std::pair<const char*, const char*> cases[] = {
        {"nested-payload.ipa", "Payload/ 不在压缩包的顶层（位于 app/Payload/ 之下）"},
        {"bad-build-version.ipa",
         "Payload/Demo.app/Info.plist 中的 CFBundleVersion“1.0b3”不符合 Apple 的格式"},
    };
    for (const auto& [file, start] : cases) {
        try {
            readIpaFacts(fixture(file), &chinese);
            ADD_FAILURE() << file;
        } catch (const IpaRefusal& e) {
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(start))) << e.text().toStdString();
        }
    }
    // The same through the whole program: here --language alone selects the texts, and "zh"
    // without a region is enough.
    const CliRun run = runCli({QStringLiteral("inspect"), fixture("lowercase-payload.ipa"),
                               QStringLiteral("--language"), QStringLiteral("zh")});
    EXPECT_TRUE(run.err.startsWith(QString::fromUtf8("压缩包中的应用文件夹是 payload/")))
        << run.err.toStdString();
}
