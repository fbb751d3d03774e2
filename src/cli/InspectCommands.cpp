// `inspect` and `info-plist`: what Brenlow reads out of an IPA, without any network.

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/Json.h"
#include "core/plist/XmlPlistWriter.h"
#include "core/upload/AssetDescription.h"

#include <QFile>
#include <QFileInfo>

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
        const IpaFacts facts = readIpaFacts(parser.positionalArguments().first());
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

int cli::runAssetDescription(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Print the asset description (AppStoreInfo.plist) that an upload of the IPA would send."));
    parser.addPositionalArgument(QStringLiteral("IPA"), QStringLiteral("The .ipa file to read."));
    const QCommandLineOption output(
        QStringList{QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the description to FILE instead of standard output."), QStringLiteral("FILE"));
    parser.addOption(output);
    if (auto stop = parseCommand(parser, arguments,
                                 QStringLiteral("brenlow-cli asset-description IPA [-o FILE]"), 1)) {
        return *stop;
    }
    try {
        const QFileInfo ipa(parser.positionalArguments().first());
        const PlistDict info =
            readInfoPlistDictionary(ipa.filePath(), QStringLiteral("IPA 中未找到 Info.plist"));
        for (const char* key : {"CFBundleVersion", "CFBundleShortVersionString", "CFBundleIdentifier"}) {
            const PlistValue* value = info.find(QString::fromLatin1(key));
            if (!value || value->toString().isEmpty()) {
                throw GeneralError(QStringLiteral("Info.plist 缺少必要字段"));
            }
        }
        const QByteArray text =
            toXmlPlist(PlistValue(assetDescription(info, ipa.fileName(), ipa.size()))).toUtf8();
        if (!parser.isSet(output)) {
            printOut(QString::fromUtf8(text));
            return kSuccess;
        }
        QFile file(parser.value(output));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
            throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)")
                                      .arg(file.fileName(), file.errorString()));
        }
        return kSuccess;
    } catch (const std::exception& e) {
        printErr(errorText(e) + QLatin1Char('\n'));
        return kFailure;
    }
}
