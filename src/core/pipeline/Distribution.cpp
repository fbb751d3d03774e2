/*
 * Checks a run's TestFlight plan before the upload and carries it out on the processed build
 * afterwards. Both halves return at once when the plan wants nothing, and take the client and app
 * id from the run's back end. The check throws on a plan it cannot carry out. The second half
 * first waits for the build, whose id the later steps need, and keeps the current step's catalogue
 * key in a local, so that one general handler can record in `run.distributed` what failed; a
 * cancellation is passed on.
 */
#include "core/pipeline/Distribution.h"

#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/HttpClient.h"
#include "core/pipeline/Pause.h"
#include "core/pipeline/UploadBackend.h"
#include "core/pipeline/UploadRun.h"
#include "core/plist/PlistValue.h"
#include "core/publicapi/PublicApiClient.h"

#include <algorithm>

namespace {

// How often the build upload is read for its build before the distribution gives up: the build can
// lag behind the upload's COMPLETE.
constexpr int kBuildReads = 10;

std::optional<bool> ipaExportCompliance(const UploadRun& run) {
    return exportComplianceOf(run.session.ipaPath.value_or(QString()), &run.catalogue);
}

QString yesNo(const UploadRun& run, bool value) {
    return run.translate(value ? "testflight_yes" : "testflight_no");
}

TestFlightAccess requireTestFlight(UploadRun& run) {
    std::optional<TestFlightAccess> access = run.backend.testFlight();
    if (!access) {
        throw UploadError(run.translate("testflight_needs_api_key"));
    }
    return std::move(*access);
}

// The match is exact, case included, and the first of two groups with one name wins. The pointer
// leads into `groups`, so the caller's list must outlive it and stay unchanged.
const BetaGroupRecord* groupNamed(const QList<BetaGroupRecord>& groups, const QString& name) {
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&name](const BetaGroupRecord& group) { return group.name == name; });
    return found == groups.end() ? nullptr : &*found;
}

QString groupKind(const UploadRun& run, const BetaGroupRecord& group) {
    return run.translate(!group.internal   ? "testflight_group_external"
                         : group.allBuilds ? "testflight_group_internal_all"
                                           : "testflight_group_internal");
}

// Why a step failed: Apple's refusal in its own words, or the error's text.
QString reasonOf(const std::exception& e) {
    if (const auto* refused = dynamic_cast<const net::HttpBadResponseError*>(&e)) {
        return QStringLiteral("HTTP %1 %2").arg(refused->status()).arg(apiErrorSummary(refused->body()));
    }
    return errorText(e);
}

// Whether Apple refused because of an error code that starts with `code`.
bool refusedWith(const std::exception& e, int status, const char* code) {
    // Comparing a prefix lets a longer code match too: with "STATE_ERROR", a summary starting
    // "STATE_ERROR.X" passes, but not under another status.
    const auto* refused = dynamic_cast<const net::HttpBadResponseError*>(&e);
    return refused && refused->status() == status &&
           apiErrorSummary(refused->body()).startsWith(QString::fromLatin1(code));
}

} // namespace

// The outcome is true, false or no answer. A value of another kind, such as the string "NO",
// counts as no answer, so the plan has to supply one.
std::optional<bool> exportComplianceOf(const QString& ipaPath, const Translations* catalogue) {
    const PlistDict info = readInfoPlistDictionary(ipaPath, catalogue);
    const PlistValue* answer = info.find(QStringLiteral("ITSAppUsesNonExemptEncryption"));
    if (!answer || answer->kind() != PlistValue::Kind::Boolean) {
        return std::nullopt;
    }
    return answer->toBool();
}

QCoro::Task<> checkDistributionBeforeUpload(UploadRun& run) {
    const DistributionPlan& plan = run.distribution;
    // `wanted()` leaves `appStore` out, so a plan with nothing but an App Store request passes
    // here without needing TestFlight access.
    if (!plan.wanted()) {
        co_return;
    }
    TestFlightAccess access = requireTestFlight(run);
    run.report.stepLine(run.translate("testflight_checking"));
    // The IPA's answer wins over the plan's. Both tests ask whether an answer exists, not what it
    // is, so an explicit false is enough to pass.
    if (const std::optional<bool> answer = ipaExportCompliance(run)) {
        run.report.stepLine(run.translate("testflight_compliance_in_ipa").arg(yesNo(run, *answer)));
    } else if (plan.usesNonExemptEncryption) {
        run.report.stepLine(run.translate("testflight_compliance_from_option")
                                .arg(yesNo(run, *plan.usesNonExemptEncryption)));
    } else {
        throw UploadError(run.translate("testflight_compliance_missing"));
    }
    if (!plan.betaGroups.isEmpty()) {
        const QList<BetaGroupRecord> groups = co_await access.client.betaGroups(access.appId);
        // Unknown names are gathered first so that one error lists them all beside the groups that
        // exist: a plan of "QA" and "Betta" against "QA" and "Beta" reports Betta, then both real
        // names with their kinds.
        QStringList unknown;
        for (const QString& name : plan.betaGroups) {
            if (!groupNamed(groups, name)) {
                unknown << name;
            }
        }
        if (!unknown.isEmpty()) {
            QStringList known;
            for (const BetaGroupRecord& group : groups) {
                known << QStringLiteral("\"%1\" (%2)").arg(group.name, groupKind(run, group));
            }
            // Both texts go into one `arg` call, which replaces the markers in a single pass;
            // chained calls would misread a group name that contains "%2".
            throw UploadError(run.translate("testflight_group_unknown")
                                  .arg(unknown.join(QStringLiteral(", ")),
                                       known.isEmpty() ? run.translate("testflight_no_groups")
                                                       : known.join(QStringLiteral(", "))));
        }
    }
    run.report.stepLine(run.translate("testflight_check_passed"));
}

QCoro::Task<> distributeBuild(UploadRun& run) {
    const DistributionPlan& plan = run.distribution;
    if (!plan.wanted()) {
        co_return;
    }
    DistributionResult& result = run.distributed;
    result = DistributionResult{};
    result.attempted = true;
    const char* step = "testflight_step_build";
    try {
        TestFlightAccess access = requireTestFlight(run);
        TestFlightClient& client = access.client;
        if (!access.buildUploadId) {
            throw UploadError(run.translate("testflight_no_build"));
        }
        std::optional<TestFlightBuild> build;
        // A missing build and one still PROCESSING are both read again. Ten reads have nine pauses
        // between them, as the tenth gives up before pausing; with a 30-second interval that is
        // 270 seconds plus the requests.
        for (int read = 1;; ++read) {
            build = co_await client.buildOfUpload(*access.buildUploadId);
            if (build && build->processingState != QLatin1String("PROCESSING")) {
                break;
            }
            if (read >= kBuildReads) {
                throw UploadError(run.translate("testflight_no_build"));
            }
            QObject context;
            const Pause pause{run.clock, &context, run.cancel, static_cast<int>(run.waitInterval.count())};
            co_await pause;
            // The pause ends the same way on time and on cancellation, so the handle is asked
            // here; without this a cancelled run would send another request.
            if (run.cancel.isCancelled()) {
                throw net::CancelledError(run.cancel.reason());
            }
        }
        if (build->processingState != QLatin1String("VALID")) {
            throw UploadError(run.translate("testflight_build_not_valid").arg(build->processingState));
        }
        result.buildId = build->id;
        run.report.stepLine(run.translate("testflight_build_found").arg(build->id));

        step = "testflight_step_compliance";
        // A build whose IPA answers is left alone. The fallback to false covers a plan without an
        // answer, which the check before the upload turns away when the IPA gives none either.
        if (!ipaExportCompliance(run)) {
            const bool uses = plan.usesNonExemptEncryption.value_or(false);
            co_await client.setUsesNonExemptEncryption(build->id, uses);
            run.report.stepLine(run.translate("testflight_compliance_set").arg(yesNo(run, uses)));
        }

        if (plan.whatToTest) {
            step = "testflight_step_what_to_test";
            // The first non-empty choice is taken: with no locale in the plan and "de-DE" as the
            // app's primary one, the text goes to de-DE; en-US serves when both are empty.
            const QString locale = !plan.locale.isEmpty()            ? plan.locale
                                   : !access.primaryLocale.isEmpty() ? access.primaryLocale
                                                                     : QStringLiteral("en-US");
            const QList<BetaLocalizationRecord> existing = co_await client.localizations(build->id);
            const auto same =
                std::find_if(existing.begin(), existing.end(),
                             [&locale](const BetaLocalizationRecord& l) { return l.locale == locale; });
            // Apple refuses a second localization of a locale: the one there is updated.
            if (same != existing.end()) {
                co_await client.updateLocalization(same->id, *plan.whatToTest);
                run.report.stepLine(run.translate("testflight_what_to_test_updated").arg(locale));
            } else {
                co_await client.createLocalization(build->id, locale, *plan.whatToTest);
                run.report.stepLine(run.translate("testflight_what_to_test_created").arg(locale));
            }
        }

        bool external = false;
        if (!plan.betaGroups.isEmpty()) {
            step = "testflight_step_groups";
            // Read again rather than taken from the check, since the groups can change while the
            // build is processed. A name that has vanished ends this step, but groups added before
            // it stay in `result.betaGroups`.
            const QList<BetaGroupRecord> groups = co_await client.betaGroups(access.appId);
            const QStringList had = co_await client.groupIdsOf(build->id);
            for (const QString& name : plan.betaGroups) {
                const BetaGroupRecord* group = groupNamed(groups, name);
                if (!group) {
                    throw UploadError(run.translate("testflight_group_gone").arg(name));
                }
                // Set ahead of the two `continue` branches, so an external group that already had
                // the build still leads to the review submission.
                external = external || !group->internal;
                // Such a group takes the build by itself, so it is neither added to nor listed in
                // the result.
                if (group->internal && group->allBuilds) {
                    run.report.stepLine(run.translate("testflight_group_every_build").arg(name));
                    continue;
                }
                if (had.contains(group->id)) {
                    result.betaGroups << name;
                    run.report.stepLine(run.translate("testflight_group_had").arg(name));
                    continue;
                }
                co_await client.addToGroup(group->id, build->id);
                result.betaGroups << name;
                run.report.stepLine(
                    run.translate("testflight_group_added").arg(name, groupKind(run, *group)));
            }
        }

        if (external || plan.submitForReview) {
            step = "testflight_step_review";
            result.betaReviewState = co_await client.submitForReview(build->id);
            run.report.stepLine(run.translate("testflight_review_submitted").arg(result.betaReviewState));
        }

        if (plan.notifyTesters) {
            step = "testflight_step_notify";
            bool automatic = false;
            try {
                co_await client.notifyTesters(build->id);
            } catch (const net::HttpBadResponseError& e) {
                // With auto-notify on, App Store Connect tells the testers itself.
                if (!refusedWith(e, 409, "STATE_ERROR")) {
                    throw;
                }
                automatic = true;
            }
            run.report.stepLine(
                run.translate(automatic ? "testflight_notified_automatically" : "testflight_notified"));
        }
        run.report.stepLine(run.translate("testflight_distributed"));
    } catch (const net::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        // `step` still names the step under way when the exception came. Nothing done earlier is
        // undone, and the non-empty `failure` is what `failed()` goes by.
        result.failedStep = run.translate(step);
        result.failure = run.translate("testflight_step_failed").arg(result.failedStep, reasonOf(e));
        run.report.stepLine(result.failure);
    }
}
