/*
 * Turns a planned write into one readable line and its changes into JSON, and decides when two
 * attribute values count as the same. The readable line passes both sides of a change through a
 * helper that picks the placeholder, the mask or a shortened quotation. The JSON keeps values at
 * full length and replaces secrets with the same mask.
 */
#include "core/release/WritePlan.h"

#include "core/net/Json.h"

namespace {

constexpr qsizetype kShownCharacters = 60;

const char kMasked[] = "***";

QString shown(const Json& value, bool secret, const QString& nothing) {
    // Emptiness is tested before secrecy, so a password that is not set reads as `nothing` instead
    // of looking like a hidden value.
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) {
        return nothing;
    }
    if (secret) {
        return QString::fromLatin1(kMasked);
    }
    if (!value.is_string()) {
        return QString::fromUtf8(compactJson(value));
    }
    QString text = fromStd(value.get<std::string>());
    text.replace(QLatin1Char('\n'), QStringLiteral("⏎"));
    // The length is taken after the line breaks are replaced: 60 units stay whole, 61 become the
    // first 60 and an ellipsis.
    if (text.size() > kShownCharacters) {
        text = text.left(kShownCharacters) + QStringLiteral("…");
    }
    return QStringLiteral("“") + text + QStringLiteral("”");
}

} // namespace

bool sameValue(const Json& from, const Json& to) {
    const auto empty = [](const Json& v) {
        return v.is_null() || (v.is_string() && v.get<std::string>().empty());
    };
    // Json compares null and "" as different, so without this branch clearing an already absent
    // value would count as a change.
    if (empty(from) || empty(to)) {
        return empty(from) && empty(to);
    }
    return from == to;
}

QString describeWrite(const PlannedWrite& write, const QString& nothing) {
    QString text = QString::fromLatin1(write.method) + QLatin1Char(' ') + write.resource;
    QStringList changes;
    for (const AttributeChange& change : write.changes) {
        changes << change.name + QLatin1Char(' ') + shown(change.from, change.secret, nothing) +
                       QStringLiteral(" → ") + shown(change.to, change.secret, nothing);
    }
    if (!changes.isEmpty()) {
        text += QStringLiteral(": ") + changes.join(QStringLiteral(", "));
    }
    return text;
}

Json changesJson(const PlannedWrite& write) {
    Json list = Json::array();
    for (const AttributeChange& change : write.changes) {
        Json entry = Json::object();
        entry["name"] = toStd(change.name);
        // Null alone escapes the mask here, so a secret that is "" comes out as ***, unlike in the
        // readable line.
        entry["from"] = change.secret && !change.from.is_null() ? Json(kMasked) : change.from;
        entry["to"] = change.secret && !change.to.is_null() ? Json(kMasked) : change.to;
        list.push_back(std::move(entry));
    }
    return list;
}
