// Whole upload runs of the controller against the sandbox over a real loopback socket: the step log
// in both languages, the progress figures, the statuses and their resets, and every failure class.

#include "core/workflow/UploadController.h"
#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/workflow/TransferProgress.h"
#include "support/ManualClock.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using sandbox::Scenario;
using testing_support::ManualClock;
using testing_support::SandboxHarness;

namespace {

// One IPA for the whole suite: about 200 KiB, so four upload operations at the sandbox's small ranges.
class Ipas {
public:
    // The local static is built on the first call and lives until the program ends, so the script
    // runs once and the path stays valid for every test. That first call has to come before TMPDIR
    // is moved; otherwise the file would lie in the first test's folder and vanish with it.
    static const QString& demo() {
        static Ipas ipas;
        return ipas.path_;
    }

private:
    // Build 42 is relied on elsewhere: the refusal text for an existing build and the check of the
    // session's build number both quote it.
    Ipas() {
        path_ = dir_.filePath(QStringLiteral("Demo.ipa"));
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {path_, QStringLiteral("--build"), QStringLiteral("42"),
                                          QStringLiteral("--payload-bytes"), QStringLiteral("200000")});
    }
    QTemporaryDir dir_;
    QString path_;
};

// Gives each test its own sandbox, hand-driven clock, temporary folder and controller, and records
// the statuses and messages the controller emits. A test usually enables a scenario, selects an
// IPA, calls run() and then reads the log, the status and the sandbox's requests. Resets that
// depend on time happen only when the test advances the clock.
class UploadRun : public ::testing::Test {
protected:
    // The first sandbox is a member initialiser, so it already exists when TMPDIR changes here.
    // What lands in tmp_ afterwards comes from the controller, from the test itself or from a
    // sandbox made later by freshSandbox().
    void SetUp() override {
        Ipas::demo(); // made once, outside the per-test temporary directory
        previousTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toUtf8());
        makeController(QStringLiteral("zh"));
    }
    // Runs before the members are destroyed, so the variable no longer points at tmp_ when that
    // folder is removed.
    void TearDown() override { qputenv("TMPDIR", previousTmp_); }

    // Replaces the controller, so an earlier IPA selection is gone and has to be made again. The
    // recorded statuses and messages are kept; a test that reads them from the start clears them
    // itself. Without a stallLimit the controller is given none.
    void makeController(const QString& language,
                        std::optional<std::chrono::milliseconds> stallLimit = std::nullopt) {
        // The old controller was built on the old catalogue, so it has to go before the next line
        // replaces that catalogue.
        controller_.reset();
        catalogue_ = std::make_unique<Translations>(harness().addresses.supportMailbox,
                                                    language == QLatin1String("zh")
                                                        ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                                        : Locale{QStringLiteral("en"), QStringLiteral("US")},
                                                    nullptr);
        UploadController::Dependencies dependencies;
        dependencies.addresses = harness().addresses;
        dependencies.clock = &clock_;
        dependencies.stallLimit = stallLimit;
        controller_ = std::make_unique<UploadController>(*catalogue_, std::move(dependencies));
        // The signals are connected only after this call, so whatever it might emit is not
        // recorded.
        controller_->initialise();
        QObject::connect(controller_.get(), &UploadController::statusChanged,
                         [this](const UploadStatus& status) { statuses_.push_back(status); });
        QObject::connect(controller_.get(), &UploadController::messageRequested,
                         [this](const QString& text, int ms) {
                             messages_.push_back({text, ms});
                         });
        // Valid credentials by default: a test that calls run() straight away passes the form
        // check once an IPA is selected.
        controller_->setCredentials(QString::fromLatin1(SandboxHarness::kAppleId),
                                    QString::fromLatin1(SandboxHarness::kPassword));
    }

    // ASSERT_TRUE leaves only this helper, not the calling test. When a selection fails the test
    // is marked as failed but carries on to its next line.
    void selectIpa(const QString& path = Ipas::demo()) { ASSERT_TRUE(controller_->selectLocalIpa(path)); }

    RunOutcome run() { return testing_support::runTask(controller_->startUpload()); }

    // The log without its time stamps.
    QStringList log() const {
        QStringList messages;
        for (const StepEntry& entry : controller_->steps()) {
            messages << entry.text;
        }
        return messages;
    }

    QString tr(const char* key) const { return catalogue_->translate(QString::fromLatin1(key)); }

    // The files a run left in the temporary folder (asset descriptions, downloads).
    QStringList leftovers() const {
        // Only files are listed, hidden ones included; empty folders do not count. The shared demo
        // IPA lies outside tmp_ and never shows up, but an IPA that a test writes into tmp_ would.
        QStringList files;
        QDirIterator it(tmp_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        return files;
    }

    // The order of the members matters, as they are destroyed from the last to the first: the
    // controller goes before the catalogue, clock and sandbox it was given, and this folder goes
    // after all of them.
    QTemporaryDir tmp_;
    QByteArray previousTmp_;
    std::unique_ptr<SandboxHarness> sandbox_ = std::make_unique<SandboxHarness>();
    SandboxHarness& harness() { return *sandbox_; }
    // A new sandbox that remembers no earlier build upload.
    void freshSandbox() {
        // The controller was given the addresses of the old sandbox, so it goes first. None is
        // left afterwards: call makeController() before anything that uses the controller, and
        // enable scenarios or add files anew, since those belonged to the old server.
        controller_.reset();
        sandbox_ = std::make_unique<SandboxHarness>();
    }
    // Stands still unless a test advances it or sets a step per reading, so the 3 s and 5 s resets
    // are checked to the millisecond without waiting.
    ManualClock clock_;
    std::unique_ptr<Translations> catalogue_;
    std::unique_ptr<UploadController> controller_;
    std::vector<UploadStatus> statuses_;
    std::vector<std::pair<QString, int>> messages_;
};

// The method is matched exactly, so "PUT" counts range uploads and "PATCH" counts commits.
std::size_t countOf(const std::vector<sandbox::RequestRecord>& requests, const char* method) {
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.method == method; }));
}

// The progress lines of one file's operations, counted from offset.
QStringList progressLines(qint64 offset, qint64 fileSize, qint64 total) {
    // One line is expected per range, with the last one cut to the file size: a file of two and a
    // half ranges gives three lines, the third at offset + fileSize. An empty file gives none.
    QStringList lines;
    for (qint64 sent = 0; sent < fileSize;) {
        sent = std::min(fileSize, sent + SandboxHarness::kSmallRange);
        lines << progressLine(offset + sent, total);
    }
    return lines;
}

} // namespace

TEST_F(UploadRun, AWholeUploadLogsEveryStepInBothLanguagesAndDeliversBothFilesIntact) {
    for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en")}) {
        SCOPED_TRACE(language.toStdString());
        // Both languages share one sandbox, so the first pass's requests are dropped here; the
        // order check at the end of the loop then sees only this pass.
        harness().server.clearRequests();
        makeController(language);
        statuses_.clear();
        // Each language uploads a build number of its own; the first would be refused as existing.
        const QString ipa = tmp_.filePath(language + QStringLiteral(".ipa"));
        // The language is part of the file name as well, which keeps the checksum registered below
        // separate for each pass.
        testing_support::runPythonScript(
            QStringLiteral("../tools/make-ipa.py"),
            {ipa, QStringLiteral("--build"),
             language == QLatin1String("zh") ? QStringLiteral("42") : QStringLiteral("43"),
             QStringLiteral("--payload-bytes"), QStringLiteral("200000")});
        // Has to be registered before the run, so that the sandbox can compare the archive when it
        // arrives.
        harness().server.expectSha256(QFileInfo(ipa).fileName().toStdString(),
                                      testing_support::sha256Of(ipa).toStdString());
        selectIpa(ipa);
        run();

        // The sizes are read after the run because the description is made during it; the test
        // cannot know its length beforehand.
        const UploadSession& session = controller_->session();
        const qint64 description = session.infoPlistFileSize;
        const qint64 archive = session.ipaFileSize;
        const qint64 total = description + archive;
        const QString build = language == QLatin1String("zh") ? QStringLiteral("42") : QStringLiteral("43");
        // The whole log is compared, in order, so a step that is added, dropped or moved in the
        // controller has to be changed here too. tr() reads the current catalogue, which makes one
        // list serve both languages.
        QStringList expected{
            tr("selected_local_ipa") + QLatin1Char(' ') + ipa,
            tr("parse_ipa_success") +
                QStringLiteral(" \n                Bundle ID: com.example.demo\n"
                               "                Version: 1.0.0 (") +
                build + QLatin1Char(')'),
            tr("verifying_account"),
            // The IPA check, before anything is sent: the IPA is App-Store-shaped.
            tr("validation_checking"),
            tr("validation_passed"),
            tr("app_verified") + QStringLiteral(" \"Demo App\" (1234567890)，Team-ID: TEAM123456."),
            tr("analyzing_ipa"),
            tr("analyze_ipa_completed"),
            tr("checking_build"),
            tr("build_check_completed"),
            tr("get_appstore_connect_endpoint"),
            tr("endpoint_verified"),
            tr("started_upload"),
        };
        // The two files count as one transfer: the description's lines start at 0, and the
        // archive's start where the description ended and run up to the total.
        expected << progressLines(0, description, total) << progressLines(description, archive, total);
        expected << tr("finished_upload") << tr("congratulations");
        EXPECT_EQ(log(), expected);

        // Statuses: handling, uploading with the figures of each report, success, normal after 3 s.
        ASSERT_GE(statuses_.size(), 4u);
        // The state before anything is sent uses 0 of 1 as its counts, not bytes; real byte counts
        // come only with the first progress report.
        EXPECT_EQ(statuses_.front(),
                  (UploadStatus{UploadState::handling, 0, 1, QString(), QStringLiteral("etas")}));
        EXPECT_EQ(statuses_[1],
                  (UploadStatus{UploadState::uploading, 0, 1, QStringLiteral("N/A"), QStringLiteral("N/A")}));
        // The final entry is the success status, so the one before it holds the last progress
        // report, which has to have reached the total.
        const UploadStatus last = statuses_[statuses_.size() - 2];
        EXPECT_EQ(last.state, UploadState::uploading);
        EXPECT_EQ(last.done, total);
        EXPECT_EQ(last.total, total);
        EXPECT_EQ(controller_->status(), (UploadStatus{UploadState::success, 1, 1, QString(), QString()}));
        EXPECT_FALSE(controller_->busy());
        EXPECT_TRUE(controller_->clearLogOnNextStart());
        // 2999 ms must change nothing and one more must trigger the reset, which fixes the delay
        // at exactly 3000 ms.
        clock_.advance(2999);
        EXPECT_EQ(controller_->status().state, UploadState::success);
        clock_.advance(1);
        EXPECT_EQ(controller_->status(), (UploadStatus{UploadState::normal, 0, 0, QString(), QString()}));

        // Both files arrived whole, and were committed only after both transfers.
        const auto uploads = harness().server.buildUploads();
        // In the second pass the sandbox also holds the first language's upload, so the right one
        // is picked by build number.
        const auto upload = std::find_if(uploads.begin(), uploads.end(),
                                         [&](const auto& u) { return u.buildNumber == build.toStdString(); });
        ASSERT_NE(upload, uploads.end());
        EXPECT_EQ(upload->state, "COMPLETE");
        ASSERT_EQ(upload->files.size(), 2u);
        // A file without a comparison result counts as a failure here, not as a match.
        for (const auto& file : upload->files) {
            EXPECT_TRUE(file.matches.value_or(false)) << file.fileName << ": " << file.problem;
        }
        // The second lookup finds the IPA itself among the two files, so that its checksum can be
        // compared with that of the file on disk.
        const auto archiveFile = std::find_if(upload->files.begin(), upload->files.end(),
                                              [](const auto& file) { return file.assetType == "ASSET"; });
        ASSERT_NE(archiveFile, upload->files.end());
        EXPECT_EQ(archiveFile->sha256, testing_support::sha256Of(ipa).toStdString());
        QStringList order;
        for (const auto& request : harness().server.requests()) {
            order << QString::fromStdString(request.method);
        }
        const QString sequence = order.join(QLatin1Char(' '));
        // The four archive ranges have to be followed directly by both commits. If the description
        // were committed right after its own transfer, only one PATCH would stand at the end and
        // this check would fail.
        EXPECT_TRUE(sequence.endsWith(QStringLiteral("PUT PUT PUT PUT PATCH PATCH")))
            << sequence.toStdString();
        EXPECT_EQ(harness().violations(), QString());
    }
}

TEST_F(UploadRun, ProgressFiguresFollowTheClock) {
    // With a clock that stands still the elapsed time would be 0 and the speed would read "0 B/s"
    // in each report, so the time has to move during the run itself.
    clock_.setStepPerRead(100); // every reading of the time moves it on by 0.1 s
    selectIpa();
    run();
    std::vector<UploadStatus> uploading;
    // Leaves out the opening uploading status, whose done is still 0 and whose texts are "N/A".
    for (const UploadStatus& status : statuses_) {
        if (status.state == UploadState::uploading && status.done > 0) {
            uploading.push_back(status);
        }
    }
    ASSERT_EQ(uploading.size(), 5u); // one description range and four IPA ranges
    // Each report has to be strictly ahead of the one before, so a range reported twice fails as
    // well.
    for (std::size_t i = 1; i < uploading.size(); ++i) {
        EXPECT_GT(uploading[i].done, uploading[i - 1].done);
    }
    EXPECT_NE(uploading.front().speedText, QStringLiteral("0 B/s"));
    EXPECT_TRUE(uploading.front().speedText.endsWith(QStringLiteral("/s")));
    EXPECT_EQ(uploading.back().remainingText, QStringLiteral("0秒"));
}

TEST_F(UploadRun, FormProblemsOnlyShowAMessage) {
    // Each row holds what the form contains and the one message expected for it. When both fields
    // are wrong the two texts are joined into a single message, as in the third row.
    struct Case {
        QString appleId;
        QString password;
        bool ipa;
        QString message;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("abcd-efgh-ijkl-mnop"), true, QStringLiteral("请检查Apple ID是否正确 ")},
        {QStringLiteral("dev@example.com"), QStringLiteral("abcd-efgh-ijkl"), true,
         QStringLiteral("请检查专用密码是否正确 ")},
        {QStringLiteral("not-an-id"), QStringLiteral("abcd_efgh-ijkl-mnop"), true,
         QStringLiteral("请检查Apple ID是否正确 请检查专用密码是否正确 ")},
        {QStringLiteral("dev@example.com"), QStringLiteral("abcd-efgh-ijkl-mnop"), false,
         QStringLiteral("请选择 IPA 文件")},
    };
    // A new controller for each row starts without a selection, which the last row needs: its
    // credentials are fine and only the IPA is lacking.
    for (const Case& c : cases) {
        makeController(QStringLiteral("zh"));
        messages_.clear();
        statuses_.clear();
        controller_->setCredentials(c.appleId, c.password);
        if (c.ipa) {
            selectIpa();
        }
        // Selecting an IPA writes log lines of its own, so the log is compared with its state just
        // before the run and not with an empty one.
        const QList<StepEntry> before = controller_->steps();
        EXPECT_EQ(run(), RunOutcome::refused);
        ASSERT_EQ(messages_.size(), 1u);
        // The number is the time in milliseconds that the message is asked to stay.
        EXPECT_EQ(messages_.front(), std::make_pair(c.message, 3000));
        EXPECT_TRUE(statuses_.empty());
        EXPECT_EQ(controller_->steps(), before);
        EXPECT_FALSE(controller_->busy());
    }
    // Checked once after the loop, as the rows share a sandbox: none of the four refusals may have
    // sent a request.
    EXPECT_TRUE(harness().server.requests().empty());
}

TEST_F(UploadRun, EachFailureEndsTheRunWithItsMessageAndTheRightReset) {
    // The sandbox's address differs from run to run, so the expected texts carry the word PORT and
    // the real address is replaced by it before comparing.
    const QString base = QStringLiteral("http://127.0.0.1:PORT");
    // duringTransfer says which of the two endings applies: it decides where the failing line
    // stands in the log, which status follows, how long the form stays locked and whether the next
    // run clears the log.
    struct Case {
        Scenario scenario;
        QString line; // the failing step's line
        bool prefix;  // the line only starts with it (the rest quotes the peer's answer)
        bool duringTransfer;
    };
    // Both a complete and a failed earlier upload of the build lead to this text. One still in
    // processing passes the check and is turned down later with a 409, during the transfer.
    const QString tip = QStringLiteral(
        "经 App Store Connect 验证，此 build 版本(42) 已存在，不能重复上传，请选择新build版本的ipa文件！");
    // The rows follow the course of a run, and duringTransfer turns true from Http500Endpoint on.
    // Several rows answer with a success code that is not the one wanted, such as 200 for a
    // created upload, 204 for a range or 201 for a commit; those have to end the run just as an
    // error does.
    const Case cases[] = {
        {Scenario::AuthWrongCredentials,
         QStringLiteral("Apple账号或专用密码错误! 请使用您生成的专用密码（App-Specific "
                        "Password）登录。如果您忘记了专用密码或需要创建一个新的，请访问 ") +
             base + QStringLiteral("/account。"),
         false, false},
        {Scenario::AuthAccountLocked, QStringLiteral("Apple账号已被锁定或处于非活跃状态!"), false, false},
        {Scenario::AuthSecurityLocked,
         QStringLiteral("Apple账号因安全原因被锁定! 请访问 ") + base +
             QStringLiteral("/recovery，解锁您的账户。"),
         false, false},
        {Scenario::AuthNeedsSpecificPassword,
         QStringLiteral(" 请使用您的专用密码（App-Specific Password）登录！如果您需要创建一个，请访问 ") +
             base + QStringLiteral("/account 。"),
         false, false},
        {Scenario::AuthUnknownErrorCode, QStringLiteral("Authentication failed: {"), true, false},
        {Scenario::AuthErrorCodeAsText, QStringLiteral("Authentication failed: {"), true, false},
        {Scenario::AuthNoSharedSecret, QStringLiteral("Authentication failed: {SessionId: "), true, false},
        {Scenario::AuthEmptyProviders, QStringLiteral("ProviderPublicIds 为空"), false, false},
        {Scenario::AuthRpcError, QStringLiteral("请求失败: JSON-RPC 错误: {"), true, false},
        {Scenario::AuthNoResult, QStringLiteral("请求失败: 未知响应格式: {"), true, false},
        {Scenario::Http500Authenticate, QStringLiteral("请求失败: HttpException: 500 Internal Server Error"),
         true, false},
        {Scenario::NonJsonAuthenticate, QStringLiteral("请求失败: the answer is not a JSON object: "), true,
         false},
        {Scenario::LookupRpcError, QStringLiteral("请求失败: the answer's \"result\" is not a JSON object"),
         true, false},
        {Scenario::LookupSuccessFalse, QStringLiteral("Application lookup failed! {Success: false"), true,
         false},
        {Scenario::LookupSuccessText, QStringLiteral("Application lookup failed! {Success: true"), true,
         false},
        {Scenario::LookupNoAttributes, QStringLiteral("Application lookup failed: Attributes is empty"),
         false, false},
        {Scenario::LookupEmptyAttributes, QStringLiteral("Application lookup failed: Attributes is empty"),
         false, false},
        {Scenario::TokenNoResult, QStringLiteral("请求失败: the answer's \"result\" is not a JSON object"),
         true, false},
        {Scenario::TokenNotIssued, QStringLiteral("generateAppleConnectToken failed!"), false, false},
        {Scenario::Http500Token, QStringLiteral("请求失败: HttpException: 500"), true, false},
        {Scenario::ExistingComplete, tip, false, false},
        {Scenario::ExistingFailed, tip, false, false},
        {Scenario::CreateAnswers200, QStringLiteral("创建上传任务失败！状态码: 200\n响应: {"), true, false},
        {Scenario::Http500BuildCheck, QStringLiteral("HttpException: 500 Internal Server Error"), true,
         false},
        {Scenario::NonJsonBuildCheck,
         QStringLiteral("unexpected answer: the build uploads should be an object but are a text"), false,
         false},
        {Scenario::Http500CreateBuildUpload, QStringLiteral("HttpException: 500"), true, false},
        {Scenario::Http500Endpoint, QStringLiteral("HttpException: 500"), true, true},
        {Scenario::ReserveDescription200, QStringLiteral("创建上传任务失败！状态码: 200"), false, true},
        {Scenario::ReserveAsset200, QStringLiteral("创建 IPA 上传任务失败！状态码: 200"), false, true},
        {Scenario::ReserveDescription409, QStringLiteral("HttpException: 409 Conflict"), true, true},
        {Scenario::ReserveAsset409, QStringLiteral("HttpException: 409 Conflict"), true, true},
        {Scenario::ExistingProcessing, QStringLiteral("HttpException: 409 Conflict"), true, true},
        {Scenario::NonJsonReserve, QStringLiteral("Exception: uploadData 中未找到 uploadOperations"), false,
         true},
        {Scenario::Put403, QStringLiteral("分块上传失败: 403 - Forbidden\n"), true, true},
        {Scenario::Put204, QStringLiteral("分块上传配置错误: HTTP 204: No Content"), false, true},
        {Scenario::Put500, QStringLiteral("分块上传失败: 500 - Internal Server Error\n"), true, true},
        {Scenario::PutCloseMidBody, QStringLiteral("分块上传无响应: "), true, true},
        {Scenario::Commit201, QStringLiteral("请求失败，状态码：201"), false, true},
        {Scenario::Http500Commit, QStringLiteral("HttpException: 500"), true, true},
    };
    // Each row needs a sandbox of its own, as all use build 42 and an upload left by one row could
    // be refused as existing in the next. The scenario is enabled after freshSandbox() because
    // that call replaces the server.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sandbox::scenarioName(c.scenario)));
        freshSandbox();
        harness().server.enable(c.scenario);
        makeController(QStringLiteral("zh"));
        statuses_.clear();
        selectIpa();
        run();

        const QStringList lines = log();
        // A failure during the transfer is followed by a general closing line, so the specific one
        // is second to last; otherwise it is the last. With 14 lines that is index 12 or 13. An
        // empty log gives a negative index, which the next check stops.
        const qsizetype failing = lines.size() - (c.duringTransfer ? 2 : 1);
        ASSERT_GE(failing, 0);
        // A copy is made because replace() changes the text in place and the list is const.
        const QString line =
            QString(lines.at(failing))
                .replace(harness().baseUrl().toString(), QStringLiteral("http://127.0.0.1:PORT"));
        if (c.prefix) {
            EXPECT_TRUE(line.startsWith(c.line)) << lines.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_EQ(line, c.line) << lines.join(QLatin1Char('\n')).toStdString();
        }
        if (c.duringTransfer) {
            EXPECT_EQ(lines.last(), QStringLiteral("上传失败，请检查后重试！"));
            // This ending frees the form immediately and shows 0 of 0. Only the status waits for
            // the 3 s reset, and the log is kept for the next run.
            EXPECT_EQ(controller_->status(), (UploadStatus{UploadState::fail, 0, 0, QString(), QString()}));
            EXPECT_FALSE(controller_->busy()); // released at once
            clock_.advance(3000);
            EXPECT_EQ(controller_->status(), (UploadStatus{UploadState::normal, 0, 0, QString(), QString()}));
            EXPECT_FALSE(controller_->clearLogOnNextStart());
        } else {
            // This ending keeps 0 of 1, even after the reset, and holds the form for exactly 5000
            // ms: still busy at 4999, free one millisecond later. The next run then starts with an
            // empty log.
            EXPECT_EQ(controller_->status(), (UploadStatus{UploadState::fail, 0, 1, QString(), QString()}));
            EXPECT_TRUE(controller_->busy()); // the form stays locked until the reset
            clock_.advance(4999);
            EXPECT_TRUE(controller_->busy());
            clock_.advance(1);
            EXPECT_EQ(controller_->status(), (UploadStatus{UploadState::normal, 0, 1, QString(), QString()}));
            EXPECT_FALSE(controller_->busy());
            EXPECT_TRUE(controller_->clearLogOnNextStart());
        }
        if (c.scenario == Scenario::PutCloseMidBody) {
            // The cut range is not sent again behind the caller's back.
            const auto requests = harness().server.requests();
            EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.method == "PUT"; }),
                      1);
        }
        // No credential ever reaches the log.
        const UploadSession& session = controller_->session();
        // Runs that fail early may not have obtained a shared secret or token yet, so only values
        // that exist are looked for. Empty ones are skipped because every text contains the empty
        // text, which would fail the check for no reason.
        for (const std::optional<QString>& secret :
             {session.specificPassword, session.sharedSecret, session.dsToken}) {
            if (secret && !secret->isEmpty()) {
                EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(*secret));
            }
        }
    }
    harness().server.clearScenarios();
}

TEST_F(UploadRun, PeersThatGoOnDespiteOddAnswersLeadToSuccess) {
    // Both runs succeed on the same sandbox, so they use different builds, 50 and 51; with the
    // same number the second would meet the finished upload of the first.
    for (const Scenario scenario : {Scenario::TokenSuccessFalse, Scenario::ExistingAwaitingUpload}) {
        SCOPED_TRACE(std::string(sandbox::scenarioName(scenario)));
        // Takes away the previous pass's scenario, so that each one is tried alone.
        harness().server.clearScenarios();
        harness().server.enable(scenario);
        makeController(QStringLiteral("zh"));
        const QString ipa = tmp_.filePath(QString::fromLatin1(sandbox::scenarioName(scenario).data()) +
                                          QStringLiteral(".ipa"));
        testing_support::runPythonScript(
            QStringLiteral("../tools/make-ipa.py"),
            {ipa, QStringLiteral("--build"),
             scenario == Scenario::TokenSuccessFalse ? QStringLiteral("50") : QStringLiteral("51")});
        selectIpa(ipa);
        run();
        EXPECT_EQ(controller_->status().state, UploadState::success)
            << log().join(QLatin1Char('\n')).toStdString();
    }
    harness().server.clearScenarios();
    EXPECT_EQ(harness().violations(), QString());
}

TEST_F(UploadRun, ASecondRunOfTheSameBuildIsRefusedAndStartsWithAnEmptyLog) {
    selectIpa();
    run();
    ASSERT_EQ(controller_->status().state, UploadState::success);
    // These are copies, since the next run writes new values into the same session.
    const QString firstKey = *controller_->session().correlationKey;
    const QString firstToken = *controller_->session().dsToken;
    // Lets the success status reset and the form come free before the second run starts.
    clock_.advance(3000);

    run();
    const QStringList lines = log();
    EXPECT_EQ(lines.first(), tr("verifying_account")); // the earlier lines are gone
    EXPECT_EQ(lines.last(), QStringLiteral("经 App Store Connect 验证，此 build 版本(42) "
                                           "已存在，不能重复上传，请选择新build版本的ipa文件！"));
    // Key and token have to be obtained anew in each run that gets past authentication, even
    // though this one ends at the build check.
    EXPECT_NE(*controller_->session().correlationKey, firstKey);
    EXPECT_NE(*controller_->session().dsToken, firstToken);
    // The refusal came before the transfer, so the form is locked for 5 s and not 3.
    clock_.advance(5000);

    // A third run whose authentication fails keeps what the second run obtained.
    const QString secondToken = *controller_->session().dsToken;
    harness().server.enable(Scenario::AuthAccountLocked);
    run();
    // Authentication fails before a new token is fetched, and the session must not be emptied at
    // that point: both the token and the upload data of the second run are still there.
    EXPECT_EQ(*controller_->session().dsToken, secondToken);
    EXPECT_TRUE(controller_->session().IPAUploadData.has_value());
    harness().server.clearScenarios();
    EXPECT_EQ(harness().violations(), QString());
}

TEST_F(UploadRun, AStalledRangeIsAwaitedWithoutATimeOut) {
    harness().server.enable(Scenario::PutStall);
    QTimer release;
    // Looks every 20 ms for a range that the sandbox is holding back and lets it go. The timer
    // keeps firing for the whole run, so a range held later is released too; it needs the event
    // loop that runs while the upload is awaited.
    QObject::connect(&release, &QTimer::timeout, [this] {
        if (harness().server.stalledPuts() > 0) {
            harness().server.releaseStalledPuts();
        }
    });
    release.start(20);
    selectIpa();
    run();
    EXPECT_EQ(controller_->status().state, UploadState::success)
        << log().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(harness().violations(), QString());
}

TEST_F(UploadRun, ARangeThatStallsBeyondTheLimitFailsAsARangeTimeOut) {
    using namespace std::chrono_literals;
    // Replaces the controller from SetUp, which has no limit. The 500 ms show up as 0.5 seconds in
    // the expected line. This limit runs in real time, as the test never advances its clock.
    makeController(QStringLiteral("zh"), 500ms);
    harness().server.enable(Scenario::PutStall);
    selectIpa();
    EXPECT_EQ(run(), RunOutcome::failed);
    // Lets the sandbox finish with the request it still holds, now that the controller has given
    // up on it.
    harness().server.releaseStalledPuts();
    const QStringList lines = log();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("分块上传配置错误: 超时：0.5 秒内没有任何数据传输"));
    EXPECT_EQ(lines.last(), QStringLiteral("上传失败，请检查后重试！"));
    // A transfer that was cut short must not be committed, for either file.
    EXPECT_EQ(countOf(harness().server.requests(), "PATCH"), 0u);
}

TEST_F(UploadRun, ALookupWithoutTheApplicationsNameEndsTheRunBeforeTheTransfer) {
    // The lookup itself succeeds; the step log line that names the application cannot be written.
    harness().server.addApp({SandboxHarness::kBundleId, SandboxHarness::kAppAppleId, SandboxHarness::kAppName,
                             SandboxHarness::kTeamId, "", sandbox::Json{{"Application", nullptr}}});
    selectIpa();
    run();
    EXPECT_EQ(log().last(),
              QStringLiteral("Application lookup failed: the application record has no \"Application\""));
    EXPECT_EQ(controller_->status().state, UploadState::fail);
    // The run ended before the transfer, so the form is freed by the 5 s reset.
    clock_.advance(5000);
    EXPECT_FALSE(controller_->busy());
}

TEST_F(UploadRun, ACancelDuringTheTransferEndsTheRunAtOnceAndLeavesNothingBehind) {
    harness().server.enable(Scenario::PutStall);
    selectIpa();
    // The timer goes on firing, also during the second run at the end of this test, so the flag
    // makes sure that cancel() is called only once and that the later run can finish.
    bool cancelled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!cancelled && harness().server.stalledPuts() > 0) {
            cancelled = true;
            controller_->cancel();
            // Cancelling is synchronous: the run has to be over when cancel() returns, not at some
            // later turn of the event loop.
            EXPECT_FALSE(controller_->uploading()); // unwound before cancel() returned
        }
    });
    watch.start(10);
    EXPECT_EQ(run(), RunOutcome::cancelled);
    ASSERT_TRUE(cancelled);
    harness().server.releaseStalledPuts();
    // The condition is never true, so this waits the full 300 ms with requests still able to
    // arrive; the counts below would otherwise be taken too early to mean anything.
    testing_support::waitUntil([] { return false; }, 300); // room for a request that must not come

    const QStringList lines = log();
    EXPECT_EQ(lines.last(), tr("upload_cancelled"));
    // Exactly one such line: the run and the cancel must not both report it.
    EXPECT_EQ(lines.count(tr("upload_cancelled")), 1);
    EXPECT_FALSE(lines.contains(QStringLiteral("上传失败，请检查后重试！")));
    // Reached without advancing the clock: a cancel goes straight back to normal and has no fail
    // status to wait out.
    EXPECT_EQ(controller_->status(), (UploadStatus{UploadState::normal, 0, 0, QString(), QString()}));
    EXPECT_FALSE(controller_->busy());
    EXPECT_FALSE(controller_->clearLogOnNextStart()); // as after a failure during the transfer
    // No reset may be left waiting on the clock, as it could later overwrite the status of the
    // next run.
    EXPECT_EQ(clock_.pendingCount(), 0u);
    const auto requests = harness().server.requests();
    EXPECT_LE(countOf(requests, "PUT"), 1u); // the range in flight, nothing after it
    EXPECT_EQ(countOf(requests, "PATCH"), 0u);
    EXPECT_EQ(leftovers(), QStringList());

    // The form is free: the next run reuses the build upload that is still awaiting its files.
    EXPECT_EQ(run(), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(harness().violations(), QString());
}

TEST_F(UploadRun, AControllerDestroyedMidRunCancelsTheRunBeforeItGoes) {
    harness().server.enable(Scenario::PutStall);
    selectIpa();
    // Stays empty until the awaiting coroutine below has been resumed with a result, which is how
    // the test tells a run in progress from one that has ended.
    std::optional<RunOutcome> outcome;
    // The lambda is a coroutine that uses its captures after suspending, so it is kept in a named
    // variable that outlives the run; a temporary lambda would leave those captures dangling.
    auto watchRun = [&]() -> QCoro::Task<> {
        QCoro::Task<RunOutcome> upload = controller_->startUpload();
        outcome = co_await std::move(upload);
    };
    // A QCoro task starts at once and runs to its first suspension, so the upload is already under
    // way here. The task is held until the end of the test.
    QCoro::Task<> watching = watchRun();
    ASSERT_TRUE(testing_support::waitUntil([&] { return harness().server.stalledPuts() > 0; }));
    // Makes sure that the controller is destroyed in the middle of a run and not after it.
    ASSERT_FALSE(outcome.has_value());

    controller_.reset(); // under AddressSanitizer: nothing may resume into the freed controller
    // Read without returning to the event loop in between: the destructor itself has to end the
    // run and hand the outcome to whoever awaits it.
    EXPECT_EQ(outcome, RunOutcome::cancelled);
    harness().server.releaseStalledPuts();
    // Gives late timers or replies 300 ms to fire, so that a resumption after the destruction
    // would show itself in this test.
    testing_support::waitUntil([] { return false; }, 300);
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(UploadRun, ACancelledDownloadKeepsTheEarlierSelectionAndLeavesNoFile) {
    selectIpa();
    // A server that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // The cancel comes 20 ms after the connection, when the download is waiting for an answer, and
    // from the event loop instead of from within the connection handler.
    QObject::connect(&silent, &QTcpServer::newConnection,
                     [this] { QTimer::singleShot(20, [this] { controller_->cancel(); }); });
    const QString address = QStringLiteral("http://127.0.0.1:%1/App.ipa").arg(silent.serverPort());
    QCoro::Task<RunOutcome> download = controller_->downloadIpa(address);
    EXPECT_EQ(testing_support::runTask(std::move(download)), RunOutcome::cancelled);
    // These two lines are the whole log: starting a download removes the lines that the earlier
    // selection wrote.
    EXPECT_EQ(log(),
              (QStringList{tr("start_download") + QLatin1Char(' ') + address, tr("download_cancelled")}));
    // The selection changes only when a download succeeds, so the user can still upload the IPA
    // chosen before.
    EXPECT_EQ(controller_->selectedIpaPath(), Ipas::demo());
    EXPECT_FALSE(controller_->downloading());
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(UploadRun, ANewIpaWhoseFactsCannotBeReadClearsAllThreeOfTheEarlierOne) {
    selectIpa();
    // Shows that the earlier facts were really there, so that finding them gone later means
    // something.
    EXPECT_EQ(controller_->session().buildNumber, QStringLiteral("42"));
    const QString beta = tmp_.filePath(QStringLiteral("Beta.ipa"));
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {beta, QStringLiteral("--build"), QStringLiteral("1.2b3")});
    // The selection is accepted although the build number cannot be used; the problem is told
    // through the log and the empty facts, not through the return value.
    ASSERT_TRUE(controller_->selectLocalIpa(beta));
    // The refusal names the member, the key, the value and the rule, in the catalogue's language.
    EXPECT_EQ(log().last(),
              tr("parse_ipa_failed") + QLatin1Char(' ') +
                  tr("ipa_bundle_version_format")
                      .arg(QStringLiteral("Payload/Demo.app/Info.plist"), QStringLiteral("1.2b3")))
        << log().last().toStdString();
    // All three are emptied together, although only the build number was at fault. Keeping some
    // would mix the facts of the old IPA with the path of the new one.
    EXPECT_FALSE(controller_->session().bundleId);
    EXPECT_FALSE(controller_->session().versionName);
    EXPECT_FALSE(controller_->session().buildNumber);
}

TEST_F(UploadRun, ANewDownloadReplacesOneStillOnItsWay) {
    QTcpServer silent; // takes the first download's connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::optional<RunOutcome> first;
    // Keeps awaiting the first download while the test starts the second; its outcome arrives in
    // first.
    auto watchFirst = [&]() -> QCoro::Task<> {
        QCoro::Task<RunOutcome> download =
            controller_->downloadIpa(QStringLiteral("http://127.0.0.1:%1/Old.ipa").arg(silent.serverPort()));
        first = co_await std::move(download);
    };
    QCoro::Task<> watching = watchFirst();
    // The first download has to be connected before the second begins, otherwise the test would
    // not cover replacing one in progress.
    ASSERT_TRUE(testing_support::waitUntil([&] { return silent.hasPendingConnections(); }));

    harness().server.addDownloadFile("/builds/New.ipa", Ipas::demo().toStdString(),
                                     sandbox::DownloadMode::ContentLength);
    const QString address = harness().baseUrl().toString() + QStringLiteral("/builds/New.ipa");
    // Calling this is enough to end the first download: the outcome is checked on the next line,
    // before the event loop runs again.
    QCoro::Task<RunOutcome> second = controller_->downloadIpa(address);
    EXPECT_EQ(first, RunOutcome::cancelled); // ended before the new one began
    EXPECT_EQ(testing_support::runTask(std::move(second)), RunOutcome::succeeded);
    // The line of the replaced download is gone; the log starts with the new address.
    EXPECT_EQ(log().first(), tr("start_download") + QLatin1Char(' ') + address);
    EXPECT_EQ(controller_->ipaAddress(), address);
    EXPECT_EQ(leftovers().size(), 1); // the new download alone
}

TEST_F(UploadRun, TemporaryFilesGoWhenTheirUseEndsAndAddressesAreLoggedWithoutSecrets) {
    // Brenlow's files, not the storage of a sandbox made after the temporary folder moved.
    const auto ours = [this] {
        // The pattern keeps only paths without the sandbox's folder name in them. It matters once
        // freshSandbox() has run, as that sandbox puts its storage under tmp_.
        return leftovers().filter(QRegularExpression(QStringLiteral("^(?!.*/brenlow-sandbox-)")));
    };
    harness().server.addDownloadFile("/builds/New.ipa", Ipas::demo().toStdString(),
                                     sandbox::DownloadMode::ContentLength);
    QUrl address = harness().baseUrl();
    address.setPath(QStringLiteral("/builds/New.ipa"));
    // Taken before the user name, password and signature are added, so it is the form of the
    // address that the log has to show while the download itself uses the full one.
    const QString plain = address.toString();
    address.setUserInfo(QStringLiteral("me:pa55"));
    address.setQuery(QStringLiteral("X-Amz-Signature=abc123"));
    QCoro::Task<RunOutcome> download = controller_->downloadIpa(address.toString());
    ASSERT_EQ(testing_support::runTask(std::move(download)), RunOutcome::succeeded);
    EXPECT_EQ(log().first(), tr("start_download") + QLatin1Char(' ') + plain);
    // Exactly one file, so its path can be kept and compared after the run.
    ASSERT_EQ(ours().size(), 1);
    const QString downloaded = ours().first();

    // A successful run leaves the download (still selected) but not its asset description.
    run();
    EXPECT_EQ(controller_->status().state, UploadState::success)
        << log().join(QLatin1Char('\n')).toStdString();
    // The same path as before: the upload must neither delete the downloaded IPA nor leave a file
    // of its own beside it.
    EXPECT_EQ(ours(), QStringList{downloaded});

    // Another IPA replaces the download: the file goes.
    selectIpa();
    // The controller deletes only what it downloaded itself; the demo IPA selected here is a local
    // file that the later steps still need.
    EXPECT_EQ(ours(), QStringList());

    // A failed run leaves no asset description either.
    freshSandbox();
    // The new sandbox has no record of build 42, which the run above has just uploaded. On the old
    // one this run would be refused at the build check and never reach the failing range.
    makeController(QStringLiteral("zh"));
    harness().server.enable(Scenario::Put500);
    selectIpa();
    run();
    EXPECT_EQ(controller_->status().state, UploadState::fail);
    EXPECT_EQ(ours(), QStringList());
    harness().server.clearScenarios();

    // A download still selected when the program ends goes with the controller.
    harness().server.addDownloadFile("/builds/New.ipa", Ipas::demo().toStdString(),
                                     sandbox::DownloadMode::ContentLength);
    // Downloads from the new sandbox, where the file had to be added again because the old server
    // took its list with it.
    QCoro::Task<RunOutcome> again =
        controller_->downloadIpa(harness().baseUrl().toString() + QStringLiteral("/builds/New.ipa"));
    ASSERT_EQ(testing_support::runTask(std::move(again)), RunOutcome::succeeded);
    EXPECT_EQ(ours().size(), 1);
    // Destroying the controller has to remove the download as well, since nothing else knows of
    // that file any more.
    controller_.reset();
    EXPECT_EQ(ours(), QStringList());
}
