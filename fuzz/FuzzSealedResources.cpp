// libFuzzer entry for the sealed resources of a signature: a CodeResources property list (XML or
// binary) whose rules2 patterns are compiled by the bounded matcher and matched against the names its
// files2 lists. Any input must end in a result or a PropertyListReadStreamException / TypeMismatchError;
// a match must stay within its step budget whatever the pattern.
#include "core/plist/BinaryPlistReader.h"
#include "core/plist/XmlPlistReader.h"
#include "core/validate/RulePattern.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    PlistValue root;
    try {
        root = readAnyPlist(bytes);
    } catch (const Error&) {
        return 0;
    }
    if (!root.isDictionary()) {
        return 0;
    }
    const PlistDict& resources = root.toDict();
    std::vector<validate::RulePattern> rules;
    for (const char* key : {"rules2", "rules"}) {
        const PlistValue* found = resources.find(QString::fromLatin1(key));
        if (found && found->isDictionary()) {
            for (const auto& [pattern, rule] : found->toDict()) {
                if (auto compiled = validate::RulePattern::compile(pattern)) {
                    rules.push_back(std::move(*compiled));
                }
            }
        }
    }
    QStringList names{QStringLiteral("Info.plist"), QStringLiteral("fr.lproj/.DS_Store")};
    for (const char* key : {"files2", "files"}) {
        const PlistValue* found = resources.find(QString::fromLatin1(key));
        if (found && found->isDictionary()) {
            for (const auto& [name, seal] : found->toDict()) {
                names.append(name);
            }
        }
    }
    std::int64_t budget = 2'000'000;
    for (const validate::RulePattern& rule : rules) {
        for (const QString& name : names) {
            const std::int64_t before = budget;
            rule.matches(name, budget);
            // One match costs at most the name's length + 1 times the program's size (a few per character).
            if (before > 0 &&
                before - budget > (name.size() + 1) * 4 * (validate::RulePattern::kMaxPatternLength + 2)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
