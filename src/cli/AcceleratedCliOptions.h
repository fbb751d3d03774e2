/*
 * Declares the command-line side of the accelerated transfer. The same option objects serve to
 * register the options and to look them up afterwards, so one instance should be used for both
 * steps.
 */
#pragma once

#include "core/upload/AcceleratedTransfer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

// `upload`'s options of the accelerated transfer: any of them turns it on.
class AcceleratedCliOptions {
public:
    void addTo(QCommandLineParser& parser) const;
    static QString usage();

    // Both members empty means that none of the options was given. At most one of them is filled,
    // so check error before taking empty options for the sequential transfer.
    struct Reading {
        std::optional<AcceleratedOptions> options; // none: the sequential transfer
        QString error;                             // a usage problem
    };
    Reading read(const QCommandLineParser& parser) const;

private:
    // The limits in these help texts are written out, while read takes them from
    // AcceleratedOptions, so a changed limit must be changed here too.
    QCommandLineOption parallel_{QStringLiteral("parallel"),
                                 QStringLiteral("Accelerated transfer: send N parts at once, 1 to 16, or "
                                                "auto: chosen by measuring the rate, 4 to 16 (the default "
                                                "once any of these three options is given)."),
                                 QStringLiteral("N")};
    QCommandLineOption retries_{
        QStringLiteral("retries"),
        QStringLiteral("Accelerated transfer: retry a failed part up to N times, 0 to "
                       "10 (default 3)."),
        QStringLiteral("N")};
    QCommandLineOption resume_{
        QStringLiteral("resume"),
        QStringLiteral("Accelerated transfer: keep a journal, and after an interrupted "
                       "run of the same IPA send only the parts still missing.")};
};
