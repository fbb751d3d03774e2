#include "core/pipeline/IpaCheck.h"

#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/net/CancelHandle.h"
#include "core/pipeline/UploadRun.h"
#include "core/platform/Clock.h"
#include "core/validate/IpaValidator.h"

#include <QCoro/QCoroThread>
#include <QThread>

#include <atomic>
#include <exception>
#include <memory>

QCoro::Task<> checkIpaBeforeUpload(UploadRun& run) {
    if (!run.checkIpa) {
        run.report.stepLine(run.translate("validation_skipped"));
        co_return;
    }
    run.report.stepLine(run.translate("validation_checking"));
    const QString path = run.session.ipaPath.value_or(QString());
    const QDateTime now = run.clock.now();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto report = std::make_shared<validate::ValidationReport>();
    auto failure = std::make_shared<std::exception_ptr>();
    const QMetaObject::Connection onCancel =
        QObject::connect(&run.cancel, &net::CancelHandle::cancelled, [stop] { stop->store(true); });
    const Translations* catalogue = &run.catalogue;
    std::unique_ptr<QThread> worker(QThread::create([path, now, stop, report, failure, catalogue] {
        try {
            *report = validate::validateIpa(path, now, stop.get(), catalogue);
        } catch (...) {
            *failure = std::current_exception();
        }
    }));
    worker->start();
    // The awaited object lives in a named local: a temporary inside co_await is destroyed twice by GCC 12.
    auto watched = qCoro(worker.get());
    auto finished = watched.waitForFinished();
    co_await finished;
    QObject::disconnect(onCancel);
    if (*failure) {
        try {
            std::rethrow_exception(*failure);
        } catch (const validate::NotAnIpaError& e) {
            // The layout was refused when the IPA was chosen; what reaches here is an archive the
            // check's own budget refuses, and it goes nowhere either.
            throw UploadError(e.text());
        } catch (const FileSystemError&) {
            co_return;
        }
        // Cancelled: the controller sees the cancel handle and ends the run as cancelled.
    }
    run.report.ipaChecked(*report);
    for (const validate::Finding& finding : report->findings) {
        run.report.stepLine(validate::findingLine(finding, run.catalogue));
    }
    if (report->errors() > 0) {
        throw InvalidIpaError(run.translate("validation_failed").arg(report->errors()));
    }
    if (report->findings.empty()) {
        run.report.stepLine(run.translate("validation_passed"));
    }
}
