// `brenlow-cli validate`, and the check that every `upload` makes first, run as a user or a CI
// pipeline runs them: a real process, its output and exit codes, and the sandbox's request count.

#include "core/net/Json.h"
#include "support/CliSignIn.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::SandboxHarness;

namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program as a child process and waits up to two minutes for it to end. Output and
// error streams come back apart, so JSON on the one can be parsed whatever the other holds.
// Entries of environment are NAME=value and are laid over the inherited environment.
CliRun runCli(const QStringList& arguments, const QStringList& environment = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Split at the first '=' only: the name stands before it, the value is all that follows. A
    // value may hold '=' itself, as the padded base64 of a PEM key can.
    for (const QString& entry : environment) {
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BRENLOW_CLI), arguments);
    // Gives the child an end of input at once, so a read from standard input cannot leave it
    // waiting.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// One JSON document per line, in the order written. The empty part after the last newline is
// skipped, as it would not parse. Callers rely on the order: they take a finding from the front
// and the result from the back.
std::vector<Json> jsonLines(const QString& out) {
    std::vector<Json> events;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        events.push_back(Json::parse(line.toStdString()));
    }
    return events;
}

// The IPAs are made once for the whole suite and shared by its tests, which only hand them to the
// program. fixture() joins a name to the directory and checks nothing, so a test that needs
// another IPA must add its name to the list given to the script. dir_ is null before
// SetUpTestSuite, so fixture() belongs inside a test.
class ValidateCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        testing_support::runPythonScript(
            QStringLiteral("validate/make_validation_fixtures.py"),
            {dir_->path(), QStringLiteral("clean.ipa"), QStringLiteral("profile-development.ipa"),
             QStringLiteral("minimum-os-low.ipa"), QStringLiteral("not-an-ipa.ipa"),
             QStringLiteral("terminal-controls.ipa")});
    }
    static void TearDownTestSuite() { delete dir_; }
    static QString fixture(const char* name) { return dir_->filePath(QString::fromLatin1(name)); }
    static QTemporaryDir* dir_;
};
QTemporaryDir* ValidateCli::dir_ = nullptr;

} // namespace

TEST_F(ValidateCli, ExitCodesAndOutcomesFollowTheFindings) {
    struct Case {
        const char* fixture;
        int exitCode;
        const char* outcome;
        int errors;
        int warnings;
        const char* firstCode; // of the first finding, empty without one
    };
    // A warning alone leaves an IPA valid with exit code 0, and one error makes it invalid with 5.
    // A file that is no IPA ends as failed with 1 and has no findings.
    const Case cases[] = {
        {"clean.ipa", 0, "valid", 0, 0, ""},
        {"minimum-os-low.ipa", 0, "valid", 0, 1, "ITMS-90068"},
        {"profile-development.ipa", 5, "invalid", 1, 0, "ITMS-90161"},
        {"not-an-ipa.ipa", 1, "failed", 0, 0, ""},
    };
    for (const Case& c : cases) {
        const CliRun plain = runCli({QStringLiteral("validate"), fixture(c.fixture)});
        EXPECT_EQ(plain.exitCode, c.exitCode) << c.fixture;
        // A failed run is not held to the closing count line. The words stay plural even for one,
        // as in "1 errors, 0 warnings".
        if (c.exitCode != 1) {
            EXPECT_TRUE(
                plain.out.endsWith(QStringLiteral("%1 errors, %2 warnings\n").arg(c.errors).arg(c.warnings)))
                << plain.out.toStdString();
        }
        // Each case with a code has exactly one finding, so a nonzero error count also tells its
        // severity: the output for minimum-os-low.ipa must start with "ITMS-90068 warning
        // Payload/Demo.app/".
        if (*c.firstCode) {
            EXPECT_TRUE(plain.out.startsWith(
                QString::fromLatin1(c.firstCode) + QLatin1Char(' ') +
                QLatin1String(c.errors ? "error Payload/Demo.app/" : "warning Payload/Demo.app/")))
                << plain.out.toStdString();
        }

        const CliRun json =
            runCli({QStringLiteral("validate"), fixture(c.fixture), QStringLiteral("--json")});
        EXPECT_EQ(json.exitCode, c.exitCode) << c.fixture;
        const std::vector<Json> events = jsonLines(json.out);
        ASSERT_FALSE(events.empty()) << c.fixture;
        const Json& result = events.back();
        EXPECT_EQ(result["type"], "result");
        EXPECT_EQ(result["outcome"], c.outcome) << c.fixture;
        EXPECT_EQ(result["exitCode"], c.exitCode);
        EXPECT_EQ(result["errors"], c.errors);
        EXPECT_EQ(result["warnings"], c.warnings);
        // The result comes last and each event before it is a finding: for minimum-os-low.ipa, 2 -
        // 1 = 1, which equals 0 errors + 1 warning.
        EXPECT_EQ(static_cast<int>(events.size()) - 1, c.errors + c.warnings) << c.fixture;
        if (*c.firstCode) {
            const Json& finding = events.front();
            EXPECT_EQ(finding["type"], "finding");
            EXPECT_EQ(finding["code"], c.firstCode);
            EXPECT_EQ(finding["severity"], c.errors ? "error" : "warning");
            EXPECT_FALSE(finding["message"].get<std::string>().empty());
            EXPECT_FALSE(finding["fix"].get<std::string>().empty());
            // Searching backwards from position 0 can match only at the very start, so 0 means
            // that the path begins with the prefix.
            EXPECT_EQ(finding["path"].get<std::string>().rfind("Payload/Demo.app/", 0), 0u);
        }
    }
}

TEST_F(ValidateCli, SpeaksTheLanguageAskedForAndRefusesAWrongCommandLine) {
    const CliRun chinese = runCli({QStringLiteral("validate"), fixture("profile-development.ipa"),
                                   QStringLiteral("--language"), QStringLiteral("zh")});
    EXPECT_TRUE(chinese.out.contains(QString::fromUtf8("描述文件是开发描述文件")))
        << chinese.out.toStdString();
    EXPECT_TRUE(chinese.out.endsWith(QString::fromUtf8("1 个错误，0 个警告\n")));

    // The severity of each plain line is a word of the language asked for; JSON keeps the fixed word.
    struct Severity {
        const char* fixture;
        const char* language;
        const char* lineStart;
        const char* jsonSeverity;
    };
    const Severity severities[] = {
        {"profile-development.ipa", "zh",
         "ITMS-90161 错误 Payload/Demo.app/embedded.mobileprovision: ", "error"},
        {"minimum-os-low.ipa", "zh", "ITMS-90068 警告 Payload/Demo.app/Info.plist: ", "warning"},
        {"profile-development.ipa", "en",
         "ITMS-90161 error Payload/Demo.app/embedded.mobileprovision: ", "error"},
        {"minimum-os-low.ipa", "en", "ITMS-90068 warning Payload/Demo.app/Info.plist: ", "warning"},
    };
    // Runs each IPA in plain and in JSON form. The expected start ends in ": ", so code, severity
    // word and path are fixed while the message after them may be reworded.
    for (const Severity& c : severities) {
        const CliRun plain = runCli({QStringLiteral("validate"), fixture(c.fixture),
                                     QStringLiteral("--language"), QString::fromLatin1(c.language)});
        EXPECT_TRUE(plain.out.startsWith(QString::fromUtf8(c.lineStart)))
            << c.language << ": " << plain.out.toStdString();
        const CliRun json =
            runCli({QStringLiteral("validate"), fixture(c.fixture), QStringLiteral("--language"),
                    QString::fromLatin1(c.language), QStringLiteral("--json")});
        EXPECT_EQ(jsonLines(json.out).front()["severity"], c.jsonSeverity);
    }

    // Three wrong command lines: no IPA, the language fr, and two IPAs. Each must answer with a
    // single JSON event, the usage result, and with exit code 2, which sets it apart from the 1 of
    // a failed run.
    for (const QStringList& wrong :
         {QStringList{QStringLiteral("validate")},
          QStringList{QStringLiteral("validate"), fixture("clean.ipa"), QStringLiteral("--language"),
                      QStringLiteral("fr")},
          QStringList{QStringLiteral("validate"), fixture("clean.ipa"), fixture("clean.ipa")}}) {
        const CliRun usage = runCli(wrong + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(usage.exitCode, 2) << wrong.join(QLatin1Char(' ')).toStdString();
        const std::vector<Json> events = jsonLines(usage.out);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front()["outcome"], "usage");
    }
}

// Strings of the IPA (a version, a member name) reach a terminal with their controls escaped: no escape
// sequence, carriage return, bell or C1 control is written, and each finding stays on one line.
TEST_F(ValidateCli, ControlCharactersOfTheIpaAreWrittenEscaped) {
    const CliRun plain = runCli({QStringLiteral("validate"), fixture("terminal-controls.ipa")});
    EXPECT_EQ(plain.exitCode, 5);
    for (const QChar c : plain.out) {
        const char16_t u = c.unicode();
        // Refuses 0x00 to 0x1F except the newline, and 0x7F to 0x9F, which is DEL and the C1
        // block. The newline is let through because it ends each line; the check of line starts
        // below catches one that came from the IPA.
        EXPECT_FALSE((u < 0x20 && u != u'\n') || (u >= 0x7F && u <= 0x9F))
            << "control U+" << std::hex << int(u) << " in " << plain.out.toStdString();
    }
    // The doubled backslashes stand for the escaped text itself, a backslash, a u and four hex
    // digits, not for the control character.
    EXPECT_TRUE(plain.out.contains(QStringLiteral("2.0\\u001b]0;owned\\u0007\\u001b[2J\\u000d\\u000a1.0")))
        << plain.out.toStdString();
    EXPECT_TRUE(plain.out.contains(QStringLiteral("Payload/Demo.app/notes\\u009b2J.txt")))
        << plain.out.toStdString();
    const QStringList lines = plain.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    // The last line is the count, so it is left out. Had the line break inside the version been
    // written as it is, a line starting with "1.0" would appear here.
    for (const QString& line : lines.mid(0, lines.size() - 1)) {
        EXPECT_TRUE(line.startsWith(QLatin1String("ITMS-"))) << line.toStdString();
    }

    // JSON escapes them by its own rules and keeps the IPA's value as it is.
    const std::vector<Json> events = jsonLines(
        runCli({QStringLiteral("validate"), fixture("terminal-controls.ipa"), QStringLiteral("--json")}).out);
    bool named = false;
    for (const Json& event : events) {
        named = named || event.value("path", std::string()) == "Payload/Demo.app/notes\u009b2J.txt";
    }
    EXPECT_TRUE(named);
}

TEST_F(ValidateCli, AnUploadOfADevelopmentProfileEndsBeforeAnyRequest) {
    SandboxHarness harness;
    const QString base = harness.baseUrl().toString();
    const QStringList upload{QStringLiteral("upload"),
                             QStringLiteral("--ipa"),
                             fixture("profile-development.ipa"),
                             QStringLiteral("--apple-id"),
                             QString::fromLatin1(SandboxHarness::kAppleId),
                             QStringLiteral("--password-env"),
                             QStringLiteral("BRENLOW_TEST_PASSWORD"),
                             QStringLiteral("--language"),
                             QStringLiteral("en"),
                             QStringLiteral("--content-delivery-url"),
                             base,
                             QStringLiteral("--app-store-connect-url"),
                             base,
                             QStringLiteral("--json")};
    // Only the variable's name is on the command line; the password itself travels in the child's
    // environment.
    const QStringList env{QStringLiteral("BRENLOW_TEST_PASSWORD=") +
                          QString::fromLatin1(SandboxHarness::kPassword)};

    const CliRun refused = runCli(upload, env);
    EXPECT_EQ(refused.exitCode, 5) << refused.out.toStdString() << refused.err.toStdString();
    const std::vector<Json> events = jsonLines(refused.out);
    ASSERT_FALSE(events.empty());
    // Findings are picked out by type, so other events of an upload do not disturb the count.
    int findings = 0;
    for (const Json& event : events) {
        if (event["type"] == "finding") {
            ++findings;
            EXPECT_EQ(event["code"], "ITMS-90161");
            EXPECT_EQ(event["path"], "Payload/Demo.app/embedded.mobileprovision");
        }
    }
    EXPECT_EQ(findings, 1);
    EXPECT_EQ(events.back()["outcome"], "invalid");
    EXPECT_EQ(events.back()["exitCode"], 5);
    // The counts of the check that stopped it, as validate's result gives them.
    EXPECT_EQ(events.back().value("errors", Json()), 1);
    EXPECT_EQ(events.back().value("warnings", Json()), 0);
    // Must be read before the second run: both runs share one harness, and the later one adds to
    // the same list.
    EXPECT_EQ(harness.server.requests().size(), 0u);

    // The user who knows better turns the check off: the same IPA goes to the sandbox.
    const CliRun skipped = runCli(upload + QStringList{QStringLiteral("--skip-validation")}, env);
    EXPECT_EQ(skipped.exitCode, 0) << skipped.out.toStdString() << skipped.err.toStdString();
    EXPECT_GT(harness.server.requests().size(), 0u);
    EXPECT_EQ(harness.violations(), QString());
}

// With an API key the upload asks App Store Connect too, before the build upload exists: its refusal
// is a finding like the IPA's, with the same exit code, and nothing is created or sent.
TEST_F(ValidateCli, AnApiKeyUploadOfAnApprovedVersionEndsBeforeTheBuildUploadExists) {
    SandboxHarness harness;
    // Set before the program starts, so that its question finds the version already there.
    // clean.ipa passes validate alone with exit code 0, so the refusal has to come from what App
    // Store Connect answers.
    harness.server.presetStoreVersion(SandboxHarness::kAppAppleId, "1.2.3", "READY_FOR_SALE");
    const QStringList upload =
        QStringList{QStringLiteral("upload"), QStringLiteral("--ipa"), fixture("clean.ipa")} +
        testing_support::apiKeySignIn(harness) +
        QStringList{QStringLiteral("--language"), QStringLiteral("en"), QStringLiteral("--json")};
    const CliRun refused = runCli(
        upload, {QStringLiteral("BRENLOW_TEST_KEY=") + QString::fromStdString(harness.server.apiKeyPem())});
    EXPECT_EQ(refused.exitCode, 5) << refused.out.toStdString() << refused.err.toStdString();
    const std::vector<Json> events = jsonLines(refused.out);
    ASSERT_FALSE(events.empty());
    std::vector<std::string> codes;
    for (const Json& event : events) {
        if (event["type"] == "finding") {
            codes.push_back(event["code"].get<std::string>());
            EXPECT_EQ(event["path"], "Payload/Demo.app/Info.plist");
        }
    }
    // Compared as a whole list, so a second finding or a repeated one fails too.
    EXPECT_EQ(codes, std::vector<std::string>{"ITMS-90186"});
    EXPECT_EQ(events.back()["outcome"], "invalid");
    // Reading is allowed here, since the version has to be asked for; a POST or PUT would mean
    // that something was created or sent.
    for (const auto& request : harness.server.requests()) {
        EXPECT_NE(request.method, "POST") << request.target;
        EXPECT_NE(request.method, "PUT") << request.target;
    }
    EXPECT_TRUE(harness.server.publicBuildUploads().empty());
    EXPECT_EQ(harness.violations(), QString());
}
