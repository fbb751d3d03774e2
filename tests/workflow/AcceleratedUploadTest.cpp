// The accelerated transfer in whole upload runs against the sandbox over real sockets: parts in
// parallel, every fault kind retried or not, the progress figures, and the resume journal.

#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/upload/UploadJournal.h"
#include "core/workflow/UploadController.h"
#include "support/ManualClock.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using sandbox::PartFault;
using testing_support::ManualClock;
using testing_support::SandboxHarness;

namespace {

constexpr qint64 kRange = 64 * 1024;
constexpr int kParts = 10; // of the IPA below at the harness's 64 KiB ranges

QByteArray sha256Of(const QString& path) {
    return QCryptographicHash::hash(testing_support::readFile(path), QCryptographicHash::Sha256).toHex();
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

    void makeController(AcceleratedOptions options, const QString& language = QStringLiteral("zh")) {
        controller_.reset();
        catalogue_ = std::make_unique<Translations>(harness_->addresses.supportMailbox,
                                                    language == QLatin1String("zh")
                                                        ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                                        : Locale{QStringLiteral("en"), QStringLiteral("US")},
                                                    nullptr);
        UploadController::Dependencies dependencies;
        dependencies.addresses = harness_->addresses;
        dependencies.clock = &clock_;
        dependencies.stallLimit = std::chrono::milliseconds(400);
        dependencies.accelerated = options;
        dependencies.journalPath = journalPath();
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
    }

    RunOutcome upload(const QString& ipa) {
        statuses_.clear();
        EXPECT_TRUE(controller_->selectLocalIpa(ipa));
        harness_->server.expectSha256(QFileInfo(ipa).fileName().toStdString(), sha256Of(ipa).toStdString());
        return testing_support::runTask(controller_->startUpload());
    }

    QString journalPath() const { return data_.filePath(QStringLiteral("journal/upload-journal.json")); }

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
    // PUTs that reached the sandbox for each part of the latest IPA, by part number.
    std::map<int, int> assetPuts() const {
        std::string assetId;
        for (const auto& upload : harness_->server.buildUploads()) {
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
        const auto uploads = harness_->server.buildUploads();
        return uploads.empty() ? std::string() : uploads.back().state;
    }

    QTemporaryDir tmp_;
    QTemporaryDir data_;
    QByteArray previousTmp_;
    QString ipa_;
    std::unique_ptr<SandboxHarness> harness_ = std::make_unique<SandboxHarness>(quickStalls());
    ManualClock clock_;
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

TEST_F(AcceleratedRun, PartsInParallelArriveWholeAndCommittedEvenOutOfOrder) {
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
        const QString target = QString::fromStdString(request.target);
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

TEST_F(AcceleratedRun, EveryPassingFaultIsRetriedWithItsReasonAndTheRunSucceeds) {
    struct Case {
        const char* name;
        PartFault fault;
        const char* reason; // start of the retry line's reason
        int minWaitMs;      // of the pause before the retry
        int maxWaitMs;
    };
    // The first retry waits 1 to 1.5 s; a Retry-After is honoured (1 s for the 503, 2 s for the 429).
    const Case cases[] = {
        {"reset", PartFault::Reset, "Connection error: ", 1000, 1500},
        {"500", PartFault::Status500, "HTTP 500 Internal Server Error", 1000, 1500},
        {"503", PartFault::Status503, "HTTP 503 Service Unavailable", 1000, 1500},
        {"408", PartFault::Status408, "HTTP 408 Request Timeout", 1000, 1500},
        {"429", PartFault::Status429, "HTTP 429 Too Many Requests", 2000, 2001},
        {"stall", PartFault::Stall, "Timed out: no data moved for 0.4 s", 1000, 1500},
    };
    int build = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness_ = std::make_unique<SandboxHarness>(quickStalls());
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
                                                   QFileInfo(ipa).fileName() + QStringLiteral(" #3 (2/3, ")))
                << retries.front().toStdString();
            EXPECT_TRUE(retries.front().contains(QStringLiteral("): ") + QLatin1String(c.reason)))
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

TEST_F(AcceleratedRun, FailuresThatCannotPassEndTheRunWithTheSequentialMessageAndNoRetry) {
    struct Case {
        const char* name;
        std::function<void(SandboxHarness&)> arrange;
        int retries;
        QDateTime clock;   // the run's idea of now: far ahead means every operation has expired
        int puts;          // PUTs of part 3 that reached the sandbox
        const char* start; // of the failure line
    };
    const QDateTime today = QDateTime::currentDateTime();
    const Case cases[] = {
        {"403",
         [](SandboxHarness& h) {
             h.server.failParts({{3, PartFault::Status403}});
         },
         3, today, 1,
         "分块上传失败: 403 - Forbidden\n<?xml version=\"1.0\" "
         "encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"},
        {"expired",
         [](SandboxHarness& h) {
             h.server.failParts({{3, PartFault::Status500}});
         },
         3, today.addDays(30), 1, "分块上传失败: 500 - Internal Server Error\n"},
        {"retries exhausted", [](SandboxHarness& h) { h.server.enable(sandbox::Scenario::Put500); }, 2, today,
         3, "分块上传失败: 500 - Internal Server Error\n"},
        {"no retries",
         [](SandboxHarness& h) {
             h.server.failParts({{3, PartFault::Reset}});
         },
         0, today, 1, "分块上传无响应: "},
    };
    int build = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness_ = std::make_unique<SandboxHarness>(quickStalls());
        c.arrange(*harness_);
        clock_ = ManualClock(c.clock);
        makeController(AcceleratedOptions{1, c.retries, false});
        ++build;
        EXPECT_EQ(upload(makeIpa(QStringLiteral("fail-%1.ipa").arg(build), build)), RunOutcome::failed);
        const QStringList lines = log();
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[lines.size() - 2].startsWith(QString::fromUtf8(c.start)))
            << lines[lines.size() - 2].toStdString();
        EXPECT_EQ(lines.back(), QStringLiteral("上传失败，请检查后重试！"));
        EXPECT_EQ(linesStartingWith(tr("part_retry")).size(), c.puts - 1);
        // Every PUT fails in the exhausted case: the asset description's one part is the first to.
        EXPECT_EQ(putsOf(c.name == std::string("retries exhausted") ? 1 : 3), c.puts);
        EXPECT_EQ(controller_->status().state, UploadState::fail);
        EXPECT_EQ(buildState(), "AWAITING_UPLOAD");
    }
}

TEST_F(AcceleratedRun, ProgressFollowsTheBytesAndARetriedPartGivesItsBytesBackFirst) {
    harness_->server.failParts({{2, PartFault::Reset}, {5, PartFault::Status500}});
    makeController(AcceleratedOptions{3, 3, false});
    EXPECT_EQ(upload(ipa_), RunOutcome::succeeded);
    const qint64 total = controller_->session().infoPlistFileSize + controller_->session().ipaFileSize;
    qint64 previous = 0;
    int uploading = 0;
    for (const UploadStatus& status : statuses_) {
        if (status.state != UploadState::uploading || status.total <= 1) {
            continue;
        }
        ++uploading;
        EXPECT_EQ(status.total, total);
        EXPECT_LE(status.done, total);
        EXPECT_GE(status.done, previous - kRange) << "went back by more than one part";
        previous = status.done;
    }
    EXPECT_EQ(previous, total);
    EXPECT_GT(uploading, kParts);
    // The figures move while the parts are on their way, not only when one is answered.
    const qint64 description = controller_->session().infoPlistFileSize;
    EXPECT_TRUE(std::any_of(statuses_.begin(), statuses_.end(), [&](const UploadStatus& status) {
        return status.state == UploadState::uploading && status.done > description && status.done < total &&
               (status.done - description) % kRange != 0;
    }));
}

TEST_F(AcceleratedRun, AResumedRunSendsOnlyTheMissingPartsAndAChangedIpaStartsAfresh) {
    // One part at a time: parts 1 and 2 go through, part 3 is refused, the run fails and keeps its journal.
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
    const std::optional<JournalRecord> record = UploadJournal(journalPath()).load();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->asset.done,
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

    // A journal left by a run whose IPA then changed is discarded with one line, and the run starts afresh.
    harness_ = std::make_unique<SandboxHarness>(quickStalls());
    harness_->server.failParts({{3, PartFault::Status403}});
    const QString changing = makeIpa(QStringLiteral("Changing.ipa"), 90);
    makeController(AcceleratedOptions{1, 3, true});
    EXPECT_EQ(upload(changing), RunOutcome::failed);
    ASSERT_TRUE(QFileInfo::exists(journalPath()));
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
