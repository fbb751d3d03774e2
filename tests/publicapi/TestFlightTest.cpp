// From upload to testers against the sandbox over a real loopback socket: the checks before the build
// upload is made (nothing reserved, no byte sent when they fail), then each step of the distribution
// after processing, with Apple's error answers, rate limits and a processing that fails.

#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/platform/Clock.h"
#include "core/publicapi/ApiToken.h"
#include "core/publicapi/PublicApiClient.h"
#include "core/publicapi/TestFlightClient.h"
#include "core/workflow/UploadController.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using sandbox::BetaGroupKind;
using sandbox::Scenario;
using testing_support::SandboxHarness;

namespace {

using namespace std::chrono_literals;

// The suite's IPAs: one that answers export compliance (ITSAppUsesNonExemptEncryption NO), one that
// leaves it open.
struct Ipas {
    // A function-local static, so both IPAs are made once, on the first call, and shared by every
    // later test in the process. Tests must treat the files as read-only.
    static const Ipas& get() {
        static Ipas ipas;
        return ipas;
    }
    QString answered;
    QString open;

private:
    Ipas() {
        // The paths are set in the body, not in member initialisers: dir_ is declared after
        // answered and open, so it is not yet constructed when those two are initialised.
        answered = dir_.filePath(QStringLiteral("Answered.ipa"));
        open = dir_.filePath(QStringLiteral("Open.ipa"));
        // Both IPAs get the same build number and payload size, so the export-compliance answer is
        // the one option in which they differ.
        const QStringList common{QStringLiteral("--build"), QStringLiteral("42"),
                                 QStringLiteral("--payload-bytes"), QStringLiteral("100000")};
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         QStringList{answered} + common);
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         QStringList{open} + common +
                                             QStringList{QStringLiteral("--no-export-compliance")});
    }
    // Deletes the directory with both IPAs when the static instance is destroyed, so the paths
    // stay valid for the whole run.
    QTemporaryDir dir_;
};

// The names serve both as the groups registered on the sandbox and as the ones asked for in a
// plan, which looks groups up by name. A misspelt one stops the run before the upload.
const char kInternal[] = "QA Team";
const char kEveryBuild[] = "Everyone at ACME";
const char kExternal[] = "Public Beta";

// The commit's own read still sees PROCESSING: a failed processing ends the wait, not the upload.
sandbox::SandboxOptions processedOnSecondRead() {
    sandbox::SandboxOptions options = SandboxHarness::smallRanges();
    options.processingReads = 1;
    return options;
}

class TestFlight : public ::testing::Test {
protected:
    // Each test gets a fresh server, key directory and controller, signed in with an API key. A
    // test that needs another sign-in, a scenario or a different compliance state changes it
    // before calling run().
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // place for its key file.
        ASSERT_TRUE(keys_.isValid());
        // The order of the three groups matters: the last test takes groups[1] from the listing
        // and expects it to be the group that receives every build.
        harness_.server.addBetaGroup(SandboxHarness::kAppAppleId, kInternal, BetaGroupKind::internal);
        harness_.server.addBetaGroup(SandboxHarness::kAppAppleId, kEveryBuild,
                                     BetaGroupKind::internalAllBuilds);
        harness_.server.addBetaGroup(SandboxHarness::kAppAppleId, kExternal, BetaGroupKind::external);
        catalogue_ = std::make_unique<Translations>(
            harness_.addresses.supportMailbox, Locale{QStringLiteral("en"), QStringLiteral("US")}, nullptr);
        UploadController::Dependencies dependencies;
        dependencies.addresses = harness_.addresses;
        // The first pause after a 429. It is kept short for the tests' sake, and the rate-limit
        // test depends on the value: 100 ms shows up in the log as "0.1" and the doubled pause as
        // "0.2".
        dependencies.rateLimitPause = 100ms;
        controller_ = std::make_unique<UploadController>(*catalogue_, std::move(dependencies));
        controller_->initialise();
        controller_->setSignInMethod(SignInMethod::apiKey);
        ApiKeySignIn key;
        key.keyId = QString::fromLatin1(SandboxHarness::kApiKeyId);
        key.issuerId = QString::fromLatin1(SandboxHarness::kApiIssuerId);
        // The key file has to outlive SetUp: the last test reads it again through the controller's
        // keyPath to sign its own requests.
        key.keyPath = harness_.writeApiKey(keys_.path(), key.keyId);
        controller_->setApiKey(key);
    }

    // The upload, then the wait for processing with the distribution: how each ended.
    std::pair<RunOutcome, std::optional<WaitOutcome>> run(const DistributionPlan& plan,
                                                          const QString& ipa = Ipas::get().answered) {
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns one. A failed selection is recorded and the run goes
        // on.
        EXPECT_TRUE(controller_->selectLocalIpa(ipa));
        // The plan must be in place before startUpload(), since its groups and compliance answer
        // are checked ahead of the upload.
        controller_->setDistribution(plan);
        const RunOutcome uploaded = testing_support::runTask(controller_->startUpload());
        if (uploaded != RunOutcome::succeeded) {
            // No wait is started after an upload that did not succeed. The empty optional equals
            // no WaitOutcome, so a test that only asserts waited == processed still fails when it
            // was the upload that went wrong.
            return {uploaded, std::nullopt};
        }
        return {uploaded, testing_support::runTask(controller_->waitForProcessing(20ms, 20s))};
    }

    QStringList log() const {
        QStringList lines;
        for (const StepEntry& entry : controller_->steps()) {
            lines << entry.text;
        }
        return lines;
    }
    std::string logText() const { return log().join(QLatin1Char('\n')).toStdString(); }
    // Looks the text up in the same catalogue the controller was given, so expectations follow the
    // wording of the translations and only the keys and arguments are fixed here.
    QString tr(const char* key) const { return catalogue_->translate(QString::fromLatin1(key)); }

    // Positions of the requests whose method is `method` and whose target holds `part`, in order.
    std::vector<std::size_t> requests(const std::string& method, const std::string& part) const {
        std::vector<std::size_t> found;
        // One copy of the request list for the whole search. The results are indexes into the full
        // list, not into the matches, which is why positions from separate calls can be compared
        // to prove an order, as long as the list is not cleared in between.
        const auto all = harness_.server.requests();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The part may stand anywhere in the target. A trailing slash narrows the match:
            // "/v1/betaBuildLocalizations/" finds requests to a single localization but not those
            // to the collection.
            if (all[i].method == method && all[i].target.find(part) != std::string::npos) {
                found.push_back(i);
            }
        }
        return found;
    }
    sandbox::TestFlightBuildSnapshot onlyBuild() const {
        const auto builds = harness_.server.testFlightBuilds();
        EXPECT_EQ(builds.size(), 1u);
        // The size check above does not stop the function, so an empty list must be handled here:
        // front() on an empty vector is undefined behaviour. The default snapshot lets the
        // caller's own checks fail normally.
        return builds.empty() ? sandbox::TestFlightBuildSnapshot{} : builds.front();
    }

    // Declared first, so it is constructed before the other members and destroyed after them: the
    // server is still there while the controller is torn down. For the same reason catalogue_
    // stands before controller_, which is built on it.
    SandboxHarness harness_{processedOnSecondRead()};
    QTemporaryDir keys_;
    std::unique_ptr<Translations> catalogue_;
    std::unique_ptr<UploadController> controller_;
};

// Leaving out the text means the plan has no "what to test". An empty group list with a text is
// also a valid plan, and it only writes the localization.
DistributionPlan plan(QStringList groups, std::optional<QString> whatToTest = std::nullopt) {
    DistributionPlan p;
    p.betaGroups = std::move(groups);
    p.whatToTest = std::move(whatToTest);
    return p;
}

TEST_F(TestFlight, AnInternalGroupGetsTheBuildWithItsWhatToTestAndNoReview) {
    const auto [uploaded, waited] =
        run(plan({kInternal, kEveryBuild}, QStringLiteral("Try the new login screen")));
    ASSERT_EQ(uploaded, RunOutcome::succeeded) << logText();
    ASSERT_EQ(waited, WaitOutcome::processed) << logText();
    EXPECT_EQ(harness_.violations(), QString());

    const DistributionResult& result = controller_->distributionResult();
    EXPECT_TRUE(result.attempted);
    EXPECT_FALSE(result.failed()) << result.failure.toStdString();
    const sandbox::TestFlightBuildSnapshot build = onlyBuild();
    EXPECT_EQ(result.buildId.toStdString(), build.id);
    // The group that takes every build by itself is reported, not given the build.
    EXPECT_EQ(result.betaGroups, QStringList{QString::fromLatin1(kInternal)});
    EXPECT_EQ(build.betaGroups, std::vector<std::string>{kInternal});
    EXPECT_EQ(build.localizations,
              (std::vector<std::pair<std::string, std::string>>{{"en-US", "Try the new login screen"}}));
    EXPECT_EQ(build.betaReviewState, "");
    EXPECT_EQ(result.betaReviewState, QString());
    // The IPA answers export compliance: the build is left as it is.
    EXPECT_TRUE(requests("PATCH", "/v1/builds/").empty());
    EXPECT_EQ(build.usesNonExemptEncryption, false);

    const QStringList lines = log();
    EXPECT_TRUE(lines.contains(tr("testflight_what_to_test_created").arg(QStringLiteral("en-US"))))
        << logText();
    EXPECT_TRUE(lines.contains(
        tr("testflight_group_added").arg(QString::fromLatin1(kInternal), tr("testflight_group_internal"))));
    EXPECT_TRUE(lines.contains(tr("testflight_group_every_build").arg(QString::fromLatin1(kEveryBuild))));
    EXPECT_EQ(lines.constLast(), tr("testflight_distributed"));
}

TEST_F(TestFlight, AnExternalGroupIsSubmittedForReviewAfterTheGroupAndTheText) {
    DistributionPlan external = plan({kExternal}, QStringLiteral("Everything"));
    // Adds a fourth step to text, group and review. The build must end with exactly one
    // notification.
    external.notifyTesters = true;
    const auto [uploaded, waited] = run(external);
    ASSERT_EQ(waited, WaitOutcome::processed) << logText();
    EXPECT_EQ(harness_.violations(), QString());
    const DistributionResult& result = controller_->distributionResult();
    EXPECT_FALSE(result.failed()) << result.failure.toStdString();
    EXPECT_EQ(result.betaReviewState, QStringLiteral("WAITING_FOR_REVIEW"));
    const sandbox::TestFlightBuildSnapshot build = onlyBuild();
    EXPECT_EQ(build.betaReviewState, "WAITING_FOR_REVIEW");
    EXPECT_EQ(build.betaGroups, std::vector<std::string>{kExternal});
    EXPECT_EQ(build.notifications, 1);

    const auto text = requests("POST", "/v1/betaBuildLocalizations");
    const auto group = requests("POST", "/relationships/builds");
    const auto review = requests("POST", "/v1/betaAppReviewSubmissions");
    const auto notify = requests("POST", "/v1/buildBetaNotifications");
    ASSERT_EQ(text.size(), 1u);
    ASSERT_EQ(group.size(), 1u);
    ASSERT_EQ(review.size(), 1u);
    ASSERT_EQ(notify.size(), 1u);
    // The three comparisons chain the positions into one order: text, group, review, notification.
    // The ASSERTs on the sizes come first because [0] on an empty vector would be undefined.
    EXPECT_LT(text[0], group[0]);
    EXPECT_LT(group[0], review[0]);
    EXPECT_LT(review[0], notify[0]);
    EXPECT_TRUE(log().contains(tr("testflight_review_submitted").arg(QStringLiteral("WAITING_FOR_REVIEW"))));
}

// A typo or an open compliance question costs nothing: no build upload, no reservation, no byte.
TEST_F(TestFlight, WhatIsCheckedBeforeTheUploadStopsItBeforeAnythingIsSent) {
    // Every string in inMessage must occur in the failure text, so a case pins down what the user
    // is told without fixing the whole sentence.
    struct Case {
        const char* name;
        DistributionPlan plan;
        QString ipa;
        QStringList inMessage;
    };
    DistributionPlan answered = plan({kInternal});
    answered.usesNonExemptEncryption = false;
    // Each case has a single thing wrong. The first uses the IPA that answers compliance and mixes
    // a known group with an unknown one, so one bad name is enough to stop the run, and the
    // message must list the app's groups with their kinds. The second has a valid group and only
    // the open compliance question.
    const Case cases[] = {
        {"an unknown group",
         plan({kInternal, "QA Teem"}),
         Ipas::get().answered,
         {QStringLiteral("QA Teem"), QStringLiteral("\"QA Team\" (internal)"),
          QStringLiteral("\"Everyone at ACME\" (internal, receives every build)"),
          QStringLiteral("\"Public Beta\" (external)")}},
        {"no export-compliance answer",
         plan({kInternal}),
         Ipas::get().open,
         {QStringLiteral("ITSAppUsesNonExemptEncryption"), QStringLiteral("--uses-non-exempt-encryption")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server and controller are reused for both cases, so the first case's requests must
        // not be counted in the second.
        harness_.server.clearRequests();
        const auto [uploaded, waited] = run(c.plan, c.ipa);
        // The outcome is failed, not refused: the run did start, as group names can only be
        // checked by asking the server. Reads are therefore allowed, and the checks below rule out
        // just the requests that reserve or send something.
        EXPECT_EQ(uploaded, RunOutcome::failed) << logText();
        for (const QString& part : c.inMessage) {
            EXPECT_TRUE(controller_->lastFailure().contains(part))
                << controller_->lastFailure().toStdString();
        }
        EXPECT_TRUE(requests("POST", "/v1/buildUploads").empty());
        EXPECT_TRUE(requests("POST", "/v1/buildUploadFiles").empty());
        // Every request path holds a slash, so this matches a PUT to any target.
        EXPECT_TRUE(requests("PUT", "/").empty());
        EXPECT_TRUE(harness_.server.publicBuildUploads().empty());
        EXPECT_EQ(harness_.violations(), QString());
    }
}

TEST_F(TestFlight, TheAnswerGivenForAnIpaThatLeavesComplianceOpenIsSetOnTheBuild) {
    // Leaves the sandbox's build without a compliance answer, as the IPA does. Otherwise the build
    // would already have one and the PATCH could not be told from a needless one.
    harness_.server.setUsesNonExemptEncryption(std::nullopt);
    DistributionPlan answered = plan({kInternal});
    // This answer is what gets the open IPA past the check before the upload. The same plan
    // without it fails in the test above.
    answered.usesNonExemptEncryption = false;
    const auto [uploaded, waited] = run(answered, Ipas::get().open);
    ASSERT_EQ(waited, WaitOutcome::processed) << logText();
    EXPECT_FALSE(controller_->distributionResult().failed()) << logText();
    const auto patch = requests("PATCH", "/v1/builds/");
    const auto group = requests("POST", "/relationships/builds");
    ASSERT_EQ(patch.size(), 1u);
    ASSERT_EQ(group.size(), 1u);
    // The answer has to be on the build before a group receives it.
    EXPECT_LT(patch[0], group[0]);
    EXPECT_EQ(onlyBuild().usesNonExemptEncryption, false);
    EXPECT_TRUE(log().contains(tr("testflight_compliance_set").arg(tr("testflight_no"))));
    EXPECT_EQ(harness_.violations(), QString());
}

TEST_F(TestFlight, AnExistingLocalizationIsUpdatedNotDuplicated) {
    // The build already has an en-US text when the distribution gets to it, so the client must
    // look for one first and PATCH it. A plain POST would be refused with 409, as the last test
    // shows.
    harness_.server.enable(Scenario::BuildHasLocalization);
    const auto [uploaded, waited] = run(plan({}, QStringLiteral("Second thoughts")));
    ASSERT_EQ(waited, WaitOutcome::processed) << logText();
    EXPECT_FALSE(controller_->distributionResult().failed()) << logText();
    EXPECT_EQ(onlyBuild().localizations,
              (std::vector<std::pair<std::string, std::string>>{{"en-US", "Second thoughts"}}));
    EXPECT_TRUE(requests("POST", "/v1/betaBuildLocalizations").empty());
    EXPECT_EQ(requests("PATCH", "/v1/betaBuildLocalizations/").size(), 1u);
    EXPECT_TRUE(log().contains(tr("testflight_what_to_test_updated").arg(QStringLiteral("en-US"))));
    EXPECT_EQ(harness_.violations(), QString());
}

TEST_F(TestFlight, RateLimitedRequestsGoAgainAfterAGrowingPauseAndALowHourIsReported) {
    harness_.server.enable(Scenario::ApiRateLimited);
    // Few enough requests left to trigger the low-limit line in the log, which is checked at the
    // end of the test.
    harness_.server.setApiRequestsLeft(60);
    DistributionPlan everything = plan({kInternal, kExternal}, QStringLiteral("All of it"));
    everything.notifyTesters = true;
    const auto [uploaded, waited] = run(everything);
    ASSERT_EQ(waited, WaitOutcome::processed) << logText();
    const DistributionResult& result = controller_->distributionResult();
    EXPECT_FALSE(result.failed()) << result.failure.toStdString();
    EXPECT_EQ(result.betaReviewState, QStringLiteral("WAITING_FOR_REVIEW"));
    EXPECT_EQ(onlyBuild().notifications, 1);
    // Each TestFlight request was answered 429 twice: the second pause is twice the first.
    const QString review = QStringLiteral("POST /v1/betaAppReviewSubmissions");
    const QStringList lines = log();
    const auto has = [&lines](const QString& start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&start](const QString& l) { return l.startsWith(start); });
    };
    // The first arg call fills in the request and the pause, and the next two fill the remaining
    // places from the lowest number up: the count of the pause, then 5. Only the start of a line
    // is compared, so text may follow.
    EXPECT_TRUE(has(tr("api_rate_limited").arg(review, QStringLiteral("0.1")).arg(1).arg(5))) << logText();
    EXPECT_TRUE(has(tr("api_rate_limited").arg(review, QStringLiteral("0.2")).arg(2).arg(5))) << logText();
    // Two POSTs answered 429 and the third accepted make three. The single notification above
    // shows that repeating requests did not repeat their effect.
    EXPECT_EQ(requests("POST", "/v1/betaAppReviewSubmissions").size(), 3u);
    const auto low = std::count_if(lines.begin(), lines.end(), [this](const QString& l) {
        // Compares only the text before the first % placeholder, so the check does not depend on
        // the number filled in. If a translation began with the placeholder, the prefix would be
        // empty and every line would count.
        return l.startsWith(tr("api_rate_limit_low").section(QLatin1Char('%'), 0, 0));
    });
    // The warning must appear once for the run, not once per answer that carries a low count.
    EXPECT_EQ(low, 1) << logText();
    EXPECT_EQ(harness_.violations(), QString());
}

TEST_F(TestFlight, ARefusedReviewFailsTheDistributionOnlyTheUploadIsComplete) {
    // The refusal hits a late step: the text and the group are already on the build by then. The
    // result keeps what was done, so betaGroups still names the group although failed() is true.
    harness_.server.enable(Scenario::BetaReviewRefused);
    const auto [uploaded, waited] = run(plan({kExternal}, QStringLiteral("Everything")));
    ASSERT_EQ(uploaded, RunOutcome::succeeded);
    // Processing and distribution are judged apart: the wait still reports processed, and the
    // refusal is found only in the distribution result, in lastFailure() and as the last line of
    // the log.
    ASSERT_EQ(waited, WaitOutcome::processed) << logText();
    const DistributionResult& result = controller_->distributionResult();
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(result.failedStep, tr("testflight_step_review"));
    EXPECT_TRUE(result.failure.contains(QStringLiteral("Beta App Description is required"))) << logText();
    EXPECT_EQ(result.betaGroups, QStringList{QString::fromLatin1(kExternal)});
    EXPECT_EQ(controller_->lastFailure(), result.failure);
    EXPECT_EQ(log().constLast(), result.failure);
    const auto uploads = harness_.server.publicBuildUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].state, "COMPLETE");
    EXPECT_TRUE(requests("POST", "/v1/buildBetaNotifications").empty());
}

TEST_F(TestFlight, AFailedProcessingMakesNoDistributionCall) {
    harness_.server.enable(Scenario::ProcessingFails);
    const auto [uploaded, waited] = run(plan({kExternal}, QStringLiteral("Everything")));
    ASSERT_EQ(uploaded, RunOutcome::succeeded);
    EXPECT_EQ(waited, WaitOutcome::failed) << logText();
    EXPECT_FALSE(controller_->distributionResult().attempted);
    for (const auto& r : harness_.server.requests()) {
        // Parts of the requests that belong to the distribution, one of them from a query string.
        // The route that lists beta groups is left out on purpose, because group names are read
        // before the upload even when processing later fails.
        for (const char* route :
             {"include=build", "/v1/builds/", "/betaBuildLocalizations", "/relationships/builds",
              "/betaAppReviewSubmissions", "/buildBetaNotifications"}) {
            EXPECT_EQ(r.target.find(route), std::string::npos) << r.method << ' ' << r.target;
        }
    }
}

TEST_F(TestFlight, AnAppleIdSignInRefusesADistribution) {
    // Replaces the API key sign-in from SetUp. The key stays set, so it is the chosen method that
    // decides, not whether a key is available.
    controller_->setSignInMethod(SignInMethod::appleId);
    controller_->setCredentials(QString::fromLatin1(SandboxHarness::kAppleId),
                                QString::fromLatin1(SandboxHarness::kPassword));
    QString message;
    // The refusal is announced through this signal, so the connection must be made before run().
    QObject::connect(controller_.get(), &UploadController::messageRequested,
                     [&message](const QString& text, int) { message = text; });
    const auto [uploaded, waited] = run(plan({kInternal}));
    // Refused means the run never started, unlike failed in the tests on the checks before the
    // upload. That is why the server must not have seen a single request, not even a read.
    EXPECT_EQ(uploaded, RunOutcome::refused);
    EXPECT_EQ(message, tr("testflight_needs_api_key"));
    EXPECT_TRUE(harness_.server.requests().empty());
}

// App Store Connect's refusals of what the distribution steers clear of, through the client itself.
TEST_F(TestFlight, TheSandboxRefusesWhatAppleRefuses) {
    // The IPA answers compliance, but the sandbox's build is left open. That gets the upload past
    // the check and still leaves a build whose review can be refused.
    harness_.server.setUsesNonExemptEncryption(std::nullopt);
    // The text "First" creates the en-US localization that the first case then tries to create
    // again. No group is given, so the distribution itself meets none of the refusals.
    const auto [uploaded, waited] = run(plan({}, QStringLiteral("First")), Ipas::get().answered);
    ASSERT_EQ(waited, WaitOutcome::processed) << logText();
    const std::string buildId = onlyBuild().id;
    ApiTokenSource tokens(ApiKeyIdentity{QString::fromLatin1(SandboxHarness::kApiKeyId),
                                         QString::fromLatin1(SandboxHarness::kApiIssuerId)},
                          ApiSigningKey::fromFile(controller_->apiKey().keyPath, *catalogue_),
                          Clock::system());
    // The client works through http and tokens, so both are declared before it and outlive it.
    net::HttpClient http;
    TestFlightClient client(
        PublicApiClient(harness_.addresses.appStoreConnectApi, http, tokens, *catalogue_));
    const QList<BetaGroupRecord> groups =
        testing_support::runTask(client.betaGroups(QString::fromLatin1(SandboxHarness::kAppAppleId)));
    // Must be fatal, since groups[1] is read below.
    ASSERT_EQ(groups.size(), 3);
    const QString build = QString::fromStdString(buildId);
    struct Case {
        const char* name;
        // Holds a function, not a started task, so that each request is made inside the try block
        // of the loop and its exception is caught there.
        std::function<QCoro::Task<>()> call;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"a second localization of a locale",
         [&] { return client.createLocalization(build, QStringLiteral("en-US"), QStringLiteral("Again")); },
         409, "ENTITY_ERROR"},
        {"a group that has every build", [&] { return client.addToGroup(groups[1].id, build); }, 422,
         "ENTITY_UNPROCESSABLE"},
        {"a review without export compliance",
         [&]() -> QCoro::Task<> {
             // A coroutine lambda reads its captures from the lambda object, which must live until
             // the coroutine has ended; the cases array keeps it alive while runTask runs. The
             // wrapper also turns a task that yields a state into one that yields nothing, like
             // the other two.
             const QString state = co_await client.submitForReview(build);
             ADD_FAILURE() << state.toStdString();
         },
         422, "ENTITY_UNPROCESSABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            testing_support::runTask(c.call());
            // Reached only when no exception was thrown, which means the sandbox took a request it
            // should refuse.
            ADD_FAILURE() << "accepted";
        } catch (const net::HttpBadResponseError& e) {
            EXPECT_EQ(e.status(), c.status);
            // Compares just the start of the summary, so a more specific code that begins with
            // ENTITY_ERROR passes as well.
            EXPECT_TRUE(apiErrorSummary(e.body()).startsWith(QString::fromLatin1(c.code)))
                << apiErrorSummary(e.body()).toStdString();
        }
    }
    // A request refused with an error answer is not a violation, so the list must still be empty
    // after three refusals.
    EXPECT_EQ(harness_.violations(), QString());
}

} // namespace
