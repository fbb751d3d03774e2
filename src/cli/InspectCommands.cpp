// `inspect` and `info-plist`: what Brenlow reads out of an IPA, without any network.

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/Json.h"
#include "core/net/ServiceAddresses.h"
#include "core/plist/XmlPlistWriter.h"
#include "core/upload/AssetDescription.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// The language of the messages, as `validate` and `upload` take it.
QCommandLineOption languageOption() {
    return QCommandLineOption(QStringLiteral("language"),
                              QStringLiteral("The language of the messages: zh or en (default en)."),
                              QStringLiteral("zh|en"), QStringLiteral("en"));
}

// The catalogue of the chosen language; nothing (after the usage message) for another value.
std::unique_ptr<Translations> catalogueFor(const QCommandLineParser& parser, const QString& usage) {
    // The parser accepts any text as the value, so the two languages are checked here. Without the
    // option the default "en" comes back, which passes.
    const QString lang = parser.value(QStringLiteral("language"));
    if (lang != QLatin1String("zh") && lang != QLatin1String("en")) {
        cli::printErr(QStringLiteral("brenlow-cli: --language must be zh or en\nUsage: %1\n").arg(usage));
        return nullptr;
    }
    return std::make_unique<Translations>(ServiceAddresses::defaults().supportMailbox,
                                          lang == QLatin1String("zh")
                                              ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                              : Locale{QStringLiteral("en"), QStringLiteral("US")},
                                          nullptr);
}

} // namespace

// Reads the IPA's facts and prints them as three lines or one JSON object. Help and usage errors
// end the command before the language is looked at, so `inspect --help --language fr` prints the
// help and returns 0.
int cli::runInspect(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Print the bundle identifier, version and build of an IPA."));
    parser.addPositionalArgument(QStringLiteral("IPA"), QStringLiteral("The .ipa file to read."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object instead of lines."));
    parser.addOptions({json, languageOption()});
    const QString usage = QStringLiteral("brenlow-cli inspect IPA [--json] [--language zh|en]");
    if (auto stop = parseCommand(parser, arguments, usage, 1)) {
        return *stop;
    }
    const auto catalogue = catalogueFor(parser, usage);
    // catalogueFor has already printed the usage error, so only the exit code is left to give.
    if (!catalogue) {
        return kUsage;
    }
    try {
        // first() has an element to return because parseCommand was told to accept exactly one
        // positional argument.
        const IpaFacts facts = readIpaFacts(parser.positionalArguments().first(), catalogue.get());
        if (parser.isSet(json)) {
            Json out = Json::object();
            // bundleVersion carries the build as text whatever its form. buildNumber is added
            // beside it only when integerBuildNumber gives a value, so a reader of the JSON must
            // allow for the missing key.
            out["bundleId"] = toStd(facts.bundleId);
            out["versionName"] = toStd(facts.versionName);
            out["bundleVersion"] = toStd(facts.buildVersion);
            // Scripts written when every build number was an integer keep reading one where it is.
            if (const auto number = integerBuildNumber(facts.buildVersion)) {
                out["buildNumber"] = *number;
            }
            printOut(fromStd(out.dump()) + QLatin1Char('\n'));
        } else {
            printOut(QStringLiteral("Bundle ID: %1\nVersion: %2\nBuild: %3\n")
                         .arg(facts.bundleId, facts.versionName, facts.buildVersion));
        }
        return kSuccess;
    } catch (const std::exception& e) {
        // The exception's text goes to standard error in both modes. With --json a failed run
        // therefore leaves standard output empty, and a script has to look at the exit code first.
        printErr(errorText(e) + QLatin1Char('\n'));
        return kFailure;
    }
}

// Follows the same steps as runInspect, but hands the whole dictionary to the XML writer. It has
// no --json option, so the parser refuses that one as unknown.
int cli::runInfoPlist(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Print the whole Info.plist of an IPA as an XML property list."));
    parser.addPositionalArgument(QStringLiteral("IPA"), QStringLiteral("The .ipa file to read."));
    parser.addOption(languageOption());
    const QString usage = QStringLiteral("brenlow-cli info-plist IPA [--language zh|en]");
    if (auto stop = parseCommand(parser, arguments, usage, 1)) {
        return *stop;
    }
    const auto catalogue = catalogueFor(parser, usage);
    if (!catalogue) {
        return kUsage;
    }
    try {
        const PlistDict dict = readInfoPlistDictionary(parser.positionalArguments().first(), catalogue.get());
        printOut(toXmlPlist(PlistValue(dict)));
        return kSuccess;
    } catch (const std::exception& e) {
        printErr(errorText(e) + QLatin1Char('\n'));
        return kFailure;
    }
}

// Builds the description from the IPA's contents together with its file name and size, so renaming
// the file changes the output. The XML goes to standard output, or to the file named by -o.
int cli::runAssetDescription(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Print the asset description (AppStoreInfo.plist) that an upload of the IPA would send."));
    parser.addPositionalArgument(QStringLiteral("IPA"), QStringLiteral("The .ipa file to read."));
    const QCommandLineOption output(
        QStringList{QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the description to FILE instead of standard output."), QStringLiteral("FILE"));
    parser.addOptions({output, languageOption()});
    const QString usage = QStringLiteral("brenlow-cli asset-description IPA [-o FILE] [--language zh|en]");
    if (auto stop = parseCommand(parser, arguments, usage, 1)) {
        return *stop;
    }
    const auto catalogue = catalogueFor(parser, usage);
    if (!catalogue) {
        return kUsage;
    }
    try {
        const QFileInfo ipa(parser.positionalArguments().first());
        // The description carries what an upload would send: the IPA the upload would take.
        const IpaInfo read = readIpaInfo(ipa.filePath(), catalogue.get());
        // The returned facts are not used. The call stands here for what it may throw: an IPA it
        // refuses ends in the catch below, before any description is printed or an output file is
        // opened.
        ipaFactsOf(read, catalogue.get());
        // Kept as UTF-8 bytes, so that the count returned by write() can be compared with the
        // size; a count of characters would differ as soon as the text held anything beyond ASCII.
        const QByteArray text =
            toXmlPlist(PlistValue(assetDescription(read.info, ipa.fileName(), ipa.size()))).toUtf8();
        if (!parser.isSet(output)) {
            printOut(QString::fromUtf8(text));
            return kSuccess;
        }
        QFile file(parser.value(output));
        // The write is tried only when the file could be opened, and a short write counts as a
        // failure like a refused one. Truncate empties an existing file first, so no tail of
        // longer earlier contents stays behind.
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
