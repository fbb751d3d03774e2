#include "cli/TestFlightCliOptions.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// Apple has no published limit on What to Test; texts of more than this are refused before anything is
// sent, which is far beyond what testers read.
constexpr qsizetype kWhatToTestLimit = 4000;

} // namespace

void TestFlightCliOptions::addTo(QCommandLineParser& parser) const {
    parser.addOptions(
        {betaGroup_, whatToTest_, whatToTestFile_, locale_, submitForReview_, encryption_, notifyTesters_});
}

QString TestFlightCliOptions::usage() {
    return QStringLiteral("[--beta-group NAME]... [--what-to-test TEXT | --what-to-test-file PATH] "
                          "[--locale LOCALE] [--submit-for-review] [--uses-non-exempt-encryption yes|no] "
                          "[--notify-testers]");
}

bool TestFlightCliOptions::anySet(const QCommandLineParser& parser) const {
    for (const QCommandLineOption* option : {&betaGroup_, &whatToTest_, &whatToTestFile_, &locale_,
                                             &submitForReview_, &encryption_, &notifyTesters_}) {
        if (parser.isSet(*option)) {
            return true;
        }
    }
    return false;
}

TestFlightCliOptions::Reading TestFlightCliOptions::read(const QCommandLineParser& parser) const {
    Reading reading;
    DistributionPlan& plan = reading.plan;
    for (const QString& name : parser.values(betaGroup_)) {
        if (name.trimmed().isEmpty()) {
            reading.error = QStringLiteral("--beta-group needs a group name");
            return reading;
        }
        if (!plan.betaGroups.contains(name)) {
            plan.betaGroups << name;
        }
    }
    if (parser.isSet(whatToTest_) && parser.isSet(whatToTestFile_)) {
        reading.error = QStringLiteral("give at most one of --what-to-test and --what-to-test-file");
        return reading;
    }
    if (parser.isSet(whatToTest_)) {
        plan.whatToTest = parser.value(whatToTest_);
    } else if (parser.isSet(whatToTestFile_)) {
        QFile file(parser.value(whatToTestFile_));
        if (!file.open(QIODevice::ReadOnly)) {
            reading.error = QStringLiteral("cannot read %1").arg(parser.value(whatToTestFile_));
            return reading;
        }
        const QByteArray bytes = file.read(kWhatToTestLimit * 4 + 1);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(bytes);
        if (utf8.hasError()) {
            reading.error = QStringLiteral("%1 is not UTF-8 text").arg(parser.value(whatToTestFile_));
            return reading;
        }
        plan.whatToTest = text;
    }
    if (plan.whatToTest) {
        // Apple refuses What to Test with blanks around it.
        plan.whatToTest = plan.whatToTest->trimmed();
        if (plan.whatToTest->isEmpty()) {
            reading.error = QStringLiteral("What to Test is empty");
            return reading;
        }
        if (plan.whatToTest->size() > kWhatToTestLimit) {
            reading.error = QStringLiteral("What to Test has %1 characters; at most %2 are taken")
                                .arg(plan.whatToTest->size())
                                .arg(kWhatToTestLimit);
            return reading;
        }
    }
    if (parser.isSet(locale_)) {
        plan.locale = parser.value(locale_).trimmed();
        if (plan.locale.isEmpty()) {
            reading.error = QStringLiteral("--locale needs a locale such as en-US");
            return reading;
        }
        if (!plan.whatToTest) {
            reading.error = QStringLiteral("--locale is the locale of What to Test: give --what-to-test too");
            return reading;
        }
    }
    plan.submitForReview = parser.isSet(submitForReview_);
    plan.notifyTesters = parser.isSet(notifyTesters_);
    if (parser.isSet(encryption_)) {
        const QString answer = parser.value(encryption_).toLower();
        if (answer != QLatin1String("yes") && answer != QLatin1String("no")) {
            reading.error = QStringLiteral("--uses-non-exempt-encryption must be yes or no");
            return reading;
        }
        plan.usesNonExemptEncryption = answer == QLatin1String("yes");
    }
    return reading;
}
