#pragma once

#include "core/release/AppStoreRelease.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

namespace cli {

// MANUAL, AFTER_APPROVAL or SCHEDULED for manual, after-approval or scheduled; none for anything else.
std::optional<QString> releaseTypeNamed(const QString& value);
// An ISO 8601 date and time with a time zone, on the hour, as App Store Connect keeps it: its UTC
// form ("2027-01-15T01:00:00Z"), or the usage problem in `problem`.
std::optional<QString> releaseDateOf(const QString& text, QString& problem);

// `upload`'s options that go on from the processed build to App Store review (API-key sign-in).
class AppStoreCliOptions {
public:
    void addTo(QCommandLineParser& parser) const;
    static QString usage();
    bool anySet(const QCommandLineParser& parser) const;

    struct Reading {
        std::optional<SubmitRequest> request; // none without --app-store-submit
        QString metadataPath;
        QString error; // a usage problem
    };
    Reading read(const QCommandLineParser& parser) const;

private:
    QCommandLineOption submit_{
        QStringLiteral("app-store-submit"),
        QStringLiteral("After processing (and TestFlight), submit the version for App Store review as\n"
                       "'brenlow-cli app-store submit' does; exit 7 when it is not ready. Implies --wait.")};
    QCommandLineOption metadata_{
        QStringLiteral("metadata"),
        QStringLiteral("App Store: the metadata folder (or JSON file) of the version."),
        QStringLiteral("DIR")};
    QCommandLineOption releaseType_{QStringLiteral("release-type"),
                                    QStringLiteral("App Store: manual, after-approval or scheduled."),
                                    QStringLiteral("TYPE")};
    QCommandLineOption releaseDate_{QStringLiteral("release-date"),
                                    QStringLiteral("App Store: the scheduled release, ISO 8601 on the hour."),
                                    QStringLiteral("ISO-8601")};
    QCommandLineOption phased_{QStringLiteral("phased-release"),
                               QStringLiteral("App Store: release in phases over seven days.")};
    QCommandLineOption contentRights_{
        QStringLiteral("content-rights"),
        QStringLiteral(
            "App Store: answers the content rights question where unanswered: none or third-party."),
        QStringLiteral("none|third-party")};
    QCommandLineOption cancelOther_{
        QStringLiteral("cancel-other-submission"),
        QStringLiteral("App Store: cancel an open review submission that stands in the way.")};
};

} // namespace cli
