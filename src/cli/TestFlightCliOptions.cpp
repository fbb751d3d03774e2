#include "cli/TestFlightCliOptions.h"

#include "core/platform/RegularFile.h"

#include <QStringDecoder>

namespace {

// Apple has no published limit on What to Test; texts of more than this many characters (Unicode code
// points) are refused before anything is sent, which is far beyond what testers read.
constexpr qsizetype kWhatToTestLimit = 4000;
// The most a file of so many characters holds in UTF-8 (four bytes each at most); a file of more is
// refused whole instead of read in part.
constexpr qint64 kWhatToTestFileLimit = kWhatToTestLimit * 4;

qsizetype characterCount(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        count += text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate() ? 0 : 1;
    }
    return count;
}

// The What to Test text of the file the user named, or why it is refused.
QString readWhatToTest(const QString& path, QString* error) {
    // Followed where a link leads, as any file a user names; a FIFO or device is refused, not waited on.
    const platform::RegularFileRead read =
        platform::readRegularFile(path, {kWhatToTestFileLimit, true, false});
    switch (read.refusal) {
    case platform::FileRefusal::none:
        break;
    case platform::FileRefusal::tooLarge:
        *error = QStringLiteral("%1 has %2 bytes; a What to Test file holds at most %3")
                     .arg(path)
                     .arg(read.size)
                     .arg(kWhatToTestFileLimit);
        return {};
    case platform::FileRefusal::notRegularFile:
    case platform::FileRefusal::notUsers:
        *error = QStringLiteral("%1 is not a regular file").arg(path);
        return {};
    case platform::FileRefusal::missing:
    case platform::FileRefusal::failed:
        *error = QStringLiteral("cannot read %1 (%2)").arg(path, read.reason);
        return {};
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(read.bytes);
    if (utf8.hasError()) {
        *error = QStringLiteral("%1 is not UTF-8 text").arg(path);
        return {};
    }
    return text;
}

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
        QString text = readWhatToTest(parser.value(whatToTestFile_), &reading.error);
        if (!reading.error.isEmpty()) {
            return reading;
        }
        plan.whatToTest = std::move(text);
    }
    if (plan.whatToTest) {
        // Apple refuses What to Test with blanks around it.
        plan.whatToTest = plan.whatToTest->trimmed();
        if (plan.whatToTest->isEmpty()) {
            reading.error = QStringLiteral("What to Test is empty");
            return reading;
        }
        if (const qsizetype characters = characterCount(*plan.whatToTest); characters > kWhatToTestLimit) {
            reading.error = QStringLiteral("What to Test has %1 characters; at most %2 are taken")
                                .arg(characters)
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
