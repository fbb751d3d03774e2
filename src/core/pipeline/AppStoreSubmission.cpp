/*
 * Submits the run's uploaded build for App Store review: it fills a SubmitRequest from the plan
 * and the session, finds the build's id and awaits AppStoreRelease::submit, whose events become
 * step-log lines. Ordinary failures end up in run.distributed.appStore instead of being thrown.
 */
#include "core/pipeline/AppStoreSubmission.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/CancelHandle.h"
#include "core/pipeline/Pause.h"
#include "core/pipeline/UploadBackend.h"
#include "core/pipeline/UploadRun.h"
#include "core/release/AppStoreRelease.h"

#include <QObject>

namespace {

// How often the build upload is read for its build: the build can lag behind the upload's COMPLETE.
constexpr int kReadsForTheBuild = 10;

} // namespace

QCoro::Task<> submitToAppStore(UploadRun& run) {
    if (!run.distribution.appStore) {
        co_return;
    }
    DistributionResult& distributed = run.distributed;
    if (distributed.failed()) {
        run.report.stepLine(run.translate("release_after_testflight_failed"));
        co_return;
    }
    ReleaseResult outcome;
    // Set in advance, because the catch below fills in only the kind and the message.
    outcome.outcome = QStringLiteral("failed");
    try {
        std::optional<TestFlightAccess> access = run.backend.testFlight();
        if (!access) {
            throw UploadError(run.translate("testflight_needs_api_key"));
        }
        // A copy, so the plan stays unchanged while the session's values replace its bundle id,
        // version and build number.
        SubmitRequest request = *run.distribution.appStore;
        request.bundleId = run.session.bundleId.value_or(QString());
        request.version = run.session.versionName.value_or(QString());
        request.buildNumber = buildNumberText(run.session);
        if (!distributed.buildId.isEmpty()) {
            request.buildId = distributed.buildId;
        } else if (access->buildUploadId) {
            // The build this upload made, once processing has named it.
            for (int read = 1; read <= kReadsForTheBuild; ++read) {
                const std::optional<TestFlightBuild> build =
                    co_await access->client.buildOfUpload(*access->buildUploadId);
                // Any state other than PROCESSING ends the wait, not just a successful one.
                if (build && build->processingState != QLatin1String("PROCESSING")) {
                    request.buildId = build->id;
                    break;
                }
                QObject context;
                const Pause pause{run.clock, &context, run.cancel,
                                  static_cast<int>(run.waitInterval.count())};
                co_await pause;
                // Turns a cancellation during the pause into the exception that the first handler
                // lets through.
                if (run.cancel.isCancelled()) {
                    throw net::CancelledError(run.cancel.reason());
                }
            }
        }
        run.report.stepLine(run.translate("release_after_upload").arg(request.version));
        ReleaseEvents events;
        // The callbacks hold `run` by reference, so it must outlive this coroutine.
        events.line = [&run](const QString& text) { run.report.stepLine(text); };
        events.write = [&run](const PlannedWrite& write, bool) {
            run.report.stepLine(
                run.translate("release_write_done").arg(describeWrite(write, run.translate("release_none"))));
        };
        events.finding = [&run](const ReleaseFinding& finding) {
            run.report.stepLine(QStringLiteral("✗ [%1] %2").arg(finding.code, finding.message));
        };
        AppStoreRelease release(access->client.api(), run.catalogue, std::move(events));
        outcome = co_await release.submit(std::move(request), ReleaseMode::submit);
        if (outcome.kind == ReleaseResult::Kind::notReady) {
            run.report.stepLine(outcome.message);
        }
    } catch (const net::CancelledError&) {
        // Handled ahead of std::exception, so a cancelled run leaves here without recording a
        // failed release.
        throw;
    } catch (const std::exception& e) {
        outcome.kind = ReleaseResult::Kind::failed;
        outcome.message = errorText(e);
        run.report.stepLine(outcome.message);
    }
    distributed.appStore = std::move(outcome);
}
