// The App Store release through the public App Store Connect API: versions with their state machine,
// localizations with Apple's attribute rules, App Review details, declarations, the phased release,
// review submissions (one open per platform) and release requests, with the error answers App Store
// Connect gives to the usual mistakes.

#include "QueryString.h"
#include "SandboxImpl.h"

#include <algorithm>

namespace sandbox {

namespace {

using Impl = SandboxServer::Impl;

// Drives both directions: localizationJson sends exactly these fields, and the create and patch
// routes build their list of accepted attributes from it. A name added here becomes readable and
// writable at once. The locale is not in the list, because it is kept in its own member and can be
// given only on creation.
const char* const kLocalizationFields[] = {"description",     "keywords",   "marketingUrl",
                                           "promotionalText", "supportUrl", "whatsNew"};
// Used like the localization list, for reading and for writing. The write route treats
// demoAccountRequired as the one boolean and the rest as text, so another boolean field also needs
// a change where the kinds are chosen.
const char* const kReviewFields[] = {
    "contactFirstName", "contactLastName",     "contactPhone",        "contactEmail",
    "demoAccountName",  "demoAccountPassword", "demoAccountRequired", "notes"};
// The 2025 questions of the age rating that a declaration can leave unanswered.
const char* const kNewAgeQuestions[] = {"advertising",      "ageAssurance",     "healthOrWellnessTopics",
                                        "messagingAndChat", "parentalControls", "userGeneratedContent"};

// States in which the build and most metadata of a version can still be changed. READY_FOR_REVIEW
// is among them: a version attached to a submission that has not been submitted yet stays open to
// edits. A version in one of these states also blocks the creation of another one for the same app
// and platform.
bool editable(const std::string& state) {
    return state == "PREPARE_FOR_SUBMISSION" || state == "READY_FOR_REVIEW" ||
           state == "DEVELOPER_REJECTED" || state == "REJECTED" || state == "METADATA_REJECTED" ||
           state == "INVALID_BINARY";
}

// States in which a submission still occupies the single place an app has per platform. CANCELING
// counts, so a new submission is refused until settleReviews has turned the canceled one into
// COMPLETE. UNRESOLVED_ISSUES counts too, since a rejected submission can be submitted again.
bool openSubmission(const std::string& state) {
    return state == "READY_FOR_REVIEW" || state == "WAITING_FOR_REVIEW" || state == "IN_REVIEW" ||
           state == "UNRESOLVED_ISSUES" || state == "CANCELING" || state == "COMPLETING";
}

std::string releaseApiBase(const Impl& impl) {
    return impl.baseUrl() + std::string(publicApiPrefix) + "/v1";
}

// The whole result goes out as one page: total is the number of entries passed in and no link to a
// next page is written. The included member appears only when the caller gives a value other than
// null.
Json releaseList(const Json& data, const std::string& self, const Json& included = Json()) {
    Json answer{{"data", data}, {"links", {{"self", self}}}};
    if (!included.is_null()) {
        answer["included"] = included;
    }
    answer["meta"] = {{"paging", {{"total", data.size()}, {"limit", 200}}}};
    return answer;
}

// {"type": type, "id": ID} checked; the id, or empty.
std::string linkageId(const Json& value, const std::string& type, const std::string& where, Problems& p) {
    // The order of the tests matters: the members are read only after contains has confirmed them,
    // because operator[] on a const Json must not be given a key that is absent. A size of 2 with
    // both names present leaves no room for a third member.
    if (!value.is_object() || value.size() != 2 || !value.contains("type") || !value.contains("id") ||
        value["type"] != type || !value["id"].is_string()) {
        p.push_back(where + " is " + value.dump() + ", not {\"type\":\"" + type + "\",\"id\":ID}");
        return {};
    }
    return value["id"].get<std::string>();
}

// data.relationships.<name>.data of a create request.
std::string relationshipId(const Json& data, const std::string& name, const std::string& type, Problems& p) {
    // Walks down one level at a time and stops at the first that is absent or of the wrong shape.
    // The empty id returned then always comes with an entry in p, so callers test p before they
    // use the id.
    const auto relationships = data.find("relationships");
    if (relationships == data.end() || !relationships->is_object() || !relationships->contains(name) ||
        !(*relationships)[name].is_object() || !(*relationships)[name].contains("data")) {
        p.push_back("data.relationships." + name + ".data is missing");
        return {};
    }
    return linkageId((*relationships)[name]["data"], type, "data.relationships." + name + ".data", p);
}

enum class Kind { text, boolean, date };

// The attributes of a request: each known, of its kind (null allowed where `nullable`), and an
// enumeration's value one of its list.
void checkAttributes(const Json& attributes, const std::vector<std::pair<std::string, Kind>>& allowed,
                     Problems& p, bool nullable = true,
                     const std::map<std::string, std::vector<std::string>>& enums = {}) {
    // Nothing below can run on a value that is not an object, as the loop reads member names. From
    // here on a bad attribute ends only its own turn of the loop, so one answer can list several
    // mistakes.
    if (!attributes.is_object()) {
        p.push_back("data.attributes is not an object");
        return;
    }
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const auto known = std::find_if(allowed.begin(), allowed.end(),
                                        [&](const auto& entry) { return entry.first == it.key(); });
        if (known == allowed.end()) {
            p.push_back("data.attributes." + it.key() + " is not an attribute of this resource");
            continue;
        }
        // A null has no kind and no enumeration value, so it skips the tests below whether or not
        // it was reported. Callers that need a real value behind a nullable attribute must test
        // for it themselves, as the localization route does for the locale.
        if (it->is_null()) {
            if (!nullable) {
                p.push_back("data.attributes." + it.key() + " is null");
            }
            continue;
        }
        // Text and date are both JSON strings; what sets a date apart is the shape test at the end
        // of the loop.
        const bool right = known->second == Kind::boolean ? it->is_boolean() : it->is_string();
        if (!right) {
            p.push_back("data.attributes." + it.key() + " is " + it->dump() + ", of the wrong kind");
            continue;
        }
        // The value is read as a string here, so an enumeration may be given only for a text or
        // date attribute. An attribute without an entry in enums takes any value of its kind.
        const auto values = enums.find(it.key());
        if (values != enums.end() && std::find(values->second.begin(), values->second.end(),
                                               it->get<std::string>()) == values->second.end()) {
            p.push_back("data.attributes." + it.key() + " " + it->dump() + " is not one of its values");
        }
        if (known->second == Kind::date) {
            const std::string text = it->get<std::string>();
            // Tests the shape only, not the calendar. "2025-01-31T08:00:00Z" has exactly 20
            // characters, with '-' at index 4 and 'T' at index 10, and passes; a plain
            // "2025-01-31" is too short. The size test comes first so that the two indexes exist.
            if (text.size() < 20 || text[4] != '-' || text[10] != 'T') {
                p.push_back("data.attributes." + it.key() + " " + it->dump() +
                            " is not an ISO 8601 date-time");
            }
        }
    }
}

// The data of a write: {"data": {"type": type, ("id": id,) ...}}; members other than `members` are
// violations.
const Json* writeData(const Json& body, const std::string& type, const std::vector<std::string>& members,
                      Problems& p, const std::string& id = {}) {
    // Without a single data object there is nothing to examine further, so this is the one mistake
    // that returns early. The checks after it add up their findings instead.
    if (!body.is_object() || body.size() != 1 || !body.contains("data") || !body["data"].is_object()) {
        p.push_back("the body is not {\"data\": {...}}");
        return nullptr;
    }
    const Json& data = body["data"];
    if (data.value("type", std::string()) != type) {
        p.push_back("data.type is not \"" + type + "\"");
    }
    for (auto it = data.begin(); it != data.end(); ++it) {
        // The type is accepted without being in members, since the test above already dealt with
        // it. An id has to be listed by the routes that expect one, so an id sent with a create
        // request is reported here.
        if (it.key() != "type" && std::find(members.begin(), members.end(), it.key()) == members.end()) {
            p.push_back("data." + it.key() + " does not belong in this request");
        }
    }
    // An empty id stands for a create request, where the path names no resource to compare with.
    if (!id.empty() && data.value("id", std::string()) != id) {
        p.push_back("data.id is not the id in the path");
    }
    // Looks at all of p, not just at what was added here: a query parameter reported earlier by
    // allowOnly also gives null, and the caller then skips its attribute checks. The pointer
    // refers into body and is valid only as long as body is.
    return p.empty() ? &data : nullptr;
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the ones that start a
// character. "é" is the bytes C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so the
// length is 1.
std::size_t utf8Length(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

// Makes the record on first use, so callers never have to handle an unknown app here. The id is
// derived from the app's, "123" giving "123-info", and the /appInfos/ routes find a record by that
// id only after something has called this for the app.
Impl::AppInfoRecord& Impl::appInfoOf(const std::string& appAppleId) {
    AppInfoRecord& info = appInfos[appAppleId];
    if (info.id.empty()) {
        info.id = appAppleId + "-info";
    }
    return info;
}

// The pointer refers to the stored version itself, so the routes change its state and attributes
// through it. Null means that no version has the id; an item without a version, whose id is empty,
// relies on that.
Impl::StoreVersion* Impl::storeVersionById(const std::string& id) {
    for (auto& v : appStoreVersions) {
        if (v.id == id) {
            return &v;
        }
    }
    return nullptr;
}

// The platform is not part of the search. When an app has the same version string on two
// platforms, the one stored first is returned.
Impl::StoreVersion* Impl::storeVersionNamed(const std::string& appAppleId, const std::string& version) {
    for (auto& v : appStoreVersions) {
        if (v.appAppleId == appAppleId && v.versionString == version) {
            return &v;
        }
    }
    return nullptr;
}

// The single place where a review outcome changes a version, used by reviewStoreVersion directly
// and by settleReviews for a delayed rejection. It moves the version, its open submission and that
// submission's items together. The version's present state is not tested, so the caller decides
// whether a verdict makes sense.
void Impl::applyVerdict(StoreVersion& version, ReviewVerdict verdict) {
    ReviewSubmission* submission = nullptr;
    // Looks for the open submission that holds the version; closed ones from earlier rounds are
    // passed over. The pointer stays null when there is none, and the verdict then changes the
    // version alone.
    for (auto& s : submissions) {
        for (const auto& item : s.items) {
            if (item.versionId == version.id && openSubmission(s.state)) {
                submission = &s;
            }
        }
    }
    // Gives the submission's items a common state, except those already REMOVED, which no longer
    // take part in the review.
    const auto items = [&](const std::string& state) {
        if (submission) {
            for (auto& item : submission->items) {
                item.state = item.state == "REMOVED" ? item.state : state;
            }
        }
    };
    switch (verdict) {
    case ReviewVerdict::startReview:
        version.state = "IN_REVIEW";
        if (submission) {
            submission->state = "IN_REVIEW";
        }
        break;
    // The submission becomes UNRESOLVED_ISSUES rather than COMPLETE, so it remains open and keeps
    // its items. The version becomes editable again, and the client can correct it and submit the
    // same submission once more without adding the item anew.
    case ReviewVerdict::reject:
        version.state = "REJECTED";
        if (submission) {
            submission->state = "UNRESOLVED_ISSUES";
        }
        items("REJECTED");
        break;
    // Only AFTER_APPROVAL puts the version on sale at once. MANUAL, SCHEDULED and a release type
    // that was never set all end in PENDING_DEVELOPER_RELEASE, where the version waits for a
    // release request.
    case ReviewVerdict::approve: {
        const std::string releaseType = version.attributes.value("releaseType", std::string("MANUAL"));
        version.state =
            releaseType == "AFTER_APPROVAL" ? "READY_FOR_DISTRIBUTION" : "PENDING_DEVELOPER_RELEASE";
        if (submission) {
            submission->state = "COMPLETE";
        }
        items("APPROVED");
        break;
    }
    }
    // A phased release starts with the distribution of its version, here after an automatic
    // release and in the release request route after a manual one. Only an INACTIVE one is
    // started, so a release that is already running or paused keeps its day and start date.
    if (version.state == "READY_FOR_DISTRIBUTION") {
        for (auto& phased : phasedReleases) {
            if (phased.versionId == version.id && phased.state == "INACTIVE") {
                phased.state = "ACTIVE";
                phased.day = 1;
                phased.startDate = detail::nowIso8601();
            }
        }
    }
}

// Stands in for work that happens between two requests: the GET routes for an app's versions, for
// one version and for the review submissions call it before they answer. It therefore changes
// state during a read. Other reads, such as the items of a submission, show things as they were
// last settled.
void Impl::settleReviews(const std::string& appAppleId) {
    for (auto& version : appStoreVersions) {
        if (version.appAppleId == appAppleId && version.rejectAtNextRead) {
            // The flag is cleared first so the rejection happens once; after the client submits
            // again, the next read leaves the version alone.
            version.rejectAtNextRead = false;
            applyVerdict(version, ReviewVerdict::reject);
        }
    }
    // This is what frees the app's place for a new submission. A client that cancels and creates
    // another one without a read in between is refused, because CANCELING still counts as open.
    for (auto& s : submissions) {
        if (s.appAppleId == appAppleId && s.state == "CANCELING") {
            s.state = "COMPLETE"; // Apple cancels in the background; here it is done by the next read
        }
    }
    if (on(Scenario::AppStoreStaleDraft)) {
        AppInfoRecord& info = appInfoOf(appAppleId);
        // The mark is kept per app, so the leftover draft appears once and does not return after
        // the client has dealt with it. The draft has no items and keeps the record's default
        // platform and state.
        if (!info.staleDraftMade) {
            info.staleDraftMade = true;
            ReviewSubmission draft;
            draft.id = detail::newUuid();
            draft.appAppleId = appAppleId;
            submissions.push_back(draft);
        }
    }
}

// Tries the routes in turn and returns true as soon as one has written an answer, false when none
// matches. The path is the part after the version prefix, such as "/apps/123". Most routes keep
// one order: query names, lookup of the resource, form of the request, then rules that depend on
// state, and changes last. No lock is taken here, so the records must already be guarded by the
// caller.
bool Impl::handleAppStore(const httplib::Request& req, httplib::Response& res, const std::string& path,
                          const Json& body, Problems& p) {
    const std::string base = releaseApiBase(*this);
    const auto q = req.target.find('?');
    const auto params = detail::parseQuery(q == std::string::npos ? "" : req.target.substr(q + 1), p);
    // Returns an optional value, so a filter that was not sent can be told from one that was sent
    // empty.
    const auto param = [&params](const std::string& name) { return detail::queryValue(params, name); };
    const auto allowOnly = [&](const std::vector<std::string>& allowed) {
        detail::allowOnly(params, allowed, p);
    };
    // For requests that are wrong in themselves. What was collected in p is recorded as violations
    // of this request before it is sent back as the error details. Returning true lets a route end
    // with "return fail(...)".
    const auto fail = [&](int status, const std::string& code, const std::string& title) {
        addViolations(req, p);
        detail::answerApiErrors(res, status, code, title, p);
        return true;
    };
    // For requests that are well formed but not allowed by the present state or a rule on a value.
    // Unlike fail it records no violation and leaves p alone, so a client that meets such an
    // answer in normal work is not marked as misusing the API.
    const auto refuse = [&](int status, const std::string& code, const std::string& title,
                            const std::vector<std::string>& details) {
        detail::answerApiErrors(res, status, code, title, details);
        return true;
    };
    // Adds its text to p and goes through fail, so asking for an unknown id counts as a violation.
    // The query has already been examined at this point, and any problem found there is sent in
    // the same 404 answer.
    const auto notFound = [&](const std::string& what) {
        p.push_back(what);
        return fail(404, "NOT_FOUND", "The specified resource does not exist");
    };
    // Used by the writing routes. They share p with the query check, so an unexpected query
    // parameter on a POST or PATCH also ends in this 409, not in the 400 that the reading routes
    // give.
    const auto malformed = [&] { return fail(409, "ENTITY_ERROR", "The request entity is not valid"); };
    const auto badQuery = [&] {
        return fail(400, "PARAMETER_ERROR.INVALID", "A parameter has an invalid value");
    };
    const auto notEditable = [&](const std::string& attribute) {
        return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "An attribute value is not acceptable.",
                      {"Attribute '" + attribute + "' cannot be edited at this time"});
    };
    // For a single resource. The self link is built from the path without its query, while lists
    // use the full request target. A null data is a valid answer here and says that a related
    // resource does not exist.
    const auto answer = [&](int status, const Json& data) {
        detail::answerApiJson(res, status, Json{{"data", data}, {"links", {{"self", base + path}}}});
        return true;
    };

    // Starts with defaults and then lays the stored attributes over them, so releaseType reads
    // null until it is set and a stored downloadable replaces the default true. Both state
    // attributes come from the one stored state.
    const auto versionJson = [&](const StoreVersion& v) {
        Json attributes{{"platform", v.platform},        {"versionString", v.versionString},
                        {"appStoreState", v.state},      {"appVersionState", v.state},
                        {"copyright", Json()},           {"releaseType", Json()},
                        {"earliestReleaseDate", Json()}, {"downloadable", true},
                        {"createdDate", v.createdDate}};
        for (auto it = v.attributes.begin(); it != v.attributes.end(); ++it) {
            attributes[it.key()] = *it;
        }
        Json build = v.buildId.empty() ? Json() : Json{{"type", "builds"}, {"id", v.buildId}};
        return Json{{"type", "appStoreVersions"},
                    {"id", v.id},
                    {"attributes", attributes},
                    {"relationships", {{"build", {{"data", build}}}}},
                    {"links", {{"self", base + "/appStoreVersions/" + v.id}}}};
    };
    // Sends null for a field that was never written, so a client sees the full set of names. The
    // contains test has to come first, because reading an absent key through a const Json is not
    // allowed.
    const auto localizationJson = [&](const VersionLocalization& l) {
        Json attributes{{"locale", l.locale}};
        for (const char* field : kLocalizationFields) {
            attributes[field] = l.fields.contains(field) ? l.fields[field] : Json();
        }
        return Json{{"type", "appStoreVersionLocalizations"},
                    {"id", l.id},
                    {"attributes", attributes},
                    {"links", {{"self", base + "/appStoreVersionLocalizations/" + l.id}}}};
    };
    // Works like localizationJson: a contact or demo account field without a value is sent as null
    // rather than left out.
    const auto reviewJson = [&](const ReviewDetail& d) {
        Json attributes = Json::object();
        for (const char* field : kReviewFields) {
            attributes[field] = d.attributes.contains(field) ? d.attributes[field] : Json();
        }
        return Json{{"type", "appStoreReviewDetails"}, {"id", d.id}, {"attributes", attributes}};
    };
    const auto phasedJson = [&](const PhasedRelease& r) {
        return Json{{"type", "appStoreVersionPhasedReleases"},
                    {"id", r.id},
                    {"attributes",
                     {{"phasedReleaseState", r.state},
                      {"startDate", r.startDate.empty() ? Json() : Json(r.startDate)},
                      {"totalPauseDuration", r.pausedDays},
                      {"currentDayNumber", r.day}}}};
    };
    // The loop keeps the version of the last item that is not REMOVED. With item A removed and
    // item B ready, B's version is linked; with nothing left, or when that last item has no
    // version, the link is null.
    const auto submissionJson = [&](const ReviewSubmission& s) {
        std::string forReview;
        for (const auto& item : s.items) {
            forReview = item.state != "REMOVED" ? item.versionId : forReview;
        }
        return Json{
            {"type", "reviewSubmissions"},
            {"id", s.id},
            {"attributes",
             {{"platform", s.platform},
              {"submittedDate", s.submittedDate.empty() ? Json() : Json(s.submittedDate)},
              {"state", s.state}}},
            {"relationships",
             {{"appStoreVersionForReview",
               {{"data",
                 forReview.empty() ? Json() : Json{{"type", "appStoreVersions"}, {"id", forReview}}}}}}},
            {"links", {{"self", base + "/reviewSubmissions/" + s.id}}}};
    };
    // True while no other version of the same app and platform is stored, whatever the state of
    // either. With 1.0 alone it is true; once 1.1 exists it is false for both. It decides whether
    // What's New may be written and must be present, and whether a phased release is possible.
    const auto firstVersion = [&](const StoreVersion& v) {
        return std::none_of(
            appStoreVersions.begin(), appStoreVersions.end(), [&v](const StoreVersion& other) {
                return other.appAppleId == v.appAppleId && other.platform == v.platform && other.id != v.id;
            });
    };
    // Null when the version has no phased release. One match is enough, because the create route
    // refuses a second phased release for the same version.
    const auto phasedOf = [&](const std::string& versionId) -> PhasedRelease* {
        for (auto& r : phasedReleases) {
            if (r.versionId == versionId) {
                return &r;
            }
        }
        return nullptr;
    };
    const auto reviewOf = [&](const std::string& versionId) -> ReviewDetail* {
        for (auto& d : reviewDetails) {
            if (d.versionId == versionId) {
                return &d;
            }
        }
        return nullptr;
    };
    // What App Store Connect lists when an item for the version is added while it lacks something.
    const auto missing = [&](const StoreVersion& v) {
        // An empty list means the version can be reviewed. Nothing is changed and the checks do
        // not stop at the first gap, so a client gets all of them at once. It runs when an item is
        // added and again on submission, because the metadata stays editable between the two.
        std::vector<std::string> lines;
        const bool first = firstVersion(v);
        std::vector<std::string> locales;
        for (const auto& l : versionLocalizations) {
            if (l.versionId != v.id) {
                continue;
            }
            locales.push_back(l.locale);
            for (const char* field : {"whatsNew", "description", "keywords", "supportUrl"}) {
                // The localization route refuses What's New on a first version, so demanding it
                // here would leave the client no way to satisfy the check.
                if (first && std::string(field) == "whatsNew") {
                    continue;
                }
                const Json value = l.fields.contains(field) ? l.fields[field] : Json();
                // A field that is absent, null or an empty string counts as missing alike.
                if (!value.is_string() || value.get<std::string>().empty()) {
                    lines.push_back("appStoreVersionLocalizations (" + l.locale +
                                    ") You must provide a value for the attribute '" + field +
                                    "' with this request");
                }
            }
            // The scenario reports the screenshots as missing whatever the stored count is. The
            // route for screenshot sets tests the same scenario, so what a client reads beforehand
            // agrees with this refusal.
            if (l.screenshots == 0 || on(Scenario::ScreenshotSetMissing)) {
                lines.push_back("App screenshot missing (APP_IPHONE_67) for " + l.locale + ".");
            }
        }
        // Compares in one direction: a locale of the app info that the version lacks. With en-US
        // and fr-FR in the app info and only en-US on the version, one line is added for fr-FR. A
        // version locale unknown to the app info adds nothing.
        for (const auto& [locale, url] : appInfoOf(v.appAppleId).locales) {
            if (std::find(locales.begin(), locales.end(), locale) == locales.end()) {
                lines.push_back(
                    "The App Store version and the app info don't have the same set of localizations (" +
                    locale + ").");
            }
        }
        if (v.buildId.empty()) {
            lines.push_back("You must select a build before you submit.");
        } else {
            // Looks up the chosen build among the test builds for its encryption answer. An id
            // that matches none of them adds no line.
            for (const auto& tb : testBuilds) {
                if (tb.id == v.buildId && !tb.usesNonExemptEncryption) {
                    lines.push_back("You must provide a value for the attribute 'usesNonExemptEncryption'.");
                }
            }
        }
        if (!appInfoOf(v.appAppleId).contentRights) {
            lines.push_back("You must provide a value for the attribute 'contentRightsDeclaration'.");
        }
        if (on(Scenario::AgeRatingUnanswered)) {
            lines.push_back("Missing App Rating: answer the age rating questions.");
        }
        // Without a review details record all four contact fields are reported, one line each. The
        // same happens for a field that was explicitly set to null.
        const ReviewDetail* detailRecord = reviewOf(v.id);
        for (const char* field : {"contactFirstName", "contactLastName", "contactPhone", "contactEmail"}) {
            if (!detailRecord || !detailRecord->attributes.contains(field) ||
                !detailRecord->attributes[field].is_string()) {
                lines.push_back(
                    std::string("appStoreReviewDetails: You must provide a value for the attribute '") +
                    field + "'.");
            }
        }
        return lines;
    };

    std::string id;
    // ---- the app and its information
    if (req.method == "GET" && detail::matchPath(path, "/apps/", "", id)) {
        allowOnly({"fields[apps]"});
        const App* app = appByAppleId(id);
        if (!app) {
            return notFound("no app has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        // Null until the question has been answered by a PATCH or by setContentRights. A client
        // can read this first and avoid the refusal that a second answer gets.
        const auto& rights = appInfoOf(id).contentRights;
        return answer(200, Json{{"type", "apps"},
                                {"id", id},
                                {"attributes",
                                 {{"name", app->name},
                                  {"bundleId", app->bundleId},
                                  {"sku", "SKU-" + id},
                                  {"primaryLocale", "en-US"},
                                  {"contentRightsDeclaration", rights ? Json(*rights) : Json()}}}});
    }
    if (req.method == "PATCH" && detail::matchPath(path, "/apps/", "", id)) {
        allowOnly({});
        const App* app = appByAppleId(id);
        if (!app) {
            return notFound("no app has the id " + id);
        }
        if (const Json* data = writeData(body, "apps", {"id", "attributes"}, p, id)) {
            // Nulls are not accepted here, so an answer that has been given cannot be taken back
            // through the API.
            checkAttributes((*data)["attributes"], {{"contentRightsDeclaration", Kind::text}}, p, false,
                            {{"contentRightsDeclaration",
                              {"DOES_NOT_USE_THIRD_PARTY_CONTENT", "USES_THIRD_PARTY_CONTENT"}}});
        }
        if (!p.empty()) {
            return malformed();
        }
        // The declaration can be written once. The first PATCH stores it and a later one is
        // refused, even with the same value; setContentRights is the way to reset it.
        AppInfoRecord& info = appInfoOf(id);
        if (info.contentRights) {
            // Seen from App Store Connect once the question is answered.
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "An attribute value is invalid.",
                          {"The attribute 'contentRightsDeclaration' can not be modified."});
        }
        info.contentRights = body["data"]["attributes"]["contentRightsDeclaration"].get<std::string>();
        return answer(
            200, Json{{"type", "apps"},
                      {"id", id},
                      {"attributes",
                       {{"bundleId", app->bundleId}, {"contentRightsDeclaration", *info.contentRights}}}});
    }
    if (req.method == "GET" && detail::matchPath(path, "/apps/", "/appInfos", id)) {
        allowOnly({"limit"});
        if (!appByAppleId(id)) {
            return notFound("no app has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        // Calling appInfoOf here also creates the record, which makes its id known to the
        // /appInfos/ routes below. An app always has exactly one entry in this list.
        const AppInfoRecord& info = appInfoOf(id);
        detail::answerApiJson(
            res, 200,
            releaseList(Json::array({Json{{"type", "appInfos"},
                                          {"id", info.id},
                                          {"attributes", {{"state", "PREPARE_FOR_SUBMISSION"}}}}}),
                        baseUrl() + req.target));
        return true;
    }
    if (req.method == "GET" && (detail::matchPath(path, "/appInfos/", "/appInfoLocalizations", id) ||
                                detail::matchPath(path, "/appInfos/", "/ageRatingDeclaration", id))) {
        allowOnly({"limit"});
        // The id in these paths is that of the app info, such as "123-info", not that of the app,
        // so the search goes through the records' ids instead of the map's keys.
        const auto owner = std::find_if(appInfos.begin(), appInfos.end(),
                                        [&id](const auto& entry) { return entry.second.id == id; });
        if (owner == appInfos.end()) {
            return notFound("no app info has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        if (path.find("/ageRatingDeclaration") != std::string::npos) {
            Json attributes{{"alcoholTobaccoOrDrugUseOrReferences", "NONE"},
                            {"contests", "NONE"},
                            {"gamblingSimulated", "NONE"},
                            {"gunsOrOtherWeapons", "NONE"},
                            {"horrorOrFearThemes", "NONE"},
                            {"matureOrSuggestiveThemes", "NONE"},
                            {"medicalOrTreatmentInformation", "NONE"},
                            {"profanityOrCrudeHumor", "NONE"},
                            {"sexualContentGraphicAndNudity", "NONE"},
                            {"sexualContentOrNudity", "NONE"},
                            {"violenceCartoonOrFantasy", "NONE"},
                            {"violenceRealistic", "NONE"},
                            {"violenceRealisticProlongedGraphicOrSadistic", "NONE"},
                            {"gambling", false},
                            {"lootBox", false},
                            {"unrestrictedWebAccess", false}};
            // In the unanswered scenario these questions read null instead of false, and missing()
            // then refuses the version for its rating. The other answers above are the same in
            // either case.
            for (const char* question : kNewAgeQuestions) {
                attributes[question] = on(Scenario::AgeRatingUnanswered) ? Json() : Json(false);
            }
            return answer(
                200,
                Json{{"type", "ageRatingDeclarations"}, {"id", id + "-age"}, {"attributes", attributes}});
        }
        Json data = Json::array();
        // Entry ids join the app info's id and the locale, for example "123-info-en-US". A locale
        // configured with an empty privacy policy address is sent as null.
        for (const auto& [locale, url] : owner->second.locales) {
            data.push_back(Json{{"type", "appInfoLocalizations"},
                                {"id", id + "-" + locale},
                                {"attributes",
                                 {{"locale", locale},
                                  {"name", "Demo App"},
                                  {"subtitle", Json()},
                                  {"privacyPolicyUrl", url.empty() ? Json() : Json(url)}}}});
        }
        detail::answerApiJson(res, 200, releaseList(data, baseUrl() + req.target));
        return true;
    }
    // ---- processed builds
    if (req.method == "GET" && path == "/builds") {
        allowOnly({"filter[app]", "filter[preReleaseVersion.version]", "filter[version]", "sort", "limit"});
        // An answer without the app filter would mix the builds of several apps, so its absence is
        // reported as a violation instead of being served.
        const auto app = param("filter[app]");
        if (!app || app->empty()) {
            p.push_back("GET /v1/builds without filter[app] lists the builds of every app");
        }
        if (const auto sort = param("sort"); sort && *sort != "-uploadedDate" && *sort != "uploadedDate") {
            p.push_back("sort " + *sort + " is not a sort of builds this client needs");
        }
        if (!p.empty()) {
            return badQuery();
        }
        // Gives finished uploads of this app their test builds. This has to come before the search
        // below, which reads testBuilds and keeps pointers into it. The test on the app filter
        // above makes the dereference of app valid.
        for (const auto& upload : publicBuilds) {
            if (upload.state == "COMPLETE" && upload.appAppleId == *app) {
                testBuildOf(upload);
            }
        }
        std::vector<const TestBuild*> found;
        for (const auto& b : testBuilds) {
            const auto version = param("filter[preReleaseVersion.version]");
            const auto number = param("filter[version]");
            if (b.appAppleId == *app && (!version || *version == b.version) &&
                (!number || *number == b.buildNumber)) {
                found.push_back(&b);
            }
        }
        // Newest first, also when no sort was sent. Builds with equal dates keep their stored
        // order because the sort is stable.
        std::stable_sort(found.begin(), found.end(), [&](const TestBuild* a, const TestBuild* b) {
            return param("sort").value_or("-uploadedDate") == "-uploadedDate"
                       ? a->uploadedDate > b->uploadedDate
                       : a->uploadedDate < b->uploadedDate;
        });
        Json data = Json::array();
        for (const TestBuild* b : found) {
            Json build = testBuildJson(*b);
            const auto state = buildStates.find(b->id);
            // Only builds that are not simply valid have an entry in buildStates. A state such as
            // PROCESSING replaces processingState directly. EXPIRED is different: the build was
            // processed successfully, so it ends as processingState VALID with expired true.
            if (state != buildStates.end()) {
                build["attributes"]["processingState"] = state->second;
                build["attributes"]["expired"] = state->second == "EXPIRED";
                if (state->second == "EXPIRED") {
                    build["attributes"]["processingState"] = "VALID";
                }
            }
            data.push_back(std::move(build));
        }
        detail::answerApiJson(res, 200, releaseList(data, baseUrl() + req.target));
        return true;
    }
    // ---- versions
    if (req.method == "GET" && detail::matchPath(path, "/apps/", "/appStoreVersions", id)) {
        allowOnly({"filter[platform]", "filter[versionString]", "limit", "fields[appStoreVersions]"});
        if (!appByAppleId(id)) {
            return notFound("no app has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        // Runs after the checks, so a rejected request does not advance any review, and before the
        // list is built, so the answer shows the settled states.
        settleReviews(id);
        const auto platform = param("filter[platform]");
        const auto version = param("filter[versionString]");
        Json data = Json::array();
        for (const auto& v : appStoreVersions) {
            if (v.appAppleId == id && (!platform || *platform == v.platform) &&
                (!version || *version == v.versionString)) {
                data.push_back(versionJson(v));
            }
        }
        detail::answerApiJson(res, 200, releaseList(data, baseUrl() + req.target));
        return true;
    }
    if (req.method == "POST" && path == "/appStoreVersions") {
        allowOnly({});
        std::string appId;
        if (const Json* data = writeData(body, "appStoreVersions", {"attributes", "relationships"}, p)) {
            checkAttributes((*data)["attributes"],
                            {{"platform", Kind::text},
                             {"versionString", Kind::text},
                             {"copyright", Kind::text},
                             {"reviewType", Kind::text},
                             {"releaseType", Kind::text},
                             {"earliestReleaseDate", Kind::date}},
                            p, true,
                            {{"platform", {"IOS", "MAC_OS", "TV_OS", "VISION_OS"}},
                             {"releaseType", {"MANUAL", "AFTER_APPROVAL", "SCHEDULED"}}});
            // checkAttributes looks only at attributes that were sent, so one that must be present
            // needs this test of its own.
            if (!(*data)["attributes"].contains("platform") ||
                !(*data)["attributes"].contains("versionString")) {
                p.push_back("data.attributes needs platform and versionString");
            }
            appId = relationshipId(*data, "app", "apps", p);
        }
        if (!p.empty()) {
            return malformed();
        }
        if (!appByAppleId(appId)) {
            return notFound("data.relationships.app names no app");
        }
        const Json& attributes = body["data"]["attributes"];
        const std::string platform = attributes["platform"];
        const std::string versionString = attributes["versionString"];
        // Both refusals apply within one app and platform. With 1.0 on sale and 1.1 in
        // preparation, asking for 1.1 is refused as a duplicate and asking for 1.2 because 1.1 is
        // still unfinished. With 1.0 on sale alone, 1.1 is accepted.
        for (const auto& v : appStoreVersions) {
            if (v.appAppleId != appId || v.platform != platform) {
                continue;
            }
            if (v.versionString == versionString) {
                return refuse(
                    409, "ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE",
                    "The provided entity includes an attribute with a value that has already been used",
                    {"The version number has been previously used. - /data/attributes/versionString"});
            }
            // Leaves one unfinished version per app and platform at a time. A version awaiting its
            // release blocks a new one too; READY_FOR_DISTRIBUTION does not.
            if (editable(v.state) || v.state == "WAITING_FOR_REVIEW" || v.state == "IN_REVIEW" ||
                v.state == "PENDING_DEVELOPER_RELEASE") {
                return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID",
                              "The provided entity includes a relationship with an invalid value",
                              {"You cannot create a new version of the App in the current state. - "
                               "/data/relationships/app"});
            }
        }
        StoreVersion made;
        made.id = detail::newUuid();
        made.appAppleId = appId;
        made.platform = platform;
        made.versionString = versionString;
        made.createdDate = detail::nowIso8601();
        for (const char* name : {"copyright", "releaseType", "earliestReleaseDate"}) {
            if (attributes.contains(name)) {
                made.attributes[name] = attributes[name];
            }
        }
        // A new version starts from the metadata of the one before it, What's New left empty.
        const StoreVersion* previous = nullptr;
        // New versions are appended, so the last match is the one created most recently. The
        // search runs before the new version is stored, otherwise it would find itself.
        for (const auto& v : appStoreVersions) {
            previous = v.appAppleId == appId && v.platform == platform ? &v : previous;
        }
        if (previous) {
            // The copies are gathered apart and added afterwards, so versionLocalizations does not
            // grow while it is being walked.
            std::vector<VersionLocalization> copies;
            for (const auto& l : versionLocalizations) {
                if (l.versionId == previous->id) {
                    // The whole record is taken over, including the screenshot count, and then
                    // gets an id and owner of its own. The build, the review details and the
                    // phased release are not copied and must be set for each version.
                    VersionLocalization copy = l;
                    copy.id = detail::newUuid();
                    copy.versionId = made.id;
                    copy.fields.erase("whatsNew");
                    copies.push_back(std::move(copy));
                }
            }
            versionLocalizations.insert(versionLocalizations.end(), copies.begin(), copies.end());
        }
        appStoreVersions.push_back(made);
        return answer(201, versionJson(made));
    }
    if ((req.method == "GET" || req.method == "PATCH") &&
        detail::matchPath(path, "/appStoreVersions/", "", id)) {
        allowOnly({});
        StoreVersion* v = storeVersionById(id);
        if (!v) {
            return notFound("no App Store version has the id " + id);
        }
        if (req.method == "GET") {
            if (!p.empty()) {
                return badQuery();
            }
            // May reject a version that was just submitted. It changes records in place and adds
            // no versions, so v still points to the right one and the answer shows the new state.
            settleReviews(v->appAppleId);
            return answer(200, versionJson(*v));
        }
        if (const Json* data = writeData(body, "appStoreVersions", {"id", "attributes"}, p, id)) {
            checkAttributes((*data)["attributes"],
                            {{"versionString", Kind::text},
                             {"copyright", Kind::text},
                             {"reviewType", Kind::text},
                             {"releaseType", Kind::text},
                             {"earliestReleaseDate", Kind::date},
                             {"downloadable", Kind::boolean}},
                            p, true, {{"releaseType", {"MANUAL", "AFTER_APPROVAL", "SCHEDULED"}}});
        }
        if (!p.empty()) {
            return malformed();
        }
        const Json& attributes = body["data"]["attributes"];
        // Tested after the form of the request, so a malformed body is reported as such in any
        // state. The message names the first attribute of the request.
        if (!editable(v->state)) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "An attribute value is invalid.",
                          {"The attribute '" + attributes.begin().key() + "' can not be modified."});
        }
        // Takes the release type as it will be after this request: the value sent, or else the
        // stored one. Changing MANUAL to SCHEDULED is refused unless earliestReleaseDate comes
        // along or was stored before. Because this runs before the loop that writes, a refusal
        // leaves the version unchanged.
        const std::string releaseType =
            attributes.value("releaseType", v->attributes.value("releaseType", std::string()));
        if (releaseType == "SCHEDULED" && !attributes.contains("earliestReleaseDate") &&
            !v->attributes.contains("earliestReleaseDate")) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.REQUIRED", "An attribute is required.",
                          {"earliestReleaseDate is required when releaseType is SCHEDULED."});
        }
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            // The version string has a member of its own, which the search by name and the
            // comparison with a build's version use. The other attributes go into the stored
            // object that versionJson lays over its defaults; those not sent keep their values.
            if (it.key() == "versionString") {
                v->versionString = it->get<std::string>();
            } else {
                v->attributes[it.key()] = *it;
            }
        }
        return answer(200, versionJson(*v));
    }
    if (req.method == "GET" && detail::matchPath(path, "/appStoreVersions/", "/build", id)) {
        allowOnly({});
        const StoreVersion* v = storeVersionById(id);
        if (!v) {
            return notFound("no App Store version has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        // Answers 200 with null data when no build is attached, in contrast to the 404 for an
        // unknown version.
        const TestBuild* b = v->buildId.empty() ? nullptr : testBuildById(v->buildId);
        return answer(200, b ? testBuildJson(*b) : Json());
    }
    if (req.method == "PATCH" && detail::matchPath(path, "/appStoreVersions/", "/relationships/build", id)) {
        allowOnly({});
        StoreVersion* v = storeVersionById(id);
        if (!v) {
            return notFound("no App Store version has the id " + id);
        }
        std::string buildId;
        // This body is a bare linkage without attributes or relationships, so linkageId checks it
        // directly instead of writeData.
        if (!body.is_object() || body.size() != 1 || !body.contains("data")) {
            p.push_back("the body is not {\"data\": {\"type\":\"builds\",\"id\":ID}}");
        } else {
            buildId = linkageId(body["data"], "builds", "data", p);
        }
        if (!p.empty()) {
            return malformed();
        }
        if (!editable(v->state)) {
            return notEditable("build");
        }
        const TestBuild* b = testBuildById(buildId);
        // The presence of an entry is enough to refuse the build, since buildStates holds only
        // builds that are still processing, failed, expired or otherwise not valid.
        const auto state = buildStates.find(buildId);
        // A build must belong to the same app and carry the same version string, so a build of 1.0
        // cannot be attached to 1.1. If the version string is changed after a build was attached,
        // this is not tested again.
        if (!b || b->appAppleId != v->appAppleId || b->version != v->versionString ||
            state != buildStates.end()) {
            return refuse(
                422, "ENTITY_ERROR.RELATIONSHIP.INVALID",
                "The provided entity includes a relationship with an invalid value",
                {"The specified pre-release build could not be added. - /data/relationships/build"});
        }
        v->buildId = buildId;
        res.status = 204;
        return true;
    }
    // ---- localizations
    if (req.method == "GET" &&
        detail::matchPath(path, "/appStoreVersions/", "/appStoreVersionLocalizations", id)) {
        allowOnly({"limit", "filter[locale]"});
        if (!storeVersionById(id)) {
            return notFound("no App Store version has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        Json data = Json::array();
        for (const auto& l : versionLocalizations) {
            if (l.versionId == id && (!param("filter[locale]") || *param("filter[locale]") == l.locale)) {
                data.push_back(localizationJson(l));
            }
        }
        detail::answerApiJson(res, 200, releaseList(data, baseUrl() + req.target));
        return true;
    }
    // Creating and patching share one block because the same limits apply to the texts. The two
    // flags exclude each other, and matchPath sets id only for the patch.
    const bool createLocalization = req.method == "POST" && path == "/appStoreVersionLocalizations";
    const bool patchLocalization =
        req.method == "PATCH" && detail::matchPath(path, "/appStoreVersionLocalizations/", "", id);
    if (createLocalization || patchLocalization) {
        allowOnly({});
        VersionLocalization* existing = nullptr;
        for (auto& l : versionLocalizations) {
            existing = patchLocalization && l.id == id ? &l : existing;
        }
        if (patchLocalization && !existing) {
            return notFound("no App Store version localization has the id " + id);
        }
        std::vector<std::pair<std::string, Kind>> allowed;
        for (const char* field : kLocalizationFields) {
            allowed.emplace_back(field, Kind::text);
        }
        // A patch takes the version from the stored record, a create request takes it from its
        // relationship below. Either way the state rules that follow look at the version that owns
        // the text.
        std::string versionId = existing ? existing->versionId : std::string();
        // The locale cannot be changed later: a patch that names it is reported as sending an
        // unknown attribute.
        if (createLocalization) {
            allowed.emplace_back("locale", Kind::text);
        }
        if (const Json* data =
                createLocalization
                    ? writeData(body, "appStoreVersionLocalizations", {"attributes", "relationships"}, p)
                    : writeData(body, "appStoreVersionLocalizations", {"id", "attributes"}, p, id)) {
            checkAttributes((*data)["attributes"], allowed, p);
            if (createLocalization) {
                versionId = relationshipId(*data, "appStoreVersion", "appStoreVersions", p);
                // Nulls pass checkAttributes here, so this test also has to catch a locale that is
                // present but null.
                if (!(*data)["attributes"].contains("locale") ||
                    !(*data)["attributes"]["locale"].is_string()) {
                    p.push_back("data.attributes.locale is required");
                }
            }
        }
        if (!p.empty()) {
            return malformed();
        }
        StoreVersion* v = storeVersionById(versionId);
        if (!v) {
            return notFound("data.relationships.appStoreVersion names no App Store version");
        }
        const Json& attributes = body["data"]["attributes"];
        // A first pass only tests and a later one writes, so a request refused for one attribute
        // leaves the others unwritten as well.
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            // A null is let through, because it asks for the empty value that a first version has
            // anyway.
            if (it.key() == "whatsNew" && firstVersion(*v) && !it->is_null()) {
                return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID",
                              "An attribute value is not acceptable for the current resource state.",
                              {"The attribute 'whatsNew' can not be edited on the first version of an app. - "
                               "/data/attributes/whatsNew"});
            }
            // Promotional text can be changed in any state, even when the version is on sale. The
            // locale is excluded because it arrives only with a create request. Every other text
            // needs an editable version.
            if (it.key() != "promotionalText" && it.key() != "locale" && !editable(v->state)) {
                return notEditable(it.key());
            }
            // Counts bytes, not characters: 60 letters "é" take 120 bytes in UTF-8 and are
            // refused, while 100 plain ASCII characters just fit. The description and What's New
            // below are measured in characters with utf8Length instead.
            if (it.key() == "keywords" && it->is_string() && it->get<std::string>().size() > 100) {
                return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "An attribute value is invalid.",
                              {"Keywords are limited to 100 bytes. - /data/attributes/keywords"});
            }
            if ((it.key() == "description" || it.key() == "whatsNew") && it->is_string() &&
                utf8Length(it->get<std::string>()) > 4000) {
                return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "An attribute value is invalid.",
                              {"The attribute '" + it.key() + "' is limited to 4000 characters."});
            }
        }
        if (createLocalization) {
            const std::string locale = attributes["locale"];
            // A version has one localization per locale; without this test two records could give
            // different texts for the same language.
            for (const auto& l : versionLocalizations) {
                if (l.versionId == versionId && l.locale == locale) {
                    return refuse(
                        409, "ENTITY_ERROR.RELATIONSHIP.INVALID", "The provided entity is invalid",
                        {"A localization for locale " + locale + " already exists for this version."});
                }
            }
            VersionLocalization made;
            made.id = detail::newUuid();
            made.versionId = versionId;
            made.locale = locale;
            made.screenshots = 3; // media come from App Store Connect, not from this client
            versionLocalizations.push_back(made);
            // Taken after the push_back, since adding an element can move the stored ones. From
            // here on the new and the patched record are handled alike.
            existing = &versionLocalizations.back();
        }
        // Merges the sent fields into the stored ones. A null is stored as null, which missing()
        // treats as not filled in, and a field that was not sent keeps its value.
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            if (it.key() != "locale") {
                existing->fields[it.key()] = *it;
            }
        }
        return answer(createLocalization ? 201 : 200, localizationJson(*existing));
    }
    if (req.method == "GET" &&
        detail::matchPath(path, "/appStoreVersionLocalizations/", "/appScreenshotSets", id)) {
        allowOnly({"include", "limit", "filter[screenshotDisplayType]"});
        const auto l = std::find_if(versionLocalizations.begin(), versionLocalizations.end(),
                                    [&id](const VersionLocalization& x) { return x.id == id; });
        if (l == versionLocalizations.end()) {
            return notFound("no App Store version localization has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        Json data = Json::array();
        // No screenshots means an empty list, not a set without pictures.
        if (l->screenshots > 0 && !on(Scenario::ScreenshotSetMissing)) {
            Json shots = Json::array();
            // Makes up an id for each picture from the localization's id. A count of 3 gives the
            // endings "-shot1", "-shot2" and "-shot3".
            for (int i = 1; i <= l->screenshots; ++i) {
                shots.push_back(Json{{"type", "appScreenshots"}, {"id", id + "-shot" + std::to_string(i)}});
            }
            Json set{{"type", "appScreenshotSets"},
                     {"id", id + "-set67"},
                     {"attributes", {{"screenshotDisplayType", "APP_IPHONE_67"}}}};
            // The pictures are linked only when the client asks for exactly this include;
            // otherwise the set comes without relationships and cannot be judged complete or empty
            // from the answer.
            if (param("include") == std::optional<std::string>("appScreenshots")) {
                set["relationships"] = {{"appScreenshots", {{"data", shots}}}};
            }
            data.push_back(std::move(set));
        }
        detail::answerApiJson(res, 200, releaseList(data, baseUrl() + req.target));
        return true;
    }
    // ---- App Review details
    if (req.method == "GET" && detail::matchPath(path, "/appStoreVersions/", "/appStoreReviewDetail", id)) {
        allowOnly({});
        if (!storeVersionById(id)) {
            return notFound("no App Store version has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        // A version without review details gets null data and status 200, which tells a client to
        // create the record rather than patch it.
        const ReviewDetail* d = reviewOf(id);
        return answer(200, d ? reviewJson(*d) : Json());
    }
    const bool createReview = req.method == "POST" && path == "/appStoreReviewDetails";
    const bool patchReview =
        req.method == "PATCH" && detail::matchPath(path, "/appStoreReviewDetails/", "", id);
    // Create and patch share the checks and the final merge. They differ in where the version
    // comes from, in the test for an existing record and in the status of the answer.
    if (createReview || patchReview) {
        allowOnly({});
        ReviewDetail* existing = nullptr;
        for (auto& d : reviewDetails) {
            existing = patchReview && d.id == id ? &d : existing;
        }
        if (patchReview && !existing) {
            return notFound("no App Store review detail has the id " + id);
        }
        std::vector<std::pair<std::string, Kind>> allowed;
        for (const char* field : kReviewFields) {
            allowed.emplace_back(field,
                                 std::string(field) == "demoAccountRequired" ? Kind::boolean : Kind::text);
        }
        std::string versionId = existing ? existing->versionId : std::string();
        if (const Json* data =
                createReview ? writeData(body, "appStoreReviewDetails", {"attributes", "relationships"}, p)
                             : writeData(body, "appStoreReviewDetails", {"id", "attributes"}, p, id)) {
            checkAttributes((*data)["attributes"], allowed, p);
            if (createReview) {
                versionId = relationshipId(*data, "appStoreVersion", "appStoreVersions", p);
            }
        }
        if (!p.empty()) {
            return malformed();
        }
        if (!storeVersionById(versionId)) {
            return notFound("data.relationships.appStoreVersion names no App Store version");
        }
        // One record per version is the rule reviewOf depends on, as it returns the first match. A
        // client that finds a record has to patch it.
        if (createReview && reviewOf(versionId)) {
            return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID", "The provided entity is invalid",
                          {"The App Store version has App Store review details already."});
        }
        const Json& attributes = body["data"]["attributes"];
        // rfind with position 0 can match only at the very start, so it gives 0 for a number
        // beginning with '+' and npos for one beginning with "00". A null or absent phone number
        // passes here and is reported later by missing().
        if (attributes.contains("contactPhone") && attributes["contactPhone"].is_string() &&
            attributes["contactPhone"].get<std::string>().rfind('+', 0) != 0) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "An attribute value is invalid.",
                          {"The phone number must be in international format, starting with +. - "
                           "/data/attributes/contactPhone"});
        }
        if (createReview) {
            // The record starts empty and is filled by the loop below. The pointer is taken after
            // the insertion, because adding an element can move the stored ones.
            reviewDetails.push_back(ReviewDetail{detail::newUuid(), versionId, Json::object()});
            existing = &reviewDetails.back();
        }
        // Attributes that were not sent keep their values, so a client can patch a single contact
        // field.
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            existing->attributes[it.key()] = *it;
        }
        return answer(createReview ? 201 : 200, reviewJson(*existing));
    }
    // ---- phased release
    if (req.method == "GET" &&
        detail::matchPath(path, "/appStoreVersions/", "/appStoreVersionPhasedRelease", id)) {
        allowOnly({});
        if (!storeVersionById(id)) {
            return notFound("no App Store version has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        const PhasedRelease* r = phasedOf(id);
        return answer(200, r ? phasedJson(*r) : Json());
    }
    if (req.method == "POST" && path == "/appStoreVersionPhasedReleases") {
        allowOnly({});
        std::string versionId;
        if (const Json* data =
                writeData(body, "appStoreVersionPhasedReleases", {"attributes", "relationships"}, p)) {
            checkAttributes((*data)["attributes"], {{"phasedReleaseState", Kind::text}}, p, true,
                            {{"phasedReleaseState", {"INACTIVE", "ACTIVE", "PAUSED", "COMPLETE"}}});
            versionId = relationshipId(*data, "appStoreVersion", "appStoreVersions", p);
        }
        if (!p.empty()) {
            return malformed();
        }
        StoreVersion* v = storeVersionById(versionId);
        if (!v) {
            return notFound("data.relationships.appStoreVersion names no App Store version");
        }
        // A phased release hands an update gradually to existing users, so a version needs a
        // predecessor on its platform. The test comes before the one for an existing record, and
        // both before anything is stored.
        if (firstVersion(*v)) {
            return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID", "The provided entity is invalid",
                          {"Phased release is not available for the first version of an app."});
        }
        if (phasedOf(versionId)) {
            return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID", "The provided entity is invalid",
                          {"The App Store version has a phased release already."});
        }
        PhasedRelease made;
        made.id = detail::newUuid();
        made.versionId = versionId;
        phasedReleases.push_back(made);
        return answer(201, phasedJson(phasedReleases.back()));
    }
    if ((req.method == "PATCH" || req.method == "DELETE") &&
        detail::matchPath(path, "/appStoreVersionPhasedReleases/", "", id)) {
        allowOnly({});
        const auto found = std::find_if(phasedReleases.begin(), phasedReleases.end(),
                                        [&id](const PhasedRelease& r) { return r.id == id; });
        if (found == phasedReleases.end()) {
            return notFound("no phased release has the id " + id);
        }
        if (req.method == "DELETE") {
            // INACTIVE means that the version has not been released yet, so the plan can still be
            // dropped. Once it runs, it can only be paused, resumed or completed through the PATCH
            // below.
            if (found->state != "INACTIVE") {
                return refuse(409, "STATE_ERROR",
                              "The request cannot be fulfilled because of the state of the resource.",
                              {"A phased release that has started cannot be deleted."});
            }
            phasedReleases.erase(found);
            res.status = 204;
            return true;
        }
        if (const Json* data =
                writeData(body, "appStoreVersionPhasedReleases", {"id", "attributes"}, p, id)) {
            checkAttributes((*data)["attributes"], {{"phasedReleaseState", Kind::text}}, p, false,
                            {{"phasedReleaseState", {"INACTIVE", "ACTIVE", "PAUSED", "COMPLETE"}}});
            // An empty attributes object passes checkAttributes, so the one attribute this request
            // is about has to be demanded here.
            if (!(*data)["attributes"].contains("phasedReleaseState")) {
                p.push_back("data.attributes.phasedReleaseState is required");
            }
        }
        if (!p.empty()) {
            return malformed();
        }
        const std::string wanted = body["data"]["attributes"]["phasedReleaseState"];
        const std::string now = found->state;
        // ACTIVE and PAUSED can change into each other, and both can jump to COMPLETE. INACTIVE
        // cannot be made ACTIVE by hand, because it starts with the release of the version, and
        // COMPLETE is final. Asking for the present state is accepted and changes nothing.
        const bool allowed = (wanted == "PAUSED" && now == "ACTIVE") ||
                             (wanted == "ACTIVE" && now == "PAUSED") ||
                             (wanted == "COMPLETE" && (now == "ACTIVE" || now == "PAUSED")) || wanted == now;
        // A release that has already been paused for 30 days in total cannot be paused again.
        // pausedDays adds up over several pauses and grows in advancePhasedRelease. With 29 days a
        // pause is still accepted.
        if (!allowed || (wanted == "PAUSED" && found->pausedDays >= 30)) {
            return refuse(409, "STATE_ERROR",
                          "The request cannot be fulfilled because of the state of the resource.",
                          {"The phased release cannot go from " + now + " to " + wanted + "."});
        }
        found->state = wanted;
        // Completing early means that everyone gets the update, so the day jumps to 7, the same
        // last day at which advancePhasedRelease stops.
        if (wanted == "COMPLETE") {
            found->day = 7;
        }
        return answer(200, phasedJson(*found));
    }
    // ---- review submissions
    if (req.method == "GET" && path == "/reviewSubmissions") {
        allowOnly({"filter[app]", "filter[platform]", "filter[state]", "limit"});
        const auto app = param("filter[app]");
        if (!app || app->empty()) {
            p.push_back("GET /v1/reviewSubmissions needs filter[app]");
        }
        if (!p.empty()) {
            return badQuery();
        }
        // Finishes pending cancellations and delayed rejections first, so the list shows their
        // outcome. In the stale draft scenario this call can also add the draft that is then
        // listed.
        settleReviews(*app);
        Json data = Json::array();
        for (const auto& s : submissions) {
            // The state filter is looked for inside the parameter's text, which lets a
            // comma-separated list such as "READY_FOR_REVIEW,IN_REVIEW" match either state. A
            // filter that was not sent lets everything through.
            if (s.appAppleId == *app &&
                (!param("filter[platform]") || *param("filter[platform]") == s.platform) &&
                (!param("filter[state]") || param("filter[state]")->find(s.state) != std::string::npos)) {
                data.push_back(submissionJson(s));
            }
        }
        detail::answerApiJson(res, 200, releaseList(data, baseUrl() + req.target));
        return true;
    }
    if (req.method == "GET" && detail::matchPath(path, "/reviewSubmissions/", "/items", id)) {
        allowOnly({"include", "limit"});
        const auto s = std::find_if(submissions.begin(), submissions.end(),
                                    [&id](const ReviewSubmission& x) { return x.id == id; });
        if (s == submissions.end()) {
            return notFound("no review submission has the id " + id);
        }
        if (!p.empty()) {
            return badQuery();
        }
        Json data = Json::array();
        // Removed items are listed too, with their state, so a client has to skip them itself.
        // Nothing is settled on this route.
        for (const auto& item : s->items) {
            Json entry{
                {"type", "reviewSubmissionItems"}, {"id", item.id}, {"attributes", {{"state", item.state}}}};
            if (param("include") == std::optional<std::string>("appStoreVersion")) {
                // An item of another kind (an in-app event, say) has no version.
                const Json linked = item.versionId.empty()
                                        ? Json()
                                        : Json{{"type", "appStoreVersions"}, {"id", item.versionId}};
                entry["relationships"] = {{"appStoreVersion", {{"data", linked}}}};
            }
            data.push_back(std::move(entry));
        }
        detail::answerApiJson(res, 200, releaseList(data, baseUrl() + req.target));
        return true;
    }
    if (req.method == "POST" && path == "/reviewSubmissions") {
        allowOnly({});
        std::string appId;
        if (const Json* data = writeData(body, "reviewSubmissions", {"attributes", "relationships"}, p)) {
            checkAttributes((*data)["attributes"], {{"platform", Kind::text}}, p, true,
                            {{"platform", {"IOS", "MAC_OS", "TV_OS", "VISION_OS"}}});
            appId = relationshipId(*data, "app", "apps", p);
        }
        if (!p.empty()) {
            return malformed();
        }
        if (!appByAppleId(appId)) {
            return notFound("data.relationships.app names no app");
        }
        // A request without a platform is taken as one for IOS, and the search for an open
        // submission below uses that value.
        const std::string platform =
            body["data"].value("attributes", Json::object()).value("platform", std::string("IOS"));
        // One open submission per app and platform is allowed. The refusal names the id and state
        // of the one in the way, so a client can find it and reuse or cancel it.
        for (const auto& s : submissions) {
            if (s.appAppleId == appId && s.platform == platform && openSubmission(s.state)) {
                return refuse(409, "STATE_ERROR",
                              "The request cannot be fulfilled because of the state of another resource.",
                              {"There is another review submission in progress for this app and platform (" +
                               s.id + ", " + s.state + ")."});
            }
        }
        // The state is left at the record's default. Items can be added only in READY_FOR_REVIEW
        // or UNRESOLVED_ISSUES, and submittedDate stays empty, which reads as null, until the
        // submission is sent.
        ReviewSubmission made;
        made.id = detail::newUuid();
        made.appAppleId = appId;
        made.platform = platform;
        submissions.push_back(made);
        return answer(201, submissionJson(made));
    }
    if (req.method == "POST" && path == "/reviewSubmissionItems") {
        allowOnly({});
        std::string submissionId;
        std::string versionId;
        if (const Json* data = writeData(body, "reviewSubmissionItems", {"relationships"}, p)) {
            const Json& relationships = (*data)["relationships"];
            // With two relationships in all and both names demanded below, nothing else can be in
            // the object. Several items therefore need one request each.
            if (!relationships.is_object() || relationships.size() != 2) {
                p.push_back("data.relationships must name the submission and exactly one item");
            }
            submissionId = relationshipId(*data, "reviewSubmission", "reviewSubmissions", p);
            versionId = relationshipId(*data, "appStoreVersion", "appStoreVersions", p);
        }
        if (!p.empty()) {
            return malformed();
        }
        const auto s = std::find_if(submissions.begin(), submissions.end(),
                                    [&](const ReviewSubmission& x) { return x.id == submissionId; });
        StoreVersion* v = storeVersionById(versionId);
        if (s == submissions.end() || !v) {
            return notFound("the relationships name no review submission or App Store version");
        }
        for (const auto& other : submissions) {
            for (const auto& item : other.items) {
                // Covers the target submission as well, so adding the same version twice is
                // refused. Removed items and closed submissions do not count, which lets a version
                // be attached again after a cancellation.
                if (item.versionId == versionId && item.state != "REMOVED" && openSubmission(other.state)) {
                    return refuse(
                        409, "ENTITY_ERROR.RELATIONSHIP.INVALID", "The provided entity is invalid",
                        {"The appStoreVersion is already attached to review submission " + other.id + "."});
                }
            }
        }
        // After WAITING_FOR_REVIEW the content of a submission is fixed. UNRESOLVED_ISSUES is
        // accepted so that items can be added after a rejection.
        if (s->state != "READY_FOR_REVIEW" && s->state != "UNRESOLVED_ISSUES") {
            return refuse(409, "STATE_ERROR",
                          "The request cannot be fulfilled because of the state of the resource.",
                          {"Items cannot be added to a review submission in state " + s->state + "."});
        }
        const std::vector<std::string> lacking = missing(*v);
        if (!lacking.empty()) {
            // The first detail names the version as a whole and the following ones give each thing
            // it lacks, in the order in which missing() found them.
            std::vector<std::string> details{"appStoreVersions with id '" + versionId +
                                             "' is not in valid state. - This resource cannot be reviewed, "
                                             "please check associated errors to see why."};
            details.insert(details.end(), lacking.begin(), lacking.end());
            return refuse(409, "ENTITY_ERROR", "The provided entity is not in a valid state", details);
        }
        // The item and the version enter READY_FOR_REVIEW together. The version is still editable
        // in that state; it is closed to most edits once the submission is sent.
        s->items.push_back(SubmissionItem{detail::newUuid(), versionId, "READY_FOR_REVIEW"});
        v->state = "READY_FOR_REVIEW";
        Json made{{"type", "reviewSubmissionItems"},
                  {"id", s->items.back().id},
                  {"attributes", {{"state", "READY_FOR_REVIEW"}}}};
        return answer(201, made);
    }
    if (req.method == "PATCH" && detail::matchPath(path, "/reviewSubmissions/", "", id)) {
        allowOnly({});
        const auto s = std::find_if(submissions.begin(), submissions.end(),
                                    [&id](const ReviewSubmission& x) { return x.id == id; });
        if (s == submissions.end()) {
            return notFound("no review submission has the id " + id);
        }
        if (const Json* data = writeData(body, "reviewSubmissions", {"id", "attributes"}, p, id)) {
            checkAttributes((*data)["attributes"],
                            {{"submitted", Kind::boolean}, {"canceled", Kind::boolean}}, p, false);
            // One request either submits or cancels. An empty object and one with both attributes
            // are refused here, so the code below can take "not canceled" to mean submitted.
            if ((*data)["attributes"].size() != 1) {
                p.push_back("data.attributes must hold submitted or canceled, alone");
            }
        }
        if (!p.empty()) {
            return malformed();
        }
        const Json& attributes = body["data"]["attributes"];
        if (attributes.contains("canceled")) {
            // CANCELING counts as open but is already on its way out, so it is excluded
            // separately. A COMPLETE submission fails the first test.
            if (!openSubmission(s->state) || s->state == "CANCELING") {
                return refuse(409, "STATE_ERROR",
                              "The request cannot be fulfilled because of the state of the resource.",
                              {"A review submission in state " + s->state + " cannot be canceled."});
            }
            s->state = "CANCELING";
            for (auto& item : s->items) {
                if (StoreVersion* v = storeVersionById(item.versionId)) {
                    // A version that was only attached goes back to PREPARE_FOR_SUBMISSION as if
                    // nothing had happened, while one already sent, say in WAITING_FOR_REVIEW,
                    // becomes DEVELOPER_REJECTED. Both states are editable, so work on it can
                    // continue at once.
                    v->state =
                        v->state == "READY_FOR_REVIEW" ? "PREPARE_FOR_SUBMISSION" : "DEVELOPER_REJECTED";
                }
                // Removed items stay in the list as a record but no longer tie up their version.
                // The submission itself reaches COMPLETE only at the next read that settles it.
                item.state = "REMOVED";
            }
            return answer(200, submissionJson(*s));
        }
        // A submission whose items were all removed counts as empty, so the size of the list would
        // not be enough.
        const bool anyItem = std::any_of(s->items.begin(), s->items.end(),
                                         [](const SubmissionItem& item) { return item.state != "REMOVED"; });
        // UNRESOLVED_ISSUES is accepted so that a rejected submission can be sent again after a
        // correction.
        if (s->state != "READY_FOR_REVIEW" && s->state != "UNRESOLVED_ISSUES") {
            return refuse(409, "STATE_ERROR",
                          "The request cannot be fulfilled because of the state of the resource.",
                          {"A review submission in state " + s->state + " cannot be submitted."});
        }
        if (!anyItem) {
            return refuse(409, "STATE_ERROR",
                          "The request cannot be fulfilled because of the state of the resource.",
                          {"The review submission has no items to submit."});
        }
        for (auto& item : s->items) {
            StoreVersion* v = storeVersionById(item.versionId);
            // Removed items must not pull their version into the review. Items of another kind,
            // which have no version, are passed over as well, though they do count as something to
            // submit.
            if (item.state == "REMOVED" || !v) {
                continue;
            }
            // The version was complete when it was attached, but its texts, build and contacts
            // could be edited since then, so the check is repeated at the last moment.
            if (const auto lacking = missing(*v); !lacking.empty()) {
                std::vector<std::string> details{"appStoreVersions with id '" + v->id +
                                                 "' is not in valid state."};
                details.insert(details.end(), lacking.begin(), lacking.end());
                return refuse(409, "ENTITY_ERROR", "The provided entity is not in a valid state", details);
            }
            item.state = "READY_FOR_REVIEW";
            v->state = "WAITING_FOR_REVIEW";
            // Only the first version submitted to this server is affected, whatever its app, so a
            // second attempt goes through. The rejection is just marked here and applied by
            // settleReviews: this answer still shows WAITING_FOR_REVIEW and the next read shows
            // REJECTED.
            if (on(Scenario::AppStoreRejected) && !rejectedOnce) {
                rejectedOnce = true;
                v->rejectAtNextRead = true;
            }
        }
        s->state = "WAITING_FOR_REVIEW";
        // Set anew each time, so after a second attempt it is the date of the latest submission.
        s->submittedDate = detail::nowIso8601();
        return answer(200, submissionJson(*s));
    }
    // ---- release requests
    if (req.method == "POST" && path == "/appStoreVersionReleaseRequests") {
        allowOnly({});
        std::string versionId;
        if (const Json* data = writeData(body, "appStoreVersionReleaseRequests", {"relationships"}, p)) {
            versionId = relationshipId(*data, "appStoreVersion", "appStoreVersions", p);
        }
        if (!p.empty()) {
            return malformed();
        }
        StoreVersion* v = storeVersionById(versionId);
        if (!v) {
            return notFound("data.relationships.appStoreVersion names no App Store version");
        }
        // A version gets here by an approval with any release type but AFTER_APPROVAL. It leaves
        // the state a few lines below, so a repeated request for the same version is refused.
        if (v->state != "PENDING_DEVELOPER_RELEASE") {
            return refuse(409, "STATE_ERROR",
                          "The request cannot be fulfilled because of the state of the resource.",
                          {"The App Store version is in state " + v->state +
                           "; only a version pending developer release can be released."});
        }
        // Counts accepted requests only; releaseRequests reports it, so a test can tell whether a
        // client released once.
        ++releaseRequestCount;
        v->state = "READY_FOR_DISTRIBUTION";
        // The manual counterpart of the start in applyVerdict: the version goes on sale now, so a
        // waiting phased release begins with day 1. Without one, the version is simply available
        // to everyone.
        if (PhasedRelease* r = phasedOf(v->id); r && r->state == "INACTIVE") {
            r->state = "ACTIVE";
            r->day = 1;
            r->startDate = detail::nowIso8601();
        }
        // The request is not stored. Its id is made for the answer and cannot be looked up
        // afterwards.
        return answer(201, Json{{"type", "appStoreVersionReleaseRequests"}, {"id", detail::newUuid()}});
    }
    // Nothing has been written to res at this point, so the caller is free to try other routes or
    // answer that the path is unknown.
    return false;
}

// ---- configuration and introspection

std::string SandboxServer::presetProcessedBuild(const std::string& appAppleId, const std::string& version,
                                                const std::string& buildNumber,
                                                const std::string& processingState) {
    // Called before the mutex is taken, since the public methods here lock on their own and
    // holding the guard across such a call could lock the same mutex twice.
    const std::string uploadId = presetPublicBuildUpload(appAppleId, version, buildNumber, "COMPLETE");
    std::lock_guard lock(impl_->mutex);
    Impl::Build* upload = impl_->publicBuildById(uploadId);
    Impl::TestBuild& build = impl_->testBuildOf(*upload);
    build.usesNonExemptEncryption = impl_->nextBuildsEncryption;
    // VALID is expressed by having no entry. The build route depends on this, as it refuses any
    // build found in buildStates.
    if (processingState != "VALID") {
        impl_->buildStates[build.id] = processingState;
    }
    return build.id;
}

// Replaces the whole list of pairs of locale and privacy policy address. The locales then count in
// missing(): a version without a localization for one of them cannot be added to a submission.
void SandboxServer::setAppInfoLocales(const std::string& appAppleId,
                                      const std::vector<std::pair<std::string, std::string>>& locales) {
    std::lock_guard lock(impl_->mutex);
    impl_->appInfoOf(appAppleId).locales = locales;
}

// Passing no value puts the question back to unanswered, after which the API accepts one PATCH
// again and missing() reports the gap until then.
void SandboxServer::setContentRights(const std::string& appAppleId, std::optional<std::string> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->appInfoOf(appAppleId).contentRights = std::move(answer);
}

// Plays the part of App Review. A version that is not found is passed over without a sign, so a
// wrong version string shows only in the unchanged state. The version need not have been
// submitted.
void SandboxServer::reviewStoreVersion(const std::string& appAppleId, const std::string& version,
                                       ReviewVerdict verdict) {
    std::lock_guard lock(impl_->mutex);
    if (Impl::StoreVersion* v = impl_->storeVersionNamed(appAppleId, version)) {
        impl_->applyVerdict(*v, verdict);
    }
}

// Lets time pass for one phased release. Nothing happens when the version is unknown or its
// release is INACTIVE or COMPLETE.
void SandboxServer::advancePhasedRelease(const std::string& appAppleId, const std::string& version,
                                         int days) {
    std::lock_guard lock(impl_->mutex);
    const Impl::StoreVersion* v = impl_->storeVersionNamed(appAppleId, version);
    for (auto& r : impl_->phasedReleases) {
        if (v && r.versionId == v->id) {
            if (r.state == "ACTIVE") {
                // The day stops at 7, and reaching it completes the release. From day 5, three
                // more days give min(7, 8) = 7 and COMPLETE; one more day gives 6 and stays
                // ACTIVE.
                r.day = std::min(7, r.day + days);
                r.state = r.day >= 7 ? "COMPLETE" : r.state;
            } else if (r.state == "PAUSED") {
                // While paused the day stands still and the days are added to the total, which the
                // PATCH route compares with its limit of 30.
                r.pausedDays += days;
            }
        }
    }
}

// Returns copies made under the lock, so the caller can read them while the server goes on.
// Nothing is settled here: a rejection that waits for the next API read does not show yet.
std::vector<StoreVersionSnapshot> SandboxServer::storeVersions(const std::string& appAppleId) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<StoreVersionSnapshot> list;
    for (const auto& v : impl_->appStoreVersions) {
        if (v.appAppleId != appAppleId) {
            continue;
        }
        // Filled by position, so the order must follow the members of the struct. The last values
        // stand for a version without localizations, review details or a phased release and are
        // replaced below where records exist.
        StoreVersionSnapshot snapshot{
            v.id, v.versionString, v.state, v.attributes, v.buildId, {}, Json(), {}, 0, 0};
        for (const auto& l : impl_->versionLocalizations) {
            if (l.versionId == v.id) {
                snapshot.localizations.emplace_back(l.locale, l.fields);
            }
        }
        for (const auto& d : impl_->reviewDetails) {
            if (d.versionId == v.id) {
                snapshot.reviewDetail = d.attributes;
            }
        }
        for (const auto& r : impl_->phasedReleases) {
            if (r.versionId == v.id) {
                snapshot.phasedState = r.state;
                snapshot.phasedDay = r.day;
                snapshot.phasedPausedDays = r.pausedDays;
            }
        }
        list.push_back(std::move(snapshot));
    }
    return list;
}

// Shows the stored state without settling, so a canceled submission is seen as CANCELING until an
// API read completes it.
std::vector<ReviewSubmissionSnapshot> SandboxServer::reviewSubmissions(const std::string& appAppleId) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<ReviewSubmissionSnapshot> list;
    for (const auto& s : impl_->submissions) {
        if (s.appAppleId != appAppleId) {
            continue;
        }
        ReviewSubmissionSnapshot snapshot{s.id, s.state, {}};
        for (const auto& item : s.items) {
            // Leaves out removed items, so a canceled submission has no version ids. An item of
            // another kind appears as an empty id.
            if (item.state != "REMOVED") {
                snapshot.versionIds.push_back(item.versionId);
            }
        }
        list.push_back(std::move(snapshot));
    }
    return list;
}

// Puts a submission in place without the checks of the API: another open one may exist, the
// version may be incomplete, and the version's own state is not changed. The platform is the
// record's default.
std::string SandboxServer::presetReviewSubmission(const std::string& appAppleId, const std::string& state,
                                                  const std::string& version) {
    std::lock_guard lock(impl_->mutex);
    Impl::ReviewSubmission made;
    made.id = detail::newUuid();
    made.appAppleId = appAppleId;
    made.state = state;
    // An empty or unknown version string gives an item without a version, which the API then shows
    // as an item of another kind with no version linked.
    const Impl::StoreVersion* v = version.empty() ? nullptr : impl_->storeVersionNamed(appAppleId, version);
    made.items.push_back(
        Impl::SubmissionItem{detail::newUuid(), v ? v->id : std::string(), "READY_FOR_REVIEW"});
    impl_->submissions.push_back(made);
    return made.id;
}

int SandboxServer::releaseRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->releaseRequestCount;
}

} // namespace sandbox
