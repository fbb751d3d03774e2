// `inspect` and `info-plist`: what Brenlow reads out of an IPA, without any network.

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "ipa/InfoPlistReader.h"
#include "net/Json.h"
#include "plist/XmlPlistWriter.h"

int cli::runInspect(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Print the bundle identifier, version and build of an IPA."));
    parser.addPositionalArgument(QStringLiteral("IPA"), QStringLiteral("The .ipa file to read."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object instead of lines."));
    parser.addOption(json);
    if (auto stop = parseCommand(parser, arguments, QStringLiteral("brenlow-cli inspect IPA [--json]"), 1)) {
        return *stop;
    }
    try {
        const IpaFacts facts = readIpaFactsFromFile(parser.positionalArguments().first());
        if (parser.isSet(json)) {
            Json out = Json::object();
            out["bundleId"] = toStd(facts.bundleId);
            out["versionName"] = toStd(facts.versionName);
            out["buildNumber"] = facts.buildNumber;
            printOut(fromStd(out.dump()) + QLatin1Char('\n'));
        } else {
            printOut(QStringLiteral("Bundle ID: %1\nVersion: %2\nBuild: %3\n")
                         .arg(facts.bundleId, facts.versionName)
                         .arg(facts.buildNumber));
        }
        return kSuccess;
    } catch (const std::exception& e) {
        printErr(errorText(e) + QLatin1Char('\n'));
        return kFailure;
    }
}

int cli::runInfoPlist(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Print the whole Info.plist of an IPA as an XML property list."));
    parser.addPositionalArgument(QStringLiteral("IPA"), QStringLiteral("The .ipa file to read."));
    if (auto stop = parseCommand(parser, arguments, QStringLiteral("brenlow-cli info-plist IPA"), 1)) {
        return *stop;
    }
    try {
        const PlistDict dict = readInfoPlistDictionary(parser.positionalArguments().first(),
                                                       QStringLiteral("IPA 中未找到 Info.plist"));
        printOut(toXmlPlist(PlistValue(dict)));
        return kSuccess;
    } catch (const std::exception& e) {
        printErr(errorText(e) + QLatin1Char('\n'));
        return kFailure;
    }
}
