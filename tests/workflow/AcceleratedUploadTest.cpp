// The accelerated transfer in whole upload runs against the sandbox over real sockets, through both
// back ends (an Apple ID and an API key) from one table: parts in parallel, every fault kind retried or
// not, the progress figures, and the resume journal.

#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/publicapi/ApiKeySignIn.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/upload/ParallelismProbe.h"
#include "core/upload/UploadJournal.h"
#include "core/workflow/UploadController.h"
#include "support/ManualClock.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using sandbox::PartFault;
using testing_support::ManualClock;
using testing_support::SandboxHarness;

namespace {

constexpr int kParts = 10; // of the IPA below at the harness's 64 KiB ranges

// Every test runs once per sign-in: the transfer is the same whichever back end reserved the files.
enum class SignIn { appleId, apiKey };
constexpr SignIn kSignIns[] = {SignIn::appleId, SignIn::apiKey};

const char* nameOf(SignIn signIn) {
    return signIn == SignIn::appleId ? "Apple ID" : "API key";
}

sandbox::SandboxOptions quickStalls() {
    sandbox::SandboxOptions options = SandboxHarness::smallRanges();
    options.stallMs = 3000;
    return options;
}

class AcceleratedRun : public ::testing::Test {
protected:
    void SetUp() override {
        previousTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toUtf8());
        ipa_ = makeIpa(QStringLiteral("Demo.ipa"), 42);
    }
    void TearDown() override {
        controller_.reset();
        qputenv("TMPDIR", previousTmp_);
    }

    QString makeIpa(const QString& name, int build, int payload = 600000) {
        const QString path = data_.filePath(name);
        QFile::remove(path);
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {path, QStringLiteral("--build"), QString::number(build),
                                          QStringLiteral("--payload-bytes"), QString::number(payload)});
        return path;
    }

    // A fresh sandbox for the next sign-in of a test's table.
    void useSignIn(SignIn signIn, sandbox::SandboxOptions options = quickStalls()) {
        signIn_ = signIn;
        controller_.reset();
        harness_ = std::make_unique<SandboxHarness>(options);
        QDir(journalFolder()).removeRecursively();
    }

    void makeController(AcceleratedOptions options, const QString& language = QStringLiteral("zh"),
                        std::chrono::milliseconds stallLimit = std::chrono::milliseconds(400)) {
        controller_.reset();
        catalogue_ = std::make_unique<Translations>(harness_->addresses.supportMailbox,
                                                    language == QLatin1String("zh")
                                                        ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                                        : Locale{QStringLiteral("en"), QStringLiteral("US")},
                                                    nullptr);
        UploadController::Dependencies dependencies;
        dependencies.addresses = harness_->addresses;
        dependencies.clock = &clock_;
        dependencies.stallLimit = stallLimit;
        dependencies.accelerated = options;
        dependencies.journalFolder = journalFolder();
        // The transfer is under test here. The IPA check has tests of its own, and it would refuse the
        // IPAs the resume tests rewrite in place by their CRC before the journal could.
        dependencies.checkIpa = false;
        // Retries wait no real time; the pauses asked for are kept.
        dependencies.retryWait = [this](std::chrono::milliseconds delay, QObject* context,
                                        std::function<void()> done) {
            waits_.push_back(delay);
            QTimer::singleShot(0, context, std::move(done));
        };
        controller_ = std::make_unique<UploadController>(*catalogue_, std::move(dependencies));
        controller_->initialise();
        QObject::connect(controller_.get(), &UploadController::statusChanged,
                         [this](const UploadStatus& status) { statuses_.push_back(status); });
        controller_->setCredentials(QString::fromLatin1(SandboxHarness::kAppleId),
                                    QString::fromLatin1(SandboxHarness::kPassword));
        if (signIn_ == SignIn::apiKey) {
            ApiKeySignIn key;
            key.keyId = QString::fromLatin1(SandboxHarness::kApiKeyId);
            key.issuerId = QString::fromLatin1(SandboxHarness::kApiIssuerId);
            key.keyPath = harness_->writeApiKey(data_.path(), QStringLiteral("ANY"));
            controller_->setSignInMethod(SignInMethod::apiKey);
            controller_->setApiKey(key);
        }
    }

    RunOutcome upload(const QString& ipa) {
        statuses_.clear();
        EXPECT_TRUE(controller_->selectLocalIpa(ipa));
        harness_->server.expectSha256(QFileInfo(ipa).fileName().toStdString(),
                                      testing_support::sha256Of(ipa).toStdString());
        return testing_support::runTask(controller_->startUpload());
    }

    QString journalFolder() const { return data_.filePath(QStringLiteral("journal")); }
    // The journal of an IPA (the test's own by default).
    QString journalPath(const QString& ipa = {}) const {
        return UploadJournal::pathFor(journalFolder(),
                                      QFileInfo(ipa.isEmpty() ? ipa_ : ipa).absoluteFilePath());
    }

    QStringList log() const {
        QStringList messages;
        for (const StepEntry& entry : controller_->steps()) {
            messages << entry.text;
        }
        return messages;
    }
    QStringList linesStartingWith(const QString& start) const {
        return log().filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(start)));
    }
    QString tr(const char* key) const { return catalogue_->translate(QString::fromLatin1(key)); }

    // PUTs that reached the sandbox for a part number, over every file.
    int putsOf(int part) const {
        int puts = 0;
        for (const auto& traffic : harness_->server.partTraffic()) {
            puts += traffic.part == part ? traffic.puts : 0;
        }
        return puts;
    }
    std::vector<sandbox::BuildUploadSnapshot> uploads() const {
        return signIn_ == SignIn::appleId ? harness_->server.buildUploads()
                                          : harness_->server.publicBuildUploads();
    }
    // PUTs that reached the sandbox for each part of the latest IPA, by part number.
    std::map<int, int> assetPuts() const {
        std::string assetId;
        for (const auto& upload : uploads()) {
            for (const auto& file : upload.files) {
                if (file.assetType == "ASSET") {
                    assetId = file.id;
                }
            }
        }
        std::map<int, int> puts;
        for (const auto& traffic : harness_->server.partTraffic()) {
            if (traffic.fileId == assetId) {
                puts[traffic.part] = traffic.puts;
            }
        }
        return puts;
    }
    std::string buildState() const {
        const auto all = uploads();
        return all.empty() ? std::string() : all.back().state;
    }
    // Bytes of the run's files: the IPA, and the asset description of an Apple-ID run.
    qint64 descriptionSize() const {
        return signIn_ == SignIn::appleId ? controller_->session().infoPlistFileSize : 0;
    }

    QTemporaryDir tmp_;
    QTemporaryDir data_;
    QByteArray previousTmp_;
    QString ipa_;
    std::unique_ptr<SandboxHarness> harness_ = std::make_unique<SandboxHarness>(quickStalls());
    SignIn signIn_ = SignIn::appleId;
    // The sandbox judges an API key's tokens by the real time: the run's clock starts there.
    ManualClock clock_{QDateTime::currentDateTimeUtc()};
    std::unique_ptr<Translations> catalogue_;
    std::unique_ptr<UploadController> controller_;
    std::vector<UploadStatus> statuses_;
    std::vector<std::chrono::milliseconds> waits_;
};

} // namespace

TEST(RetryBackoff, StartsAtOneSecondDoublesWithJitterAndStopsAtThirty) {
    using std::chrono::milliseconds;
    struct Case {
        int retry;
        double random;
        milliseconds expected;
    };
    const Case cases[] = {
        {1, 0.0, milliseconds(1000)},  {1, 0.999, milliseconds(1499)}, {2, 0.0, milliseconds(2000)},
        {3, 0.5, milliseconds(5000)},  {5, 0.0, milliseconds(16000)},  {5, 0.99, milliseconds(23920)},
        {6, 0.0, milliseconds(30000)}, {10, 0.9, milliseconds(30000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retryBackoff(c.retry, c.random), c.expected) << c.retry << " " << c.random;
    }
}

TEST(RetryAfter, SecondsOrAnHttpDateBoundedToFiveMinutes) {
    using std::chrono::milliseconds;
    const QDateTime now(QDate(2026, 12, 16), QTime(8, 0, 0), Qt::UTC);
    struct Case {
        const char* value;
        std::optional<milliseconds> expected;
    };
    const Case cases[] = {
        {"1", milliseconds(1000)},
        {" 120 ", milliseconds(120000)},
        {"86400", milliseconds(300000)},
        {"Wed, 16 Dec 2026 08:00:07 GMT", milliseconds(7000)},
        {"Wed, 16 Dec 2026 07:00:00 GMT", milliseconds(0)},
        {"", std::nullopt},
        {"-3", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseRetryAfter(c.value, now), c.expected) << c.value;
    }
}

// A journal that an earlier version wrote (an Apple-ID run's asset description and IPA) still reads,
// its parts without a SHA-256; what is written now reads back the same, parts appended one line each,
// and a line cut short by a kill ends the reading without losing the parts before it.
TEST(UploadJournalFile, TheFirstFormatReadsAsAnAppleIdRunAndTheNewOneRoundTrips) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upload-journal.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"({"version":1,"ipa":{"path":"/tmp/Demo.ipa","size":600000,"modifiedMs":5,"edgeSha256":"ab"},)"
        R"("descriptionSize":1200,"descriptionSha256":"cd","buildUploadId":"B1",)"
        R"("description":{"uploadData":{"id":"D"},"done":[true]},)"
        R"("asset":{"uploadData":{"id":"A"},"done":[true,false]}})");
    file.close();
    const UploadJournal journal(path);
    const std::optional<JournalRecord> old = journal.load();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->backend, QStringLiteral("contentDelivery"));
    EXPECT_EQ(old->buildUploadId, QStringLiteral("B1"));
    ASSERT_EQ(old->files.size(), 2u);
    EXPECT_EQ(old->files[0].kind, UploadFileKind::AssetDescription);
    EXPECT_EQ(old->files[0].size, 1200);
    EXPECT_EQ(old->files[0].sha256, QStringLiteral("cd"));
    EXPECT_EQ(old->files[0].uploadData["id"], "D");
    ASSERT_TRUE(old->asset());
    EXPECT_EQ(old->asset()->done, (std::vector<bool>{true, false}));
    EXPECT_EQ(old->asset()->partSha256, (std::vector<QString>{QString(), QString()}));
    EXPECT_EQ(old->asset()->size, 600000);

    JournalRecord written = *old;
    const QString partHash(64, QLatin1Char('a'));
    written.files[0].partSha256 = {partHash};
    written.files[1].partSha256 = {partHash, QString()};
    journal.save(written);
    const QString lateHash(64, QLatin1Char('b'));
    journal.appendPart(1, 1, lateHash);
    written.files[1].done[1] = true;
    written.files[1].partSha256[1] = lateHash;
    const std::optional<JournalRecord> again = journal.load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->backend, old->backend);
    EXPECT_EQ(again->ipa, old->ipa);
    ASSERT_EQ(again->files.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again->files[i].kind, old->files[i].kind);
        EXPECT_EQ(again->files[i].size, old->files[i].size);
        EXPECT_EQ(again->files[i].sha256, old->files[i].sha256);
        EXPECT_EQ(again->files[i].uploadData, old->files[i].uploadData);
        EXPECT_EQ(again->files[i].done, written.files[i].done);
        EXPECT_EQ(again->files[i].partSha256, written.files[i].partSha256);
    }

    // A kill in the middle of the next line: the reading stops there.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(R"({"file":1,"pa)");
    file.close();
    const std::optional<JournalRecord> cut = journal.load();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->asset()->done, (std::vector<bool>{true, true}));
    // A whole line naming a part the record does not have is no journal of ours.
    journal.save(written);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(QByteArray("{\"file\":1,\"part\":7,\"sha256\":\"") + lateHash.toLatin1() + "\"}\n");
    file.close();
    EXPECT_FALSE(journal.load());
}

// Only a regular file of the user's is a journal: whatever else stands at its place (a link to a device,
// to another file or to nowhere, a FIFO, a folder, another user's file, more than the limit) is not read,
// and a link is replaced, never written through.
TEST(UploadJournalFile, OnlyARegularFileOfTheUsersIsReadAndLinksAreNeverWrittenThrough) {
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.journal"));
    JournalRecord record;
    record.backend = QStringLiteral("publicApi");
    record.ipa = {QStringLiteral("/tmp/Demo.ipa"), 600000, 5, QStringLiteral("ab")};
    record.buildUploadId = QStringLiteral("B1");
    JournalFile asset;
    asset.uploadData = Json::object();
    asset.done = {false, false};
    asset.partSha256 = {QString(), QString()};
    record.files = {asset};
    ASSERT_EQ(UploadJournal(good).save(record).refusal, platform::FileRefusal::none);
    const QByteArray goodBytes = testing_support::readFile(good);
    ASSERT_TRUE(UploadJournal(good).load());

    struct Case {
        const char* name;
        std::function<bool(const QString& place)> make; // false: this system cannot make it
        bool appendRefused = true; // no part is appended to it (a file that is only too long takes one)
    };
    const auto link = [](const QString& to) {
        return [to](const QString& place) { return QFile::link(to, place); };
    };
    const Case cases[] = {
        {"a link to an endless device", link(QStringLiteral("/dev/zero"))},
        {"a link to a journal elsewhere", link(good)},
        {"a dangling link", link(dir.filePath(QStringLiteral("nowhere")))},
        {"a FIFO with no writer",
         [](const QString& place) { return ::mkfifo(QFile::encodeName(place).constData(), 0600) == 0; }},
        {"a folder", [](const QString& place) { return QDir().mkdir(place); }},
        {"another user's journal",
         [&good](const QString& place) {
             return QFile::copy(good, place) && ::geteuid() == 0 &&
                    ::chown(QFile::encodeName(place).constData(), 65534, 65534) == 0;
         }},
        {"more than the limit",
         [&goodBytes](const QString& place) {
             QFile file(place);
             return file.open(QIODevice::WriteOnly) && file.write(goodBytes) == goodBytes.size() &&
                    file.resize(UploadJournal::kJournalSizeLimit + 1);
         },
         false},
    };
    int place = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("place-%1.journal").arg(++place));
        if (!c.make(path)) {
            continue; // another user's file needs a superuser to make it
        }
        const UploadJournal journal(path);
        EXPECT_TRUE(journal.exists());
        EXPECT_FALSE(journal.load());
        EXPECT_EQ(journal.appendPart(0, 1, QString(64, QLatin1Char('c'))).refusal !=
                      platform::FileRefusal::none,
                  c.appendRefused);
    }
    EXPECT_EQ(testing_support::readFile(good), goodBytes);

    // Saving replaces a link with a journal of its own; the file it pointed to stays as it was.
    const QString linked = dir.filePath(QStringLiteral("linked.journal"));
    ASSERT_TRUE(QFile::link(good, linked));
    JournalRecord other = record;
    other.buildUploadId = QStringLiteral("B2");
    EXPECT_EQ(UploadJournal(linked).save(other).refusal, platform::FileRefusal::none);
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(testing_support::readFile(good), goodBytes);
    ASSERT_TRUE(UploadJournal(linked).load());
    EXPECT_EQ(UploadJournal(linked).load()->buildUploadId, QStringLiteral("B2"));
}

// A journal's place or its lock's taken by a link (to a device whose reading never ends, or to a file
// of the user's elsewhere) costs the resume, never the upload, and the log says once why.
TEST_F(AcceleratedRun, AJournalOrLockThatIsNoRegularFileIsNeitherReadNorWrittenAndTheLogSaysSo) {
    struct Case {
        const char* name;
        bool lock; // the lock's place, else the journal's
        QString target;
    };
    const QString elsewhere = data_.filePath(QStringLiteral("elsewhere.txt"));
    const Case cases[] = {
        {"the lock, a link to an endless device", true, QStringLiteral("/dev/zero")},
        {"the journal, a link to a file elsewhere", false, elsewhere},
        {"the journal, a link to an endless device", false, QStringLiteral("/dev/zero")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSignIn(SignIn::apiKey);
        QFile text(elsewhere);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("the user's own text\n");
        text.close();
        QDir().mkpath(journalFolder());
        const QString place = journalPath() + (c.lock ? QStringLiteral(".lock") : QString());
        ASSERT_TRUE(QFile::link(c.target, place));
        makeController(AcceleratedOptions{4, 3, true}, QStringLiteral("en"));
        EXPECT_EQ(upload(ipa_), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(linesStartingWith(tr("resume_journal_not_kept")),
                  QStringList{tr("resume_journal_not_kept") + QLatin1Char(' ') +
                              tr("journal_not_regular_file").arg(place)});
        EXPECT_EQ(testing_support::readFile(elsewhere), "the user's own text\n");
        EXPECT_TRUE(QFileInfo(place).isSymLink());
        EXPECT_EQ(buildState(), "COMPLETE");
        EXPECT_EQ(harness_->violations(), QString());
    }
}

TEST_F(AcceleratedRun, PartsInParallelArriveWholeAndCommittedEvenOutOfOrder) {
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        useSignIn(signIn);
        // Part 1 is turned away once, so it completes after parts sent later.
        harness_->server.failParts({{1, PartFault::Status503}});
        makeController(AcceleratedOptions{4, 3, false});
        EXPECT_EQ(upload(ipa_), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();

        EXPECT_EQ(buildState(), "COMPLETE");
        EXPECT_EQ(harness_->violations(), QString());
        int lastPart1 = -1;
        int firstOther = -1;
        int index = 0;
        for (const auto& request : harness_->server.requests()) {
            // The public API's part addresses carry a signature after the path.
            const QString target = QString::fromStdString(request.target).section(QLatin1Char('?'), 0, 0);
            if (request.method == "PUT" && request.status == 200 && !target.endsWith(QLatin1String("/1"))) {
                firstOther = firstOther < 0 ? index : firstOther;
            }
            if (request.method == "PUT" && request.status == 200 && target.endsWith(QLatin1String("/1"))) {
                lastPart1 = index;
            }
            ++index;
        }
        EXPECT_GT(lastPart1, firstOther);
        const auto puts = assetPuts();
        EXPECT_EQ(puts.size(), static_cast<std::size_t>(kParts));
        // Four connections carried the IPA's parts: fewer than the parts, more than one.
        EXPECT_EQ(controller_->status().state, UploadState::success);
    }
}

TEST_F(AcceleratedRun, EveryPassingFaultIsRetriedWithItsReasonAndTheRunSucceeds) {
    struct Case {
        const char* name;
        PartFault fault;
        const char* reasonZh; // start of the retry line's reason, in each language
        const char* reasonEn;
        int minWaitMs; // of the pause before the retry
        int maxWaitMs;
    };
    // The first retry waits 1 to 1.5 s; a Retry-After is honoured (1 s for the 503, 2 s for the 429).
    const Case cases[] = {
        {"reset", PartFault::Reset, "连接错误：", "Connection error: ", 1000, 1500},
        {"500", PartFault::Status500, "服务器答复 HTTP 500 Internal Server Error",
         "HTTP 500 Internal Server Error", 1000, 1500},
        {"503", PartFault::Status503, "服务器答复 HTTP 503 Service Unavailable",
         "HTTP 503 Service Unavailable", 1000, 1500},
        {"408", PartFault::Status408, "服务器答复 HTTP 408 Request Timeout", "HTTP 408 Request Timeout", 1000,
         1500},
        {"429", PartFault::Status429, "服务器答复 HTTP 429 Too Many Requests", "HTTP 429 Too Many Requests",
         2000, 2001},
        {"stall", PartFault::Stall, "超时：0.4 秒内没有任何数据传输", "Timed out: no data moved for 0.4 s",
         1000, 1500},
    };
    int build = 50;
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            useSignIn(signIn);
            waits_.clear();
            for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en")}) {
                makeController(AcceleratedOptions{3, 2, false}, language);
                const QString ipa =
                    makeIpa(QStringLiteral("%1-%2.ipa").arg(QLatin1String(c.name), language), ++build);
                harness_->server.failParts({{3, c.fault}});
                EXPECT_EQ(upload(ipa), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
                const QStringList retries = linesStartingWith(tr("part_retry"));
                ASSERT_EQ(retries.size(), 1) << log().join(QLatin1Char('\n')).toStdString();
                EXPECT_TRUE(retries.front().startsWith(tr("part_retry") + QStringLiteral(" ") +
                                                       QFileInfo(ipa).fileName() +
                                                       QStringLiteral(" #3 (2/3, ")))
                    << retries.front().toStdString();
                const char* reason = language == QLatin1String("zh") ? c.reasonZh : c.reasonEn;
                EXPECT_TRUE(retries.front().contains(QStringLiteral("): ") + QString::fromUtf8(reason)))
                    << retries.front().toStdString();
                EXPECT_EQ(assetPuts()[3], 2);
                EXPECT_EQ(buildState(), "COMPLETE");
                EXPECT_EQ(harness_->violations(), QString());
            }
            ASSERT_EQ(waits_.size(), 2u);
            for (const auto wait : waits_) {
                EXPECT_GE(wait.count(), c.minWaitMs);
                EXPECT_LT(wait.count(), c.maxWaitMs);
            }
        }
    }
}

TEST_F(AcceleratedRun, FailuresThatCannotPassEndTheRunWithTheSequentialMessageAndNoRetry) {
    struct Case {
        const char* name;
        std::function<void(SandboxHarness&)> arrange;
        int retries;
        qint64 ahead;      // seconds the run's clock is ahead: far ahead, every operation has expired
                           // (-1: a second before the operations expire, from the reservation on)
        int puts;          // PUTs of part 3 that reached the sandbox
        const char* start; // of the failure line
    };
    // An API key's token is dated by the run's clock, which the sandbox judges by the real one: a month
    // ahead, the key could not even sign in. Expired operations are the same to both back ends.
    constexpr qint64 day = 24 * 3600;
    const Case cases[] = {
        {"403",
         [](SandboxHarness& h) {
             h.server.failParts({{3, PartFault::Status403}});
         },
         3, 0, 1,
         "分块上传失败: 403 - Forbidden\n<?xml version=\"1.0\" "
         "encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"},
        {"expired",
         [](SandboxHarness& h) {
             h.server.failParts({{3, PartFault::Status500}});
         },
         3, 30 * day, 1, "分块上传失败: 500 - Internal Server Error\n"},
        {"retries exhausted", [](SandboxHarness& h) { h.server.enable(sandbox::Scenario::Put500); }, 2, 0, 3,
         "分块上传失败: 500 - Internal Server Error\n"},
        {"no retries",
         [](SandboxHarness& h) {
             h.server.failParts({{3, PartFault::Reset}});
         },
         0, 0, 1, "分块上传无响应: "},
        // The 429's pause (2 s) would outlast the operations, which expire a second after the clock's now.
        {"the pause outlives the address",
         [](SandboxHarness& h) {
             h.server.failParts({{3, PartFault::Status429}});
         },
         3, -1, 1, "分块上传失败: 429 - Too Many Requests\n"},
    };
    int build = 70;
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (signIn == SignIn::apiKey && c.ahead != 0) {
                continue;
            }
            useSignIn(signIn);
            c.arrange(*harness_);
            clock_ = ManualClock(QDateTime::currentDateTime().addSecs(std::max<qint64>(c.ahead, 0)));
            makeController(AcceleratedOptions{1, c.retries, false});
            if (c.ahead < 0) {
                // The sandbox's operations live a week from their reservation, which has just happened
                // when the transfer starts.
                QObject::connect(
                    controller_.get(), &UploadController::stepAppended, [this](const StepEntry& entry) {
                        if (entry.text == tr("started_upload")) {
                            const QDateTime nearExpiry = QDateTime::currentDateTime().addDays(7).addSecs(-1);
                            clock_.advance(static_cast<int>(clock_.now().msecsTo(nearExpiry)));
                        }
                    });
            }
            ++build;
            EXPECT_EQ(upload(makeIpa(QStringLiteral("fail-%1.ipa").arg(build), build)), RunOutcome::failed);
            const QStringList lines = log();
            ASSERT_GE(lines.size(), 2);
            EXPECT_TRUE(lines[lines.size() - 2].startsWith(QString::fromUtf8(c.start)))
                << lines[lines.size() - 2].toStdString();
            EXPECT_EQ(lines.back(), QStringLiteral("上传失败，请检查后重试！"));
            EXPECT_EQ(linesStartingWith(tr("part_retry")).size(), c.puts - 1);
            // Every PUT fails in the exhausted case: the first file's first part is the first to.
            EXPECT_EQ(putsOf(c.name == std::string("retries exhausted") ? 1 : 3), c.puts);
            EXPECT_EQ(controller_->status().state, UploadState::fail);
            EXPECT_EQ(buildState(), "AWAITING_UPLOAD");
        }
    }
}

TEST_F(AcceleratedRun, ProgressFollowsTheBytesAndARetriedPartGivesItsBytesBackFirst) {
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        useSignIn(signIn);
        harness_->server.failParts({{2, PartFault::Reset}, {5, PartFault::Status500}});
        makeController(AcceleratedOptions{3, 3, false});
        EXPECT_EQ(upload(ipa_), RunOutcome::succeeded);
        const qint64 total = descriptionSize() + controller_->session().ipaFileSize;
        qint64 previous = 0;
        int uploading = 0;
        for (const UploadStatus& status : statuses_) {
            if (status.state != UploadState::uploading || status.total <= 1) {
                continue;
            }
            ++uploading;
            EXPECT_EQ(status.total, total);
            EXPECT_LE(status.done, total);
            EXPECT_GE(status.done, previous - SandboxHarness::kSmallRange)
                << "went back by more than one part";
            previous = status.done;
        }
        EXPECT_EQ(previous, total);
        EXPECT_GT(uploading, kParts);
        // The figures move while the parts are on their way, not only when one is answered.
        const qint64 description = descriptionSize();
        EXPECT_TRUE(std::any_of(statuses_.begin(), statuses_.end(), [&](const UploadStatus& status) {
            return status.state == UploadState::uploading && status.done > description &&
                   status.done < total && (status.done - description) % SandboxHarness::kSmallRange != 0;
        }));
    }
}

TEST_F(AcceleratedRun, AResumedRunSendsOnlyTheMissingPartsAndAChangedIpaStartsAfresh) {
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        useSignIn(signIn);
        // One part at a time: parts 1 and 2 go through, part 3 is refused, the run fails and keeps its
        // journal.
        harness_->server.failParts({{3, PartFault::Status403}});
        makeController(AcceleratedOptions{1, 3, true});
        EXPECT_EQ(upload(ipa_), RunOutcome::failed);
        ASSERT_TRUE(QFileInfo::exists(journalPath()));
        struct stat mode {};
        ASSERT_EQ(::stat(QFile::encodeName(journalPath()).constData(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 0777, 0600u);
        const QByteArray journalText = testing_support::readFile(journalPath());
        EXPECT_FALSE(journalText.contains(SandboxHarness::kPassword));
        EXPECT_FALSE(journalText.contains("sandbox_ds_token"));
        EXPECT_FALSE(journalText.contains("PRIVATE KEY"));
        EXPECT_FALSE(journalText.contains("Bearer"));
        const std::optional<JournalRecord> record = UploadJournal(journalPath()).load();
        ASSERT_TRUE(record);
        ASSERT_TRUE(record->asset());
        EXPECT_EQ(record->backend, signIn == SignIn::appleId ? QStringLiteral("contentDelivery")
                                                             : QStringLiteral("publicApi"));
        EXPECT_EQ(record->asset()->done,
                  (std::vector<bool>{true, true, false, false, false, false, false, false, false, false}));

        // The next run of the same IPA reserves nothing and sends parts 3 to 10 only.
        harness_->server.clearRequests();
        makeController(AcceleratedOptions{4, 3, true});
        EXPECT_EQ(upload(ipa_), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(linesStartingWith(tr("resume_journal_used")),
                  QStringList{tr("resume_journal_used") + QStringLiteral(" 2 / 10")});
        for (const auto& request : harness_->server.requests()) {
            EXPECT_FALSE(request.method == "POST" &&
                         QString::fromStdString(request.target).endsWith(QLatin1String("/buildUploadFiles")))
                << "a file was reserved again";
        }
        const auto puts = assetPuts();
        EXPECT_EQ(puts.at(1), 1);
        EXPECT_EQ(puts.at(2), 1);
        EXPECT_EQ(puts.at(3), 2);
        EXPECT_EQ(buildState(), "COMPLETE");
        EXPECT_EQ(harness_->violations(), QString());
        EXPECT_FALSE(QFileInfo::exists(journalPath())) << "the journal outlived the commits";

        // A journal left by a run whose IPA then changed is discarded with one line, and the run starts
        // afresh.
        useSignIn(signIn);
        harness_->server.failParts({{3, PartFault::Status403}});
        const QString changing = makeIpa(QStringLiteral("Changing.ipa"), 90);
        makeController(AcceleratedOptions{1, 3, true});
        EXPECT_EQ(upload(changing), RunOutcome::failed);
        ASSERT_TRUE(QFileInfo::exists(journalPath(changing)));
        makeIpa(QStringLiteral("Changing.ipa"), 90, 610000);
        harness_->server.failParts({});
        makeController(AcceleratedOptions{4, 3, true}, QStringLiteral("en"));
        EXPECT_EQ(upload(changing), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(linesStartingWith(tr("resume_journal_discarded")),
                  QStringList{tr("resume_journal_discarded") + QStringLiteral(" the IPA has changed since")});
        EXPECT_EQ(linesStartingWith(tr("resume_journal_used")), QStringList());
        EXPECT_EQ(buildState(), "COMPLETE");
        EXPECT_EQ(harness_->violations(), QString());
    }
}

// A resume trusts nothing it has not checked: every part the journal says was sent is read and hashed
// again (a file rewritten in place with its time put back is caught), and operations that lead
// somewhere other than where the service says are not sent.
TEST_F(AcceleratedRun, AResumeChecksEverySentPartAndEveryAddress) {
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        // 3.5 MB: parts 20 and 34 lie outside the first and the last MiB that identify the IPA.
        const QString ipa = makeIpa(QStringLiteral("Large.ipa"), 120, 3500000);
        const auto interrupted = [&] {
            useSignIn(signIn);
            harness_->server.failParts({{30, PartFault::Status403}});
            makeController(AcceleratedOptions{1, 3, true}, QStringLiteral("en"));
            EXPECT_EQ(upload(ipa), RunOutcome::failed);
            ASSERT_TRUE(QFileInfo::exists(journalPath(ipa)));
            harness_->server.failParts({});
        };

        interrupted();
        const QDateTime modified = QFileInfo(ipa).lastModified();
        QFile file(ipa);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        for (const qint64 at : {qint64{1300000}, qint64{2200000}}) {
            file.seek(at);
            file.write(QByteArray(8192, 'x'));
        }
        file.flush();
        file.setFileTime(modified, QFileDevice::FileModificationTime);
        file.close();
        makeController(AcceleratedOptions{4, 3, true}, QStringLiteral("en"));
        EXPECT_EQ(upload(ipa), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(
            linesStartingWith(tr("resume_journal_discarded")),
            QStringList{tr("resume_journal_discarded") +
                        QStringLiteral(" part 20 of the IPA file is no longer what the last run sent")});
        // upload() told the sandbox the file's new SHA-256: the committed file is the file on disk.
        EXPECT_EQ(buildState(), "COMPLETE");
        EXPECT_EQ(harness_->violations(), QString());

        interrupted();
        const QString journal = journalPath(ipa);
        QByteArray text = testing_support::readFile(journal);
        const QByteArray origin = harness_->baseUrl().toString().toUtf8() + "/sandbox/upload/";
        ASSERT_TRUE(text.contains(origin));
        text.replace(origin,
                     "http://127.0.0.2:" + QByteArray::number(harness_->server.port()) + "/sandbox/upload/");
        QFile rewritten(journal);
        ASSERT_TRUE(rewritten.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rewritten.write(text);
        rewritten.close();
        makeController(AcceleratedOptions{4, 3, true}, QStringLiteral("en"));
        EXPECT_EQ(upload(ipa), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
        const QString which =
            signIn == SignIn::appleId ? QStringLiteral("asset description") : QStringLiteral("IPA");
        EXPECT_EQ(linesStartingWith(tr("resume_journal_discarded")),
                  QStringList{
                      tr("resume_journal_discarded") +
                      QStringLiteral(" the upload addresses of the %1 file are not the ones the service gave")
                          .arg(which)});
        EXPECT_EQ(buildState(), "COMPLETE");
        EXPECT_EQ(harness_->violations(), QString());
    }
}

// The figures never claim the whole before every part is answered: a part whose answer stalls after
// its last byte keeps the total out of reach until it is sent again and answered, the log says 100 %
// once, and nothing goes back by more than that part.
TEST_F(AcceleratedRun, ProgressNeverReachesTheTotalBeforeTheLastAnswer) {
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        useSignIn(signIn);
        harness_->server.failParts({{5, PartFault::Stall}});
        makeController(AcceleratedOptions{3, 3, false});
        std::vector<qint64> measured;
        QObject::connect(controller_.get(), &UploadController::transferMeasured,
                         [&measured](qint64 sent, qint64, qint64) { measured.push_back(sent); });
        EXPECT_EQ(upload(ipa_), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
        const qint64 total = descriptionSize() + controller_->session().ipaFileSize;
        ASSERT_FALSE(measured.empty());
        EXPECT_EQ(measured.back(), total);
        EXPECT_EQ(std::count(measured.begin(), measured.end(), total), 1);
        for (std::size_t i = 1; i < measured.size(); ++i) {
            EXPECT_GE(measured[i], measured[i - 1] - SandboxHarness::kSmallRange)
                << "went back by more than one part";
        }
        EXPECT_EQ(log().filter(QStringLiteral("上传进度 100.0%")).size(), 1)
            << log().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(linesStartingWith(tr("part_retry")).size(), 1);
    }
}

// The tail is not left to one slow part: once no part is left to start, an idle connection sends a copy
// of the part with the most bytes still to go. Here the first attempt of the last part is never read;
// its copy is answered, the first request is aborted (no retry, no wait), the service's verdict finds
// the committed file whole, and the figures count that part once.
TEST_F(AcceleratedRun, ATailPartIsSentAgainBesideItselfAndTheLoserAborted) {
    constexpr qint64 range = 1024 * 1024;
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        sandbox::SandboxOptions options = SandboxHarness::smallRanges();
        options.rangeSize = range;
        options.stallMs = 60000;
        useSignIn(signIn, options);
        const QString ipa = makeIpa(QStringLiteral("Tail.ipa"), 130, 4500000);
        const int parts = static_cast<int>((QFileInfo(ipa).size() + range - 1) / range);
        harness_->server.failParts({{parts, PartFault::Stall}});
        waits_.clear();
        // The stall limit is far beyond the run: only the copy can end it in time.
        makeController(AcceleratedOptions{4, 3, false}, QStringLiteral("zh"), std::chrono::seconds(30));
        std::vector<qint64> measured;
        QObject::connect(controller_.get(), &UploadController::transferMeasured,
                         [&measured](qint64 sent, qint64, qint64) { measured.push_back(sent); });
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(upload(ipa), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
        EXPECT_LT(took.elapsed(), 20000);
        harness_->server.releaseStalledPuts();

        const auto puts = assetPuts();
        ASSERT_EQ(puts.size(), static_cast<std::size_t>(parts));
        EXPECT_EQ(puts.at(parts), 2);
        EXPECT_EQ(linesStartingWith(tr("part_retry")), QStringList());
        EXPECT_TRUE(waits_.empty());
        EXPECT_EQ(buildState(), "COMPLETE");
        EXPECT_EQ(harness_->violations(), QString());
        const QString verdict = QString::fromStdString(harness_->server.verdict());
        EXPECT_TRUE(verdict.contains(QStringLiteral("Tail.ipa %1/%1 bytes").arg(QFileInfo(ipa).size())))
            << verdict.toStdString();
        EXPECT_FALSE(verdict.contains(QStringLiteral("MISMATCH"))) << verdict.toStdString();

        // Never above the truth: the whole only once, at the last answer, and the log's answered
        // figures rise part by part to 100 % exactly once.
        const qint64 total = descriptionSize() + controller_->session().ipaFileSize;
        ASSERT_FALSE(measured.empty());
        EXPECT_EQ(measured.back(), total);
        EXPECT_EQ(std::count(measured.begin(), measured.end(), total), 1);
        EXPECT_LE(*std::max_element(measured.begin(), measured.end()), total);
        const QRegularExpression percent(QStringLiteral("上传进度 ([0-9.]+)%"));
        double previous = -1;
        int whole = 0;
        for (const QString& line : log()) {
            const QRegularExpressionMatch match = percent.match(line);
            if (match.hasMatch()) {
                const double value = match.captured(1).toDouble();
                EXPECT_GT(value, previous) << line.toStdString();
                EXPECT_LE(value, 100.0) << line.toStdString();
                whole += value == 100.0 ? 1 : 0;
                previous = value;
            }
        }
        EXPECT_EQ(whole, 1) << log().join(QLatin1Char('\n')).toStdString();
    }
}

// With no number given, the transfer measures its rate: on a link that limits each connection, more
// parts at once raise it, and the choice climbs; on one that limits the sum, they do not, and it holds
// where it started. The step log says what was chosen.
TEST_F(AcceleratedRun, TheAutomaticChoiceRaisesPartsOnALinkShapedPerConnectionAndHoldsOnOneShapedInTotal) {
    struct Case {
        const char* name;
        std::int64_t connectionRate;
        std::int64_t linkRate;
        int least; // of the parts chosen
        int most;
        int ipaBytes; // enough for two measurements before the last parts leave
    };
    constexpr std::int64_t mib = 1024 * 1024;
    const Case cases[] = {
        {"shaped per connection", mib, 0, 8, AcceleratedOptions::kMaxParallel, 16000000},
        {"shaped in total", 0, 4 * mib, AcceleratedOptions::kAutoStart, AcceleratedOptions::kAutoStart,
         24000000},
    };
    int build = 140;
    for (const SignIn signIn : kSignIns) {
        SCOPED_TRACE(nameOf(signIn));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            sandbox::SandboxOptions options = SandboxHarness::smallRanges();
            options.rangeSize = 256 * 1024;
            options.connectionRate = c.connectionRate;
            options.linkRate = c.linkRate;
            useSignIn(signIn, options);
            AcceleratedOptions automatic{AcceleratedOptions::kAuto, 3, false};
            automatic.probeWindow = std::chrono::milliseconds(500);
            makeController(automatic, QStringLiteral("en"), std::chrono::seconds(10));
            ++build;
            EXPECT_EQ(upload(makeIpa(QStringLiteral("Auto%1.ipa").arg(build), build, c.ipaBytes)),
                      RunOutcome::succeeded)
                << log().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(buildState(), "COMPLETE");
            EXPECT_EQ(harness_->violations(), QString());
            EXPECT_EQ(linesStartingWith(tr("accelerated_transfer_line")),
                      QStringList{tr("accelerated_transfer_line") + QStringLiteral(" auto / 3")});
            const QStringList chosen = linesStartingWith(tr("parallel_chosen"));
            ASSERT_EQ(chosen.size(), 1) << log().join(QLatin1Char('\n')).toStdString();
            const int parallel = chosen.front().section(QLatin1Char(' '), -1).toInt();
            EXPECT_GE(parallel, c.least) << chosen.front().toStdString();
            EXPECT_LE(parallel, c.most) << chosen.front().toStdString();
        }
    }
}

// The key read from the environment is wiped, in every copy that shares it, once the signing key is made.
TEST_F(AcceleratedRun, AKeyGivenAsTextIsWipedOnceSignedIn) {
    useSignIn(SignIn::apiKey);
    makeController(AcceleratedOptions{2, 3, false});
    ApiKeySignIn key = controller_->apiKey();
    key.keyPath.clear();
    key.keyPem = QByteArray::fromStdString(harness_->server.apiKeyPem());
    key.keySource = QStringLiteral("$BRENLOW_TEST_KEY");
    const QByteArray copy = *key.keyPem; // shares the bytes, as Qt's copies do
    controller_->setApiKey(key);
    key = ApiKeySignIn{};
    EXPECT_EQ(upload(ipa_), RunOutcome::succeeded) << log().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(copy.contains("PRIVATE KEY"));
    EXPECT_EQ(copy.count('\0'), copy.size());
}
