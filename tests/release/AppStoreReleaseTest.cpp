// From a processed build to the App Store against the sandbox over a real loopback socket: the whole
// submission, reruns after a run stopped at each write, the dry run, every readiness reason, Apple's
// refusals explained, a rejection resubmitted, a stale draft reused, the release and the phased rollout.

#include "core/release/AppStoreRelease.h"
#include "core/i18n/Translations.h"
#include "core/net/CancelHandle.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/platform/Clock.h"
#include "core/publicapi/ApiToken.h"
#include "core/publicapi/PublicApiClient.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using sandbox::ReviewVerdict;
using sandbox::Scenario;
using testing_support::SandboxHarness;
using testing_support::u;

namespace {

const std::string kApp = SandboxHarness::kAppAppleId;
// Reset presets 1.0 as the released version, so 1.1 is the next one, and build 5 is the build it
// makes ready. Cases that need a bad or unanswered build add number 6 beside it, so the two never
// share a number.
const char kVersion[] = "1.1";
const char kBuild[] = "5";

// Writes a metadata folder: "locale/field" → text, and review.json when given.
QString writeMetadata(const QTemporaryDir& dir, const std::map<QString, QString>& files,
                      const QByteArray& review = {}) {
    const QString root = dir.filePath(QStringLiteral("metadata"));
    // The folder is cleared first because one test may call this several times with the same
    // directory. A file dropped from the map, such as en-US/whats_new.txt in the first version
    // test, would otherwise stay on disk and be read again.
    QDir(root).removeRecursively();
    for (const auto& [name, text] : files) {
        const QString path = root + QLatin1Char('/') + name;
        // The parent of the file is its locale folder, and it has to exist first because QFile
        // creates files but not directories.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // An EXPECT, since the fatal ASSERT macros of GoogleTest only work in functions that
        // return void and this one returns the folder.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    // With an empty map the loop creates nothing, so the folder is made here and the reader and
    // review.json still have a place.
    QDir().mkpath(root);
    // An empty review leaves the file out altogether. The ReviewContactMissing case clears its
    // review text to get this state.
    if (!review.isEmpty()) {
        QFile file(root + QStringLiteral("/review.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(review);
    }
    return root;
}

// The password is given by the name of an environment variable, not by value. SetUp must set that
// variable under the same name, or the demo account has no password to send.
const QByteArray kReview =
    R"({"contactFirstName": "Ada", "contactLastName": "Lee", "contactPhone": "+1 408 555 0100",
 "contactEmail": "ada@example.com", "demoAccountName": "reviewer", "demoAccountPasswordEnv": "BRENLOW_TEST_DEMO_PASSWORD",
 "demoAccountRequired": true, "notes": "Sign in with the demo account."})";

// Both locales complete, with release notes.
std::map<QString, QString> twoLocales() {
    // The English note has leading spaces and a trailing newline on purpose. The whole-run test
    // expects exactly "Faster uploads." on the server, so this entry is what proves the trimming.
    return {
        {QStringLiteral("en-US/whats_new.txt"), QStringLiteral("  Faster uploads.\n")},
        {QStringLiteral("en-US/description.txt"), QStringLiteral("Uploads builds without a Mac.")},
        {QStringLiteral("en-US/keywords.txt"), QStringLiteral("upload,ipa,testflight")},
        {QStringLiteral("en-US/support_url.txt"), QStringLiteral("https://example.com/support")},
        {QStringLiteral("zh-Hans/whats_new.txt"), u("上传更快。")},
        {QStringLiteral("zh-Hans/description.txt"), u("无需 Mac 即可上传构建。")},
        {QStringLiteral("zh-Hans/keywords.txt"), u("上传,构建")},
        {QStringLiteral("zh-Hans/support_url.txt"), QStringLiteral("https://example.com/zh/support")},
    };
}

// Shared ground for the tests. A test builds a request from a metadata folder, runs it through a
// fresh client against the sandbox, then compares two views: what the run reported through its
// events, kept in the lists below, and what the server holds or received. The sandbox and the
// lists live as long as the fixture, so a second run in the same test sees what the first one
// left.
class AppStore : public ::testing::Test {
public:
    // The order counts: the variable is set before any metadata is read, and the sandbox exists
    // before the translations, which take the support address from it. The translations are made
    // once and stay in use when a test calls reset again.
    void SetUp() override {
        qputenv("BRENLOW_TEST_DEMO_PASSWORD", "s3cret-demo");
        ASSERT_TRUE(dir_.isValid());
        reset();
        catalogue_ = std::make_unique<Translations>(
            harness().addresses.supportMailbox, Locale{QStringLiteral("en"), QStringLiteral("US")}, nullptr);
    }

    // A new sandbox: an app with a released version 1.0, two locales in its information and a processed
    // build of 1.1 (`released`: false leaves the app without any version).
    void reset(bool released = true) {
        // The assignment builds the new sandbox before it destroys the old one. References and
        // addresses taken from the earlier harness are invalid after this, so callers fetch
        // server() and harness() again.
        harness_ = std::make_unique<SandboxHarness>();
        keyPath_ = harness().writeApiKey(dir_.path(), QString::fromLatin1(SandboxHarness::kApiKeyId));
        // The released version is preset first, which is why tests find 1.0 at index 0 of
        // storeVersions and the version under test at index 1.
        if (released) {
            server().presetStoreVersion(kApp, "1.0", "READY_FOR_DISTRIBUTION");
        }
        server().setAppInfoLocales(
            kApp, {{"en-US", "https://example.com/privacy"}, {"zh-Hans", "https://example.com/zh/privacy"}});
        // The id is kept so a test can check that the run attached this very build although the
        // request names no build number.
        buildId_ = server().presetProcessedBuild(kApp, kVersion, kBuild);
        // Reports of earlier runs are dropped with the old sandbox, so a loop that resets each
        // round compares only its own writes and findings. The text lines are kept for the whole
        // test.
        sent_.clear();
        planned_.clear();
        findings_.clear();
    }
    SandboxHarness& harness() const { return *harness_; }
    sandbox::SandboxServer& server() const { return harness_->server; }

    // Sends the texts through the real folder reader instead of filling the metadata by hand, so
    // reading is covered too. Build number, release type, phased release and cancelling stay at
    // their defaults, and a test sets them on the returned value.
    SubmitRequest request(const std::map<QString, QString>& files = twoLocales(),
                          const QByteArray& review = kReview) {
        SubmitRequest r;
        r.bundleId = QString::fromLatin1(SandboxHarness::kBundleId);
        r.version = QString::fromLatin1(kVersion);
        const MetadataReading reading = readReleaseMetadata(writeMetadata(dir_, files, review), *catalogue_);
        EXPECT_TRUE(reading.error.isEmpty()) << reading.error.toStdString();
        // Reading alone must raise no finding. Whatever a readiness case reports later therefore
        // comes from the submission's own checks, even for a keywords file that holds only blanks.
        EXPECT_TRUE(reading.findings.isEmpty()) << reading.findings.value(0).message.toStdString();
        r.metadata = reading.metadata;
        return r;
    }

    // One command over a client of its own; `afterWrite` sees each write sent, with the run's handle.
    ReleaseResult run(const std::function<QCoro::Task<ReleaseResult>(AppStoreRelease&)>& command,
                      const std::function<void(int, net::CancelHandle&)>& afterWrite = {}) {
        // Declared first because the HTTP client keeps a pointer to it. Locals are destroyed in
        // reverse order, so the handle outlives the client and the API object built on top of it.
        net::CancelHandle cancel;
        const net::HttpClient http(&cancel);
        ApiTokenSource tokens(ApiKeyIdentity{QString::fromLatin1(SandboxHarness::kApiKeyId),
                                             QString::fromLatin1(SandboxHarness::kApiIssuerId)},
                              ApiSigningKey::fromFile(keyPath_, *catalogue_), Clock::system());
        // The address is read from the current sandbox on each run, so a run started after reset
        // talks to the new server.
        PublicApiClient api(harness().addresses.appStoreConnectApi, http, tokens, *catalogue_);
        ReleaseEvents events;
        int sent = 0;
        events.line = [this](const QString& text) { lines_ << text; };
        // Sorts each write by whether it was only planned or really sent, as text like "POST
        // /v1/appStoreVersions". Only sent writes raise the counter, which is 1 at the first one,
        // so the callback can cancel the run after an exact write.
        events.write = [&](const PlannedWrite& write, bool planned) {
            (planned ? planned_ : sent_)
                << QString::fromLatin1(write.method) + QLatin1Char(' ') + write.resource;
            if (!planned && afterWrite) {
                afterWrite(++sent, cancel);
            }
        };
        events.finding = [this](const ReleaseFinding& finding) { findings_ << finding; };
        AppStoreRelease release(api, *catalogue_, std::move(events));
        release.cancelPollInterval = std::chrono::milliseconds(10);
        // The task is driven to its end before this returns, so the command and the events may
        // refer to locals of this function. An exception inside the command leaves through here,
        // which is how a test sees the cancellation.
        return testing_support::runTask(command(release));
    }
    ReleaseResult submit(SubmitRequest r, ReleaseMode mode = ReleaseMode::submit,
                         const std::function<void(int, net::CancelHandle&)>& afterWrite = {}) {
        // The lambda holds its own copy of the request and stays alive inside run until the task
        // has finished, so the submission can refer to it across its suspensions.
        return run([r, mode](AppStoreRelease& release) { return release.submit(r, mode); }, afterWrite);
    }

    // The requests that change something in App Store Connect.
    std::vector<std::string> writesSeen() const {
        // Built from what the server received, independent of what the client claims in its
        // events. The targets carry the server's path prefix: the write reported as "POST
        // /v1/appStoreVersions" appears here as "POST /appstoreconnect-api/v1/appStoreVersions",
        // so the two lists can't be compared directly.
        std::vector<std::string> writes;
        for (const auto& request : server().requests()) {
            if (request.method == "POST" || request.method == "PATCH" || request.method == "DELETE") {
                writes.push_back(request.method + " " + request.target);
            }
        }
        return writes;
    }
    sandbox::StoreVersionSnapshot version(const std::string& name = kVersion) const {
        for (const auto& v : server().storeVersions(kApp)) {
            if (v.versionString == name) {
                return v;
            }
        }
        // A missing version fails the test without ending it, and the empty snapshot lets the
        // caller's next checks fail by themselves.
        ADD_FAILURE() << "no version " << name;
        return {};
    }
    // All three parts must match one and the same finding. For reasons that concern the whole app
    // the locale is empty, and Qt treats a null and an empty string as equal, so QString() and ""
    // both work here.
    bool hasFinding(const QString& code, const QString& locale, const QString& field) const {
        return std::any_of(findings_.begin(), findings_.end(), [&](const ReleaseFinding& f) {
            return f.code == code && f.locale == locale && f.field == field;
        });
    }
    // Only appended to failure messages, one finding per line in the form code/locale/field:
    // message, so a failed check shows what was reported instead.
    std::string findingsText() const {
        QStringList all;
        for (const ReleaseFinding& f : findings_) {
            all << f.code + QLatin1Char('/') + f.locale + QLatin1Char('/') + f.field + QStringLiteral(": ") +
                       f.message;
        }
        return all.join(QLatin1Char('\n')).toStdString();
    }

    std::unique_ptr<SandboxHarness> harness_;
    QTemporaryDir dir_;
    std::unique_ptr<Translations> catalogue_;
    QString keyPath_;
    std::string buildId_;
    // Progress text from all runs of a test. The whole-run test searches it for the demo password.
    QStringList lines_;
    QStringList planned_;
    QStringList sent_;
    // Findings add up over the runs of a test until reset or the test clears them, so a check
    // after a second run may otherwise match a finding of the first.
    QList<ReleaseFinding> findings_;
};

} // namespace

TEST_F(AppStore, WholeRunReachesWaitingForReviewWithNotesInTwoLocales) {
    const ReleaseResult result = submit(request());
    ASSERT_EQ(result.kind, ReleaseResult::Kind::done) << result.message.toStdString() << "\n"
                                                      << findingsText();
    EXPECT_EQ(result.outcome, QStringLiteral("submitted"));
    EXPECT_EQ(result.state, QStringLiteral("WAITING_FOR_REVIEW"));
    EXPECT_FALSE(result.submissionId.isEmpty());

    const auto v = version();
    EXPECT_EQ(v.state, "WAITING_FOR_REVIEW");
    EXPECT_EQ(v.buildId, buildId_);
    // Collected by locale so the comparison doesn't depend on the order the server lists them in.
    // A locale without notes gives an empty string and fails the comparison instead of throwing.
    std::map<std::string, std::string> notes;
    for (const auto& [locale, fields] : v.localizations) {
        notes[locale] = fields.value("whatsNew", std::string());
    }
    EXPECT_EQ(notes,
              (std::map<std::string, std::string>{{"en-US", "Faster uploads."}, {"zh-Hans", "上传更快。"}}));
    EXPECT_EQ(v.reviewDetail.value("contactPhone", std::string()), "+1 408 555 0100");
    // This value exists only in the environment variable set by SetUp. Finding it on the server
    // shows that the name in review.json was resolved before sending.
    EXPECT_EQ(v.reviewDetail.value("demoAccountPassword", std::string()), "s3cret-demo");
    const auto submissions = server().reviewSubmissions(kApp);
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].state, "WAITING_FOR_REVIEW");
    // One submission with exactly this version in it: a second item or a second submission would
    // fail here even if the states looked right.
    EXPECT_EQ(submissions[0].versionIds, std::vector<std::string>{v.id});
    EXPECT_EQ(harness().violations(), QString());
    // The password reaches App Store Connect and nothing else.
    EXPECT_FALSE(lines_.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret-demo")));

    // Run again: everything is there already, nothing is sent.
    server().clearRequests();
    sent_.clear();
    const ReleaseResult again = submit(request());
    EXPECT_EQ(again.outcome, QStringLiteral("already_submitted"));
    EXPECT_EQ(again.kind, ReleaseResult::Kind::done);
    EXPECT_EQ(writesSeen(), std::vector<std::string>{});
}

TEST_F(AppStore, RunStoppedAfterEachWriteIsFinishedByTheNextWithoutDuplicates) {
    // The uninterrupted run serves as the measure: its list of writes tells the loop where a run
    // can be stopped. The list is copied because reset clears the member.
    const ReleaseResult whole = submit(request());
    ASSERT_EQ(whole.kind, ReleaseResult::Kind::done) << whole.message.toStdString();
    const QStringList allWrites = sent_;
    // Guards against a run that sends too little and would leave the loop with few or no rounds to
    // test.
    ASSERT_GE(allWrites.size(), 7) << allWrites.join(QLatin1Char('\n')).toStdString();

    // Covers each stop that leaves at least one write undone. With eight writes, as in the dry
    // run's plan, the rounds go from 1 to 7.
    for (int stopAfter = 1; stopAfter < allWrites.size(); ++stopAfter) {
        SCOPED_TRACE("stopped after write " + std::to_string(stopAfter) + ": " +
                     allWrites[stopAfter - 1].toStdString());
        reset();
        // The handle is cancelled from inside the write event, so the run ends with CancelledError
        // while the sandbox keeps the writes it has taken. There is no reset before the rerun,
        // which has to start from that half-finished state.
        EXPECT_THROW(submit(request(), ReleaseMode::submit,
                            [stopAfter](int sent, net::CancelHandle& cancel) {
                                if (sent == stopAfter) {
                                    cancel.cancel(QStringLiteral("killed"));
                                }
                            }),
                     net::CancelledError);
        const ReleaseResult rerun = submit(request());
        EXPECT_EQ(rerun.kind, ReleaseResult::Kind::done) << rerun.message.toStdString() << findingsText();
        EXPECT_EQ(rerun.state, QStringLiteral("WAITING_FOR_REVIEW"));

        const auto versions = server().storeVersions(kApp);
        // Two means 1.0 and one 1.1: the rerun picked up the version the stopped run had created.
        // The checks below apply the same idea to the localizations, the submission and its item.
        ASSERT_EQ(versions.size(), 2u);
        EXPECT_EQ(versions[1].localizations.size(), 2u);
        EXPECT_FALSE(versions[1].reviewDetail.is_null());
        const auto submissions = server().reviewSubmissions(kApp);
        ASSERT_EQ(submissions.size(), 1u);
        EXPECT_EQ(submissions[0].versionIds.size(), 1u);
        EXPECT_EQ(submissions[0].state, "WAITING_FOR_REVIEW");
        EXPECT_EQ(harness().violations(), QString());
    }
}

TEST_F(AppStore, DryRunPlansEveryWriteAndSendsNone) {
    const ReleaseResult result = submit(request(), ReleaseMode::dryRun);
    ASSERT_EQ(result.kind, ReleaseResult::Kind::done) << result.message.toStdString() << "\n"
                                                      << findingsText();
    EXPECT_EQ(result.outcome, QStringLiteral("planned"));
    EXPECT_EQ(writesSeen(), std::vector<std::string>{});
    EXPECT_EQ(sent_, QStringList());
    // The list is compared as a whole, so the order is part of the test: the version comes before
    // what belongs to it, and the submission before its item and the final PATCH. Nothing has been
    // created, so there are no ids yet, and the paths show a placeholder such as {new
    // appStoreVersions} in their place.
    EXPECT_EQ(planned_,
              (QStringList{
                  QStringLiteral("POST /v1/appStoreVersions"),
                  QStringLiteral("PATCH /v1/appStoreVersions/{new appStoreVersions}/relationships/build"),
                  QStringLiteral("POST /v1/appStoreVersionLocalizations"),
                  QStringLiteral("POST /v1/appStoreVersionLocalizations"),
                  QStringLiteral("POST /v1/appStoreReviewDetails"),
                  QStringLiteral("POST /v1/reviewSubmissions"),
                  QStringLiteral("POST /v1/reviewSubmissionItems"),
                  QStringLiteral("PATCH /v1/reviewSubmissions/{new reviewSubmissions}"),
              }));
    // Only the preset 1.0 is left, so the plan created nothing on the server either.
    EXPECT_TRUE(server().storeVersions(kApp).size() == 1u);
}

TEST_F(AppStore, NotReadyRunWritesMetadataButNoSubmissionAndItsRerunWritesNothing) {
    server().enable(Scenario::ScreenshotSetMissing);
    const ReleaseResult first = submit(request());
    EXPECT_EQ(first.kind, ReleaseResult::Kind::notReady);
    // For screenshots the field is the display type, so the finding names both the language and
    // the device size that lack them.
    EXPECT_TRUE(hasFinding(QStringLiteral("screenshots_missing"), QStringLiteral("zh-Hans"),
                           QStringLiteral("APP_IPHONE_67")))
        << findingsText();
    // The fragment matches both reviewSubmissions and reviewSubmissionItems. It doesn't match
    // appStoreReviewDetails, which a run that isn't ready may still write.
    for (const std::string& write : writesSeen()) {
        EXPECT_EQ(write.find("reviewSubmission"), std::string::npos) << write;
    }
    EXPECT_TRUE(server().reviewSubmissions(kApp).empty());

    server().clearRequests();
    const ReleaseResult second = submit(request());
    EXPECT_EQ(second.kind, ReleaseResult::Kind::notReady);
    // The first run already stored the metadata, so the second finds no difference to send, though
    // it is still not ready for the same reason.
    EXPECT_EQ(writesSeen(), std::vector<std::string>{});
    EXPECT_EQ(second.writes, 0);
}

// Each reason Apple would refuse, set up on its own, reported with its locale or field.
struct ReadinessCase {
    const char* name;
    std::function<void(sandbox::SandboxServer&, std::map<QString, QString>&, QByteArray&, SubmitRequest&)>
        setUp;
    const char* code;
    const char* locale;
    const char* field;
};

class Readiness : public AppStore, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(Readiness, IsReportedWithWhereItLiesAndNothingIsWritten) {
    std::map<QString, QString> files = twoLocales();
    QByteArray review = kReview;
    // Only a carrier for options, since the real request can't be built until the setup has
    // changed the files. Just the two options copied below reach the run, so a case that sets
    // another one needs a copy line of its own.
    SubmitRequest extra;
    GetParam().setUp(server(), files, review, extra);
    SubmitRequest r = request(files, review);
    r.buildNumber = extra.buildNumber;
    r.phasedRelease = extra.phasedRelease;
    // Check mode reports the same reasons but leaves out the metadata writes that submit mode
    // makes for a version that isn't ready, hence the empty list below.
    const ReleaseResult result = submit(r, ReleaseMode::check);
    EXPECT_EQ(result.kind, ReleaseResult::Kind::notReady) << findingsText();
    // Looks for the expected finding among all of them, so a setup that causes further findings
    // still passes.
    EXPECT_TRUE(hasFinding(QString::fromLatin1(GetParam().code), QString::fromUtf8(GetParam().locale),
                           QString::fromLatin1(GetParam().field)))
        << findingsText();
    EXPECT_EQ(writesSeen(), std::vector<std::string>{});
    EXPECT_EQ(result.writes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AppStore, Readiness,
    ::testing::Values(
        ReadinessCase{"NoBuild",
                      [](auto&, auto&, auto&, SubmitRequest& r) { r.buildNumber = QStringLiteral("99"); },
                      "build_missing", "", "build"},
        ReadinessCase{"InvalidBuild",
                      [](sandbox::SandboxServer& s, auto&, auto&, SubmitRequest& r) {
                          // Build 5 from reset is still valid, so the request has to name build 6
                          // for the bad state to matter. The expired case works the same way.
                          s.presetProcessedBuild(kApp, kVersion, "6", "INVALID");
                          r.buildNumber = QStringLiteral("6");
                      },
                      "build_not_valid", "", "build"},
        ReadinessCase{"ExpiredBuild",
                      [](sandbox::SandboxServer& s, auto&, auto&, SubmitRequest& r) {
                          s.presetProcessedBuild(kApp, kVersion, "6", "EXPIRED");
                          r.buildNumber = QStringLiteral("6");
                      },
                      "build_expired", "", "build"},
        ReadinessCase{"WhatsNewMissing",
                      [](auto&, std::map<QString, QString>& f, auto&, auto&) {
                          // Notes are required here because the app already has 1.0 released. The
                          // first version test shows the opposite case.
                          f.erase(QStringLiteral("zh-Hans/whats_new.txt"));
                      },
                      "field_missing", "zh-Hans", "whatsNew"},
        ReadinessCase{"KeywordsEmptied",
                      [](auto&, std::map<QString, QString>& f, auto&, auto&) {
                          // The file exists but holds only blanks and a newline. After trimming
                          // nothing is left, so it counts as missing, just like a file that isn't
                          // there.
                          f[QStringLiteral("en-US/keywords.txt")] = QStringLiteral("   \n");
                      },
                      "field_missing", "en-US", "keywords"},
        ReadinessCase{"LocaleOfTheAppMissing",
                      [](sandbox::SandboxServer& s, auto&, auto&, auto&) {
                          // The app's information lists Japanese and the metadata folder doesn't.
                          // The next case turns this round: the folder has zh-Hans and the app
                          // doesn't.
                          s.setAppInfoLocales(kApp, {{"en-US", "https://example.com/privacy"},
                                                     {"zh-Hans", "https://example.com/zh/privacy"},
                                                     {"ja", "https://example.com/ja/privacy"}});
                      },
                      "locale_missing", "ja", ""},
        ReadinessCase{"LocaleTheAppLacks",
                      [](sandbox::SandboxServer& s, auto&, auto&, auto&) {
                          s.setAppInfoLocales(kApp, {{"en-US", "https://example.com/privacy"}});
                      },
                      "locale_not_in_app_info", "zh-Hans", ""},
        ReadinessCase{
            "PrivacyPolicyMissing",
            [](sandbox::SandboxServer& s, auto&, auto&, auto&) {
                s.setAppInfoLocales(kApp, {{"en-US", "https://example.com/privacy"}, {"zh-Hans", ""}});
            },
            "privacy_policy_missing", "zh-Hans", "privacyPolicyUrl"},
        ReadinessCase{
            "AgeRatingUnanswered",
            [](sandbox::SandboxServer& s, auto&, auto&, auto&) { s.enable(Scenario::AgeRatingUnanswered); },
            "age_rating_unanswered", "", "advertising"},
        ReadinessCase{
            "ContentRightsUnanswered",
            [](sandbox::SandboxServer& s, auto&, auto&, auto&) { s.setContentRights(kApp, std::nullopt); },
            "content_rights_unanswered", "", "contentRightsDeclaration"},
        ReadinessCase{"ExportComplianceUnanswered",
                      [](sandbox::SandboxServer& s, auto&, auto&, SubmitRequest& r) {
                          // The answer is withdrawn before build 6 is made, and the request then
                          // names that build instead of the one reset prepared earlier.
                          s.setUsesNonExemptEncryption(std::nullopt);
                          s.presetProcessedBuild(kApp, kVersion, "6");
                          r.buildNumber = QStringLiteral("6");
                      },
                      "export_compliance_unanswered", "", "usesNonExemptEncryption"},
        ReadinessCase{"ReviewContactMissing", [](auto&, auto&, QByteArray& review, auto&) { review.clear(); },
                      "review_contact_missing", "", "contactPhone"},
        ReadinessCase{"SubmissionInTheWay",
                      [](sandbox::SandboxServer& s, auto&, auto&,
                         auto&) { s.presetReviewSubmission(kApp, "WAITING_FOR_REVIEW", ""); },
                      "submission_in_way", "", "reviewSubmission"},
        ReadinessCase{"VersionAlreadySubmitted",
                      [](sandbox::SandboxServer& s, auto&, auto&,
                         auto&) { s.presetStoreVersion(kApp, kVersion, "WAITING_FOR_REVIEW"); },
                      "version_not_editable", "", "appVersionState"}),
    [](const ::testing::TestParamInfo<ReadinessCase>& info) { return std::string(info.param.name); });

TEST_F(AppStore, FirstVersionRefusesWhatsNewAndNeedsNone) {
    // Starts over without 1.0, which makes 1.1 the app's first version. Reset also puts two
    // locales back, so the app's information is cut to English afterwards.
    reset(false);
    server().setAppInfoLocales(kApp, {{"en-US", "https://example.com/privacy"}});
    std::map<QString, QString> files;
    // Keeps only the en-US files. With the Chinese ones left in, the run would report a locale the
    // app lacks.
    for (const auto& [name, text] : twoLocales()) {
        if (name.startsWith(QLatin1String("en-US"))) {
            files[name] = text;
        }
    }
    SubmitRequest phased = request(files);
    phased.phasedRelease = true;
    // The result is ignored, as only the findings matter here. Check mode writes nothing, so the
    // later submission starts from an app that still has no version.
    submit(phased, ReleaseMode::check);
    EXPECT_TRUE(hasFinding(QStringLiteral("whats_new_first_version"), QStringLiteral("en-US"),
                           QStringLiteral("whatsNew")))
        << findingsText();
    EXPECT_TRUE(
        hasFinding(QStringLiteral("phased_first_version"), QString(), QStringLiteral("phasedRelease")))
        << findingsText();
    // Notes on a first version are refused, so the run must not also ask for them under another
    // code.
    EXPECT_FALSE(
        hasFinding(QStringLiteral("field_missing"), QStringLiteral("en-US"), QStringLiteral("whatsNew")));
    files.erase(QStringLiteral("en-US/whats_new.txt"));
    findings_.clear();
    // The request is built anew from the smaller map, which removes the notes from disk and leaves
    // the phased release unset. Both reasons from the check are gone.
    const ReleaseResult done = submit(request(files));
    EXPECT_EQ(done.outcome, QStringLiteral("submitted")) << done.message.toStdString() << findingsText();
    EXPECT_EQ(harness().violations(), QString());
}

TEST_F(AppStore, EditableVersionIsRenamedNotDuplicated) {
    // A version 1.0.9 is still open for editing when 1.1 is wanted. The run has to change its
    // number: the count stays at two, index 1 now reads 1.1, and no version is created by POST.
    server().presetStoreVersion(kApp, "1.0.9", "PREPARE_FOR_SUBMISSION");
    const ReleaseResult result = submit(request());
    ASSERT_EQ(result.outcome, QStringLiteral("submitted")) << result.message.toStdString() << findingsText();
    const auto versions = server().storeVersions(kApp);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[1].versionString, kVersion);
    const auto writes = writesSeen();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "POST /appstoreconnect-api/v1/appStoreVersions"), 0);
}

TEST_F(AppStore, RejectedVersionIsResubmittedWithoutAddingItAgain) {
    server().enable(Scenario::AppStoreRejected);
    ASSERT_EQ(submit(request()).outcome, QStringLiteral("submitted"));
    // The snapshot keeps the submission's id from before the second run, for the comparison at the
    // end. In this scenario the run itself still ends as submitted, and the rejection shows only
    // when the server is asked afterwards.
    const auto rejected = server().reviewSubmissions(kApp);
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(version().state, "REJECTED");
    EXPECT_EQ(server().reviewSubmissions(kApp)[0].state, "UNRESOLVED_ISSUES");

    server().clearRequests();
    auto fixed = twoLocales();
    // One text changes, as it would after a rejection, so the second run has something to write
    // before it sends the submission back.
    fixed[QStringLiteral("en-US/description.txt")] =
        QStringLiteral("Uploads builds without a Mac. Now with sign-in help.");
    const ReleaseResult again = submit(request(fixed));
    EXPECT_EQ(again.outcome, QStringLiteral("resubmitted")) << again.message.toStdString() << findingsText();
    EXPECT_EQ(again.state, QStringLiteral("WAITING_FOR_REVIEW"));
    const auto writes = writesSeen();
    // The rejected version is still in its submission, so neither a new item nor a new submission
    // may be posted. A PATCH of the existing submission is not counted and remains allowed.
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                            [](const std::string& w) {
                                return w.find("reviewSubmissionItems") != std::string::npos ||
                                       w == "POST /appstoreconnect-api/v1/reviewSubmissions";
                            }),
              0);
    const auto after = server().reviewSubmissions(kApp);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, rejected[0].id);
    EXPECT_EQ(after[0].state, "WAITING_FOR_REVIEW");
    EXPECT_EQ(after[0].versionIds.size(), 1u);
}

TEST_F(AppStore, StaleDraftOfAnEarlierRunIsReused) {
    server().enable(Scenario::AppStoreStaleDraft);
    const ReleaseResult result = submit(request());
    ASSERT_EQ(result.outcome, QStringLiteral("submitted")) << result.message.toStdString() << findingsText();
    const auto submissions = server().reviewSubmissions(kApp);
    ASSERT_EQ(submissions.size(), 1u);
    // The run reports the id of the only submission there is. Together with the missing POST
    // below, this shows that the draft was taken over and sent.
    EXPECT_EQ(submissions[0].id, result.submissionId.toStdString());
    const auto writes = writesSeen();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "POST /appstoreconnect-api/v1/reviewSubmissions"), 0);
}

TEST_F(AppStore, SubmissionInTheWayIsCancelledOnlyWhenAsked) {
    const std::string other = server().presetReviewSubmission(kApp, "READY_FOR_REVIEW", "");
    // Without permission the other submission blocks the run. It may still write metadata, but it
    // must not touch any submission, including the one in the way.
    const ReleaseResult blocked = submit(request());
    EXPECT_EQ(blocked.kind, ReleaseResult::Kind::notReady);
    EXPECT_TRUE(
        hasFinding(QStringLiteral("submission_in_way"), QString(), QStringLiteral("reviewSubmission")))
        << findingsText();
    for (const std::string& write : writesSeen()) {
        EXPECT_EQ(write.find("reviewSubmission"), std::string::npos) << write;
    }

    SubmitRequest r = request();
    // Cancelling somebody's open submission has to be asked for explicitly. The rest of the
    // request is the same as the one that was blocked.
    r.cancelOtherSubmission = true;
    findings_.clear();
    const ReleaseResult done = submit(r);
    EXPECT_EQ(done.outcome, QStringLiteral("submitted")) << done.message.toStdString() << findingsText();
    std::map<std::string, std::string> states;
    for (const auto& submission : server().reviewSubmissions(kApp)) {
        states[submission.id] = submission.state;
    }
    // Checked before the lookups below, because operator[] on a map adds an entry for an unknown
    // id. The cancelled submission stays on the server as COMPLETE beside the new one, so two are
    // expected.
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(states[other], "COMPLETE");
    EXPECT_EQ(states[done.submissionId.toStdString()], "WAITING_FOR_REVIEW");
}

TEST_F(AppStore, ReleaseAndPhasedRolloutFromPendingToComplete) {
    SubmitRequest r = request();
    // With a manual release the approved version stops at PENDING_DEVELOPER_RELEASE and waits for
    // the release command, which is the state this test needs.
    r.releaseType = QStringLiteral("MANUAL");
    r.phasedRelease = true;
    ASSERT_EQ(submit(r).outcome, QStringLiteral("submitted")) << findingsText();
    EXPECT_EQ(version().phasedState, "INACTIVE");
    const QString bundle = QString::fromLatin1(SandboxHarness::kBundleId);
    const QString name = QString::fromLatin1(kVersion);
    // Every call runs over a client of its own, so each step relies on what the server knows and
    // on nothing remembered from the step before.
    const auto release = [&] { return run([&](AppStoreRelease& a) { return a.release(bundle, name); }); };
    const auto phased = [&](PhasedAction action) {
        return run([&](AppStoreRelease& a) { return a.phased(bundle, name, action); });
    };

    // Not approved yet: nothing to release.
    EXPECT_EQ(release().kind, ReleaseResult::Kind::failed);
    EXPECT_EQ(server().releaseRequests(), 0);

    // The review moves in two steps, first into review and then to approval.
    server().reviewStoreVersion(kApp, kVersion, ReviewVerdict::startReview);
    server().reviewStoreVersion(kApp, kVersion, ReviewVerdict::approve);
    EXPECT_EQ(version().state, "PENDING_DEVELOPER_RELEASE");
    const ReleaseResult released = release();
    EXPECT_EQ(released.outcome, QStringLiteral("released")) << released.message.toStdString();
    EXPECT_EQ(released.state, QStringLiteral("READY_FOR_DISTRIBUTION"));
    // A repeated release counts as success with an outcome of its own. The counter stays at 1, so
    // the second call sent no further release request.
    EXPECT_EQ(release().outcome, QStringLiteral("already_released"));
    EXPECT_EQ(server().releaseRequests(), 1);

    // Apple's rollout goes 1, 2, 5, 10, 20, 50 and 100 percent over seven days. Two steps on from
    // the first day is day three, the 5 percent expected below.
    server().advancePhasedRelease(kApp, kVersion, 2);
    struct Step {
        PhasedAction action;
        const char* outcome;
        const char* state;
        int share;
    };
    // The steps build on each other, so their order matters. Pausing twice gives the same answer
    // both times, resuming goes on at 5 percent instead of starting over, and completing jumps to
    // 100.
    for (const Step& step :
         {Step{PhasedAction::pause, "paused", "PAUSED", 5}, Step{PhasedAction::pause, "paused", "PAUSED", 5},
          Step{PhasedAction::resume, "resumed", "ACTIVE", 5},
          Step{PhasedAction::complete, "completed", "COMPLETE", 100}}) {
        const ReleaseResult result = phased(step.action);
        EXPECT_EQ(result.outcome, QString::fromLatin1(step.outcome)) << result.message.toStdString();
        // Fatal, because the next lines read through the optional, which is undefined when it
        // holds nothing.
        ASSERT_TRUE(result.rollout);
        EXPECT_EQ(result.rollout->state, QString::fromLatin1(step.state));
        EXPECT_EQ(result.rollout->share(), step.share);
        EXPECT_EQ(version().phasedState, step.state);
    }
    // A completed rollout has nothing left to pause, so the command fails and isn't treated as
    // done already.
    EXPECT_EQ(phased(PhasedAction::pause).kind, ReleaseResult::Kind::failed);
    EXPECT_EQ(harness().violations(), QString());
}

// Apple's 409 and 422 answers, each turned into a message that says what to do.
TEST_F(AppStore, RefusalsSayWhatToDo) {
    struct Case {
        const char* name;
        // Sets the sandbox up and returns the write that App Store Connect refuses.
        std::function<PlannedWrite(AppStore&)> setUp;
        int status;
        const char* advice;
    };
    // Returns an empty string for an unknown version, so each setup creates the version before it
    // builds a body or a path with its id.
    const auto versionId = [](AppStore& t, const std::string& name) {
        for (const auto& v : t.server().storeVersions(kApp)) {
            if (v.versionString == name) {
                return v.id;
            }
        }
        return std::string();
    };
    const auto write = [](const char* method, const std::string& resource, const std::string& body) {
        PlannedWrite w;
        w.method = method;
        w.resource = QString::fromStdString(resource);
        w.body = Json::parse(body);
        // The status that would mean success: 201 for a POST, which creates something, and 200 for
        // the PATCH writes. The sandbox's refusal differs from it, and that makes the request
        // throw.
        w.expected = w.method == "POST" ? 201 : 200;
        return w;
    };
    // Builds the write that attaches version 1.1 to the given submission. Three cases share it and
    // differ only in the state of the version and the submission beforehand.
    const auto item = [&](AppStore& t, const std::string& submission) {
        return write("POST", "/v1/reviewSubmissionItems",
                     R"({"data":{"type":"reviewSubmissionItems","relationships":{"reviewSubmission":{"data":)"
                     R"({"type":"reviewSubmissions","id":")" +
                         submission + R"("}},"appStoreVersion":{"data":{"type":"appStoreVersions","id":")" +
                         versionId(t, "1.1") + R"("}}}}})");
    };
    // The app id stands in the text itself here and in two more bodies below, so it has to match
    // the sandbox's app if that ever changes.
    const std::string newVersion =
        R"({"data":{"type":"appStoreVersions","attributes":{"platform":"IOS","versionString":"1.1"},)"
        R"("relationships":{"app":{"data":{"type":"apps","id":"1234567890"}}}}})";
    const std::vector<Case> cases{
        {"a version in review blocks a new one",
         [&](AppStore& t) {
             // Version 1.0.5 is under review, so the app can't open 1.1 next to it. The following
             // case uses the same state but tries to change 1.0.5 itself.
             t.server().presetStoreVersion(kApp, "1.0.5", "WAITING_FOR_REVIEW");
             return write("POST", "/v1/appStoreVersions", newVersion);
         },
         409, "release_refused_new_version"},
        {"a version in review cannot be changed",
         [&](AppStore& t) {
             t.server().presetStoreVersion(kApp, "1.0.5", "WAITING_FOR_REVIEW");
             const std::string id = versionId(t, "1.0.5");
             return write("PATCH", "/v1/appStoreVersions/" + id,
                          R"({"data":{"type":"appStoreVersions","id":")" + id +
                              R"(","attributes":{"copyright":"2027 ACME"}}})");
         },
         409, "release_refused_not_editable"},
        {"a build of another version",
         [&](AppStore& t) {
             t.server().presetStoreVersion(kApp, "1.1", "PREPARE_FOR_SUBMISSION");
             // The build belongs to 2.0 while the version is 1.1. It is fully processed, so the
             // mismatch is the only thing to refuse.
             const std::string build = t.server().presetProcessedBuild(kApp, "2.0", "9");
             return write("PATCH", "/v1/appStoreVersions/" + versionId(t, "1.1") + "/relationships/build",
                          R"({"data":{"type":"builds","id":")" + build + R"("}})");
         },
         422, "release_refused_build"},
        {"an open submission blocks a second",
         [&](AppStore& t) {
             t.server().presetReviewSubmission(kApp, "READY_FOR_REVIEW", "");
             return write("POST", "/v1/reviewSubmissions",
                          R"({"data":{"type":"reviewSubmissions","attributes":{"platform":"IOS"},)"
                          R"("relationships":{"app":{"data":{"type":"apps","id":"1234567890"}}}}})");
         },
         409, "release_refused_open_submission"},
        {"a version attached already",
         [&](AppStore& t) {
             t.server().presetStoreVersion(kApp, "1.1", "READY_FOR_REVIEW");
             return item(t, t.server().presetReviewSubmission(kApp, "READY_FOR_REVIEW", "1.1"));
         },
         409, "release_refused_already_attached"},
        {"a version that lacks its metadata",
         [&](AppStore& t) {
             // The version was only just created and has no texts, build or review details, so it
             // can't be attached yet.
             t.server().presetStoreVersion(kApp, "1.1", "PREPARE_FOR_SUBMISSION");
             return item(t, t.server().presetReviewSubmission(kApp, "READY_FOR_REVIEW", ""));
         },
         409, "release_refused_incomplete"},
        {"phased release on a first version",
         [&](AppStore& t) {
             // Replaces the sandbox the loop has just made with one where 1.1 is the first
             // version. The loop must therefore not hold on to anything from the old one.
             t.reset(false);
             t.server().presetStoreVersion(kApp, "1.1", "PREPARE_FOR_SUBMISSION");
             return write(
                 "POST", "/v1/appStoreVersionPhasedReleases",
                 R"({"data":{"type":"appStoreVersionPhasedReleases","attributes":{"phasedReleaseState":)"
                 R"("INACTIVE"},"relationships":{"appStoreVersion":{"data":{"type":"appStoreVersions","id":")" +
                     versionId(t, "1.1") + R"("}}}}})");
         },
         409, "release_refused_phased"},
        {"content rights answered already",
         [&](AppStore&) {
             return write("PATCH", "/v1/apps/1234567890",
                          R"({"data":{"type":"apps","id":"1234567890","attributes":)"
                          R"({"contentRightsDeclaration":"USES_THIRD_PARTY_CONTENT"}}})");
         },
         409, "release_refused_content_rights"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Runs before the client is built: a setup may replace the sandbox, and with it the
        // address and the key file that the lines below read.
        const PlannedWrite refused = c.setUp(*this);
        net::CancelHandle cancel;
        const net::HttpClient http(&cancel);
        ApiTokenSource tokens(ApiKeyIdentity{QString::fromLatin1(SandboxHarness::kApiKeyId),
                                             QString::fromLatin1(SandboxHarness::kApiIssuerId)},
                              ApiSigningKey::fromFile(keyPath_, *catalogue_), Clock::system());
        PublicApiClient api(harness().addresses.appStoreConnectApi, http, tokens, *catalogue_);
        try {
            // The write goes straight to the API client. A submission would run its readiness
            // checks first and stop before most of these writes, so Apple's answer would never be
            // seen.
            testing_support::runTask(api.request(refused.method, refused.resource, QString(), refused.body,
                                                 refused.expected, QStringLiteral("refused")));
            // Reached only if the server accepted the write, since a refusal leaves the block by
            // exception.
            ADD_FAILURE() << "App Store Connect took the write";
        } catch (const net::HttpBadResponseError& e) {
            EXPECT_EQ(e.status(), c.status);
            const QString message = explainRefusal(e.status(), e.body(), refused, *catalogue_);
            // The expected advice is looked up by its key in the same catalogue, so rewording a
            // translation doesn't break the test, while picking the wrong advice does.
            EXPECT_TRUE(message.contains(catalogue_->translate(QString::fromLatin1(c.advice))))
                << message.toStdString();
            // Apple's own words stay in the message.
            const QString detail = json::text(e.body()["errors"][0], "detail");
            // The first 30 characters are enough to recognise the detail of the first error in the
            // answer.
            EXPECT_TRUE(message.contains(detail.left(30))) << message.toStdString();
        }
        EXPECT_EQ(harness().violations(), QString());
    }
}
