/*
 * Turns the App Store options of an upload command line into a SubmitRequest, or into one usage
 * problem. read() works on a parser that addTo() has already given the options; it stops at the
 * first problem, so the request reaches the caller once all checks have passed. Its two helpers
 * translate the release type and the release date into the values the request carries, and
 * app-store submit calls the same helpers, so both commands accept the same words and dates.
 */
#include "cli/AppStoreCliOptions.h"

#include <QDateTime>

std::optional<QString> cli::releaseTypeNamed(const QString& value) {
    if (value == QLatin1String("manual")) {
        return QStringLiteral("MANUAL");
    }
    if (value == QLatin1String("after-approval")) {
        return QStringLiteral("AFTER_APPROVAL");
    }
    if (value == QLatin1String("scheduled")) {
        return QStringLiteral("SCHEDULED");
    }
    return std::nullopt;
}

std::optional<QString> cli::releaseDateOf(const QString& text, QString& problem) {
    // The zone test below has to look past the date's own hyphens. In 2027-01-15T09:00:00-08:00
    // they sit at positions 4 and 7 and the zone's hyphen at 19, so a search from 11 finds the
    // zone alone.
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // A time without a zone would be read in this machine's zone, which a CI runner does not share.
    const bool zoned = text.endsWith(QLatin1Char('Z')) || text.indexOf(QLatin1Char('+'), 10) > 0 ||
                       text.indexOf(QLatin1Char('-'), 11) > 0;
    if (!date.isValid() || !zoned) {
        problem = QStringLiteral("--release-date must be an ISO 8601 date and time with a time zone, such as "
                                 "2027-01-15T09:00:00+08:00");
        return std::nullopt;
    }
    // The hour is checked in UTC, not as typed: 09:00+08:00 becomes 01:00 and passes, while
    // 09:00+05:30 becomes 03:30 and is refused.
    const QDateTime utc = date.toUTC();
    if (utc.time().minute() != 0 || utc.time().second() != 0) {
        problem = QStringLiteral(
            "--release-date is kept to the hour by App Store Connect: give a time on the hour");
        return std::nullopt;
    }
    // The pattern writes no zone, so the Z is added by hand; it is true because the value was
    // converted to UTC first.
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

void cli::AppStoreCliOptions::addTo(QCommandLineParser& parser) const {
    parser.addOptions(
        {submit_, metadata_, releaseType_, releaseDate_, phased_, contentRights_, cancelOther_});
}

QString cli::AppStoreCliOptions::usage() {
    return QStringLiteral(
        "[--app-store-submit [--metadata DIR] [--release-type manual|after-approval|scheduled] "
        "[--release-date ISO-8601] [--phased-release] [--content-rights none|third-party] "
        "[--cancel-other-submission]]");
}

bool cli::AppStoreCliOptions::anySet(const QCommandLineParser& parser) const {
    for (const QCommandLineOption* option :
         {&submit_, &metadata_, &releaseType_, &releaseDate_, &phased_, &contentRights_, &cancelOther_}) {
        if (parser.isSet(*option)) {
            return true;
        }
    }
    return false;
}

cli::AppStoreCliOptions::Reading cli::AppStoreCliOptions::read(const QCommandLineParser& parser) const {
    Reading reading;
    if (!parser.isSet(submit_)) {
        // A stray option is refused rather than ignored. No request together with an empty error
        // therefore means that no submission was asked for.
        if (anySet(parser)) {
            reading.error = QStringLiteral("the App Store options (--metadata, --release-type, ...) go with "
                                           "--app-store-submit");
        }
        return reading;
    }
    SubmitRequest request;
    if (parser.isSet(releaseType_)) {
        request.releaseType = releaseTypeNamed(parser.value(releaseType_));
        if (!request.releaseType) {
            reading.error = QStringLiteral("--release-type must be manual, after-approval or scheduled");
            return reading;
        }
    }
    // An unset release type compares unequal to SCHEDULED, so with neither option both sides are
    // false and the check passes.
    if (parser.isSet(releaseDate_) != (request.releaseType == QLatin1String("SCHEDULED"))) {
        reading.error =
            QStringLiteral("--release-date goes with --release-type scheduled, and it with the date");
        return reading;
    }
    if (parser.isSet(releaseDate_)) {
        request.releaseDate = releaseDateOf(parser.value(releaseDate_), reading.error);
        if (!request.releaseDate) {
            return reading;
        }
    }
    if (parser.isSet(contentRights_)) {
        const QString value = parser.value(contentRights_);
        if (value != QLatin1String("none") && value != QLatin1String("third-party")) {
            reading.error = QStringLiteral("--content-rights must be none or third-party");
            return reading;
        }
        request.contentRights = value == QLatin1String("none")
                                    ? QStringLiteral("DOES_NOT_USE_THIRD_PARTY_CONTENT")
                                    : QStringLiteral("USES_THIRD_PARTY_CONTENT");
    }
    request.phasedRelease = parser.isSet(phased_);
    request.cancelOtherSubmission = parser.isSet(cancelOther_);
    // Empty without --metadata. The request leaves here without a bundle ID, version or build
    // number.
    reading.metadataPath = parser.value(metadata_);
    reading.request = std::move(request);
    return reading;
}
