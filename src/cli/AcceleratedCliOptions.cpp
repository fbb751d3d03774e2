/*
 * Turns the command line into the settings of an accelerated transfer. The options are first
 * registered on the parser with addTo, and after parsing read checks them. It stops at the first
 * bad value and hands back either settings, an error or neither.
 */
#include "cli/AcceleratedCliOptions.h"

void AcceleratedCliOptions::addTo(QCommandLineParser& parser) const {
    parser.addOptions({parallel_, retries_, resume_});
}

QString AcceleratedCliOptions::usage() {
    return QStringLiteral("[--parallel N] [--retries N] [--resume]");
}

AcceleratedCliOptions::Reading AcceleratedCliOptions::read(const QCommandLineParser& parser) const {
    Reading reading;
    if (!parser.isSet(parallel_) && !parser.isSet(retries_) && !parser.isSet(resume_)) {
        return reading;
    }
    AcceleratedOptions options;
    options.resume = parser.isSet(resume_);
    // Leaves the default in place when the option is absent, and accepts only whole numbers within
    // both limits: for --retries, 0 passes but -1 and "x" do not.
    const auto number = [&parser](const QCommandLineOption& option, int low, int high, int& into) {
        if (!parser.isSet(option)) {
            return true;
        }
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < low || value > high) {
            return false;
        }
        into = value;
        return true;
    };
    // "auto" skips the number check and leaves options.parallel at its default.
    const bool automatic = parser.value(parallel_) == QLatin1String("auto");
    if (!automatic && !number(parallel_, 1, AcceleratedOptions::kMaxParallel, options.parallel)) {
        reading.error = QStringLiteral("--parallel must be a number from 1 to %1, or auto")
                            .arg(AcceleratedOptions::kMaxParallel);
        return reading;
    }
    if (!number(retries_, 0, AcceleratedOptions::kMaxRetries, options.retries)) {
        reading.error =
            QStringLiteral("--retries must be a number from 0 to %1").arg(AcceleratedOptions::kMaxRetries);
        return reading;
    }
    reading.options = options;
    return reading;
}
