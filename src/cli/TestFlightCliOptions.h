/*
 * Turns the TestFlight part of a command line into a DistributionPlan. A caller registers the
 * options with addTo before parsing, may use anySet to refuse them as a group, and then calls
 * read, which checks the values and gives back a plan or an error text. No method changes the
 * option objects, so one const instance serves all the calls.
 */
#pragma once

#include "core/pipeline/DistributionPlan.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

// `upload`'s options of the distribution to TestFlight after processing (API-key sign-in): any of them
// asks for it, and for the wait for processing.
class TestFlightCliOptions {
public:
    void addTo(QCommandLineParser& parser) const;
    static QString usage();
    // Looks only at whether an option was given, not at its value: an empty --beta-group still
    // counts.
    bool anySet(const QCommandLineParser& parser) const;

    struct Reading {
        DistributionPlan plan;
        // When this is not empty, plan holds only what was read before the problem and must not be
        // used.
        QString error; // a usage problem
    };
    // Stops at the first problem. With --what-to-test-file it reads that file, so it belongs after
    // the cheaper checks of the command line.
    Reading read(const QCommandLineParser& parser) const;

private:
    QCommandLineOption betaGroup_{
        QStringLiteral("beta-group"),
        QStringLiteral("TestFlight: add the processed build to this beta group of the app (repeatable). An\n"
                       "external group also submits the build for beta app review."),
        QStringLiteral("NAME")};
    QCommandLineOption whatToTest_{QStringLiteral("what-to-test"),
                                   QStringLiteral("TestFlight: the build's What to Test text."),
                                   QStringLiteral("TEXT")};
    QCommandLineOption whatToTestFile_{QStringLiteral("what-to-test-file"),
                                       QStringLiteral("TestFlight: read What to Test from this UTF-8 file."),
                                       QStringLiteral("PATH")};
    QCommandLineOption locale_{QStringLiteral("locale"),
                               QStringLiteral("TestFlight: the locale of What to Test, e.g. en-US "
                                              "(default: the app's primary locale)."),
                               QStringLiteral("LOCALE")};
    QCommandLineOption submitForReview_{
        QStringLiteral("submit-for-review"),
        QStringLiteral("TestFlight: submit the build for beta app review even without an external group.")};
    QCommandLineOption encryption_{
        QStringLiteral("uses-non-exempt-encryption"),
        QStringLiteral("TestFlight: the export-compliance answer, set on the build when the IPA's\n"
                       "ITSAppUsesNonExemptEncryption does not give it."),
        QStringLiteral("yes|no")};
    QCommandLineOption notifyTesters_{QStringLiteral("notify-testers"),
                                      QStringLiteral("TestFlight: notify the testers once the build is in "
                                                     "their groups.")};
};
