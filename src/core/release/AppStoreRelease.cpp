/*
 * Takes an App Store version from its build to the review submission, and serves the later steps:
 * releasing an approved version, steering its phased rollout and listing where things stand. Each
 * command makes a Run, which does the reads, plans or sends the writes and gathers findings into
 * one ReleaseResult. submit first brings version, build, declarations, texts and review details
 * into shape, then judges the picture those writes left, and opens the review submission only when
 * nothing was found. Errors end in a result of kind failed, while a cancellation is passed on as
 * an exception.
 */
#include "core/release/AppStoreRelease.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/CancelHandle.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/publicapi/PublicApiClient.h"

#include <algorithm>
#include <array>

namespace {

// Marks the ids of resources that are only planned, so that they can pass through later steps like
// real ones and still be recognised: placeholderFor("appStoreVersions") gives "{new
// appStoreVersions}".
const char kNewPrefix[] = "{new ";

// The iPhone display classes of which App Store Connect needs at least one screenshot set: the 6.9"
// (APP_IPHONE_67 takes its sizes), 6.5" or 6.1" class.
constexpr std::array kRequiredIphoneClasses{"APP_IPHONE_67", "APP_IPHONE_65", "APP_IPHONE_61"};

// The questions of the age-rating declaration; a null answer blocks the submission.
constexpr std::array kAgeRatingQuestions{
    "advertising",
    "ageAssurance",
    "alcoholTobaccoOrDrugUseOrReferences",
    "contests",
    "gambling",
    "gamblingSimulated",
    "gunsOrOtherWeapons",
    "healthOrWellnessTopics",
    "horrorOrFearThemes",
    "lootBox",
    "matureOrSuggestiveThemes",
    "medicalOrTreatmentInformation",
    "messagingAndChat",
    "parentalControls",
    "profanityOrCrudeHumor",
    "sexualContentGraphicAndNudity",
    "sexualContentOrNudity",
    "unrestrictedWebAccess",
    "userGeneratedContent",
    "violenceCartoonOrFantasy",
    "violenceRealistic",
    "violenceRealisticProlongedGraphicOrSadistic",
};

constexpr std::array kReviewContact{"contactFirstName", "contactLastName", "contactPhone", "contactEmail"};

// Open review submissions: one per platform may exist, and each stands in the way of another.
bool isOpenSubmission(const QString& state) {
    // The list decides what submit reuses, cancels or reports and which submission status names in
    // its result; one in another state, such as COMPLETE, is passed over.
    return state == QLatin1String("READY_FOR_REVIEW") || state == QLatin1String("WAITING_FOR_REVIEW") ||
           state == QLatin1String("IN_REVIEW") || state == QLatin1String("UNRESOLVED_ISSUES") ||
           state == QLatin1String("CANCELING") || state == QLatin1String("COMPLETING");
}

// States a version reaches once it was submitted: a rerun has nothing left to send.
bool isSubmittedVersionState(const QString& state) {
    // Shares no state with isEditableVersionState. A state in neither list, or an empty one, makes
    // submit report version_not_editable and makes status skip the read of the phased release.
    return state == QLatin1String("WAITING_FOR_REVIEW") || state == QLatin1String("IN_REVIEW") ||
           state == QLatin1String("WAITING_FOR_EXPORT_COMPLIANCE") ||
           state == QLatin1String("PENDING_DEVELOPER_RELEASE") ||
           state == QLatin1String("PENDING_APPLE_RELEASE") ||
           state == QLatin1String("PROCESSING_FOR_DISTRIBUTION") ||
           state == QLatin1String("READY_FOR_DISTRIBUTION") || state == QLatin1String("ACCEPTED");
}

Json ref(const char* type, const QString& id) {
    Json value = Json::object();
    value["type"] = type;
    value["id"] = toStd(id);
    return value;
}

Json relation(const char* type, const QString& id) {
    Json value = Json::object();
    value["data"] = ref(type, id);
    return value;
}

// Absent attributes, an absent name and a JSON null all come back as null, so callers can treat
// them alike as unanswered. A null resource is accepted too, because find on it gives end().
Json attributeOf(const Json& resource, const char* name) {
    const auto attributes = resource.find("attributes");
    if (attributes == resource.end() || !attributes->is_object()) {
        return Json();
    }
    const auto found = attributes->find(name);
    return found == attributes->end() ? Json() : *found;
}

QString textOf(const Json& resource, const char* name) {
    const Json value = attributeOf(resource, name);
    return value.is_string() ? fromStd(value.get<std::string>()) : QString();
}

bool isPlaceholder(const QString& id) {
    return id.startsWith(QLatin1String(kNewPrefix));
}

QString placeholderFor(const QString& collection) {
    return QLatin1String(kNewPrefix) + collection + QLatin1Char('}');
}

// The id of the to-one relationship `name` of a resource, when the answer linked it.
QString linkedId(const Json& resource, const char* name) {
    // Each level is tested before it is entered, since a relationship may come without "data". The
    // empty string then means only that the answer did not link a resource, not that there is
    // none.
    const auto relationships = resource.find("relationships");
    if (relationships == resource.end() || !relationships->is_object()) {
        return {};
    }
    const auto found = relationships->find(name);
    if (found == relationships->end() || !found->is_object()) {
        return {};
    }
    const auto data = found->find("data");
    return data != found->end() && data->is_object() ? json::text(*data, "id") : QString();
}

// Queries of the reads, made outside the coroutines' co_await expressions (GCC 12 cannot keep an
// initializer list's array alive across a suspension).
QString limitQuery(int limit) {
    return formEncodedQuery({{QStringLiteral("limit"), QString::number(limit)}});
}

QString includeQuery(const QString& include) {
    return formEncodedQuery(
        {{QStringLiteral("include"), include}, {QStringLiteral("limit"), QStringLiteral("50")}});
}

QString versionsQuery(const QString& platform) {
    return formEncodedQuery(
        {{QStringLiteral("filter[platform]"), platform}, {QStringLiteral("limit"), QStringLiteral("200")}});
}

QString submissionsQuery(const QString& appId, const QString& platform) {
    return formEncodedQuery({{QStringLiteral("filter[app]"), appId},
                             {QStringLiteral("filter[platform]"), platform},
                             {QStringLiteral("limit"), QStringLiteral("200")}});
}

} // namespace

// In these states submit takes a version as the one to prepare: it may be renamed to the requested
// string and receive a build, texts and review details. The rejected states belong here because
// such a version can go to review again as the same resource.
bool isEditableVersionState(const QString& state) {
    return state == QLatin1String("PREPARE_FOR_SUBMISSION") || state == QLatin1String("READY_FOR_REVIEW") ||
           state == QLatin1String("DEVELOPER_REJECTED") || state == QLatin1String("REJECTED") ||
           state == QLatin1String("METADATA_REJECTED") || state == QLatin1String("INVALID_BINARY");
}

// Builds the message in two parts: what was refused and in which words, then one piece of advice
// picked by the chain below. Both the answer's text and the write's resource are consulted, as one
// status such as 409 covers many causes.
QString explainRefusal(int status, const Json& body, const PlannedWrite& write,
                       const Translations& catalogue) {
    const auto tr = [&catalogue](const char* key) { return catalogue.translate(QString::fromLatin1(key)); };
    QStringList details;
    QString code;
    if (body.is_object() && body.contains("errors") && body["errors"].is_array()) {
        for (const Json& entry : body["errors"]) {
            if (!entry.is_object()) {
                continue;
            }
            // The first entry that has a code supplies it, while the details of all entries are
            // kept; an entry without "detail" gives its "title", and one with neither gives an
            // empty text.
            code = code.isEmpty() ? json::optionalText(entry, "code").value_or(QString()) : code;
            details << json::optionalText(entry, "detail")
                           .value_or(json::optionalText(entry, "title").value_or(QString()));
        }
    }
    const QString said = details.isEmpty() ? jsonTextForm(body) : details.join(QStringLiteral("; "));
    const QString words = said.toLower();
    const QString target = QString::fromLatin1(write.method) + QLatin1Char(' ') + write.resource;
    const char* advice = "release_refused_other";
    // The first match wins, so the order carries meaning. A PATCH of
    // /v1/appStoreVersions/7/relationships/build answered with "cannot be edited" gets the advice
    // on editable states, not the one on builds, because that wording is tested before the
    // address. release_refused_other remains when nothing fits.
    if (words.contains(QLatin1String("cannot create a new version"))) {
        advice = "release_refused_new_version";
    } else if (write.resource.startsWith(QLatin1String("/v1/apps/"))) {
        advice = "release_refused_content_rights";
    } else if (words.contains(QLatin1String("cannot be edited")) ||
               words.contains(QLatin1String("can not be modified"))) {
        advice = "release_refused_not_editable";
    } else if (write.resource.endsWith(QLatin1String("/relationships/build")) ||
               words.contains(QLatin1String("build could not be added"))) {
        advice = "release_refused_build";
    } else if (write.resource.startsWith(QLatin1String("/v1/appStoreVersionPhasedReleases"))) {
        advice = "release_refused_phased";
    } else if (words.contains(QLatin1String("already")) &&
               write.resource == QLatin1String("/v1/reviewSubmissionItems")) {
        advice = "release_refused_already_attached";
    } else if (words.contains(QLatin1String("must provide a value")) ||
               words.contains(QLatin1String("not in valid state")) ||
               words.contains(QLatin1String("missing"))) {
        advice = "release_refused_incomplete";
    } else if (write.method == "POST" && write.resource == QLatin1String("/v1/reviewSubmissions")) {
        // Reached by the creation of a submission, which has this exact address. The branch below,
        // with a slash at the end of its prefix, is for changes to an existing one, and
        // /v1/reviewSubmissionItems fits neither.
        advice = "release_refused_open_submission";
    } else if (status == 409 && write.resource.startsWith(QLatin1String("/v1/reviewSubmissions/"))) {
        advice = "release_refused_open_submission";
    }
    return tr("release_refused")
               .arg(target)
               .arg(status)
               .arg(code.isEmpty() ? said : code + QStringLiteral(": ") + said) +
           QLatin1Char(' ') + tr(advice);
}

// One command's run: the client, the mode, and what the run has learnt so far. A planned write
// changes the run's picture as if it had been sent, so that the readiness of a dry run judges the
// state the writes would leave.
struct AppStoreRelease::Run {
    // The coroutines below use this object after each suspension, so a Run has to outlive them;
    // the commands hold it as a local and await each call on the spot.
    AppStoreRelease& owner;
    ReleaseMode mode = ReleaseMode::submit;
    // Filled as the run goes, so what was learnt before an error (ids, findings, the count of
    // writes) is still in the result that the commands return after catching it.
    ReleaseResult result;

    QString tr(const char* key) const { return owner.catalogue_.translate(QString::fromLatin1(key)); }
    void line(const QString& text) const {
        if (owner.events_.line) {
            owner.events_.line(text);
        }
    }
    // A finding does not stop the run: it is passed to the listener at once and kept in the
    // result, so that one run can name everything that is wrong. submit tests the list once,
    // before it would open the review submission.
    void find(const char* code, const QString& message, const QString& locale = {},
              const QString& field = {}) {
        ReleaseFinding finding{QString::fromLatin1(code), message, locale, field};
        if (owner.events_.finding) {
            owner.events_.finding(finding);
        }
        result.findings << std::move(finding);
    }

    // Moves named locals into the request rather than passing temporaries, and takes name from
    // path before path is moved away. A status other than 200 leaves as an exception of the
    // client.
    QCoro::Task<Json> get(QString path, QString query) {
        QByteArray method = "GET";
        QString name = QStringLiteral("GET ") + path;
        std::optional<Json> none;
        const net::HttpResponse response = co_await owner.api_.request(
            std::move(method), std::move(path), std::move(query), std::move(none), 200, std::move(name));
        co_return response.body;
    }
    QCoro::Task<Json> list(QString path, QString query) {
        const Json body = co_await get(std::move(path), std::move(query));
        co_return json::array(body, "data");
    }
    // The "data" of a to-one read: the resource, or null when there is none.
    QCoro::Task<Json> one(QString path) {
        QString query;
        const Json body = co_await get(std::move(path), std::move(query));
        const Json& data = json::member(body, "data");
        // A to-one read with nothing behind it answers with a null "data". Returning null for it
        // lets callers test is_object() to choose between changing a resource and creating it.
        co_return data.is_object() ? data : Json();
    }

    // Sends a write (or, in a check or dry run, only plans it). Returns the resource the answer holds
    // (a placeholder with "{new <type>}" for the id of a planned create), null when it holds none.
    QCoro::Task<Json> apply(PlannedWrite write) {
        // Writes are held back here and nowhere else, so a new step has to send through apply to
        // respect a check or a dry run. Only a dry run shows the planned write to the listener.
        if (mode != ReleaseMode::submit) {
            if (mode == ReleaseMode::dryRun && owner.events_.write) {
                owner.events_.write(write, true);
            }
            Json made = Json::object();
            // A planned POST answers much as the service would: its type, a placeholder id and the
            // attributes it would have sent. Later steps recognise the id and skip the reads below
            // it. A planned PATCH gives null, and where its effect matters later the caller merges
            // the changes itself.
            if (write.method == "POST" && write.body.is_object()) {
                const QString type = fromStd(write.body["data"].value("type", std::string()));
                made["type"] = toStd(type);
                made["id"] = toStd(placeholderFor(type));
                made["attributes"] = write.body["data"].value("attributes", Json::object());
            }
            co_return made.empty() ? Json() : made;
        }
        std::optional<Json> body;
        if (!write.body.is_null()) {
            body = write.body;
        }
        net::HttpResponse response;
        try {
            QByteArray method = write.method;
            QString path = write.resource;
            QString name = QString::fromLatin1(write.method) + QLatin1Char(' ') + write.resource;
            response = co_await owner.api_.request(std::move(method), std::move(path), QString(),
                                                   std::move(body), write.expected, std::move(name));
        } catch (const net::HttpBadResponseError& e) {
            // These four statuses are taken as a refusal of this very write, so the user gets
            // words on what to do. Others, such as 500, are rethrown unchanged; 401 and 403 come
            // from the client as UploadErrors and pass by this handler.
            if (e.status() == 409 || e.status() == 422 || e.status() == 400 || e.status() == 404) {
                throw UploadError(explainRefusal(e.status(), e.body(), write, owner.catalogue_));
            }
            throw;
        }
        ++result.writes;
        if (owner.events_.write) {
            owner.events_.write(write, false);
        }
        // An answer without a resource gives null, whether it is a 204, a body that is not an
        // object or a "data" of another kind; callers that need the id have to test for it.
        if (response.status == 204 || !response.body.is_object()) {
            co_return Json();
        }
        const auto data = response.body.find("data");
        co_return data != response.body.end() && data->is_object() ? *data : Json();
    }

    // A PATCH of `attributes` of a resource, each only where it differs from what `current` holds;
    // none when nothing differs.
    static std::optional<PlannedWrite> patch(const char* type, const QString& id, const QString& resource,
                                             const Json& current, const Json& wanted,
                                             const QStringList& secret = {}) {
        PlannedWrite write;
        write.method = "PATCH";
        write.resource = resource;
        Json changed = Json::object();
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            const Json from = attributeOf(current, it.key().c_str());
            if (sameValue(from, *it)) {
                continue;
            }
            const QString name = fromStd(it.key());
            write.changes << AttributeChange{name, from, *it, secret.contains(name)};
            changed[it.key()] = *it;
        }
        if (write.changes.isEmpty()) {
            return std::nullopt;
        }
        Json data = ref(type, id);
        data["attributes"] = std::move(changed);
        write.body = Json::object();
        write.body["data"] = std::move(data);
        return write;
    }

    static PlannedWrite create(const char* type, Json attributes, Json relationships,
                               const QStringList& secret = {}) {
        // Every attribute counts as a change from null, since nothing existed before. The changes
        // are read off before the attributes are moved into the body. "attributes" is left out
        // when there are none, as for reviewSubmissionItems, while the relationships are always
        // sent.
        PlannedWrite write;
        write.method = "POST";
        write.resource = QStringLiteral("/v1/") + QString::fromLatin1(type);
        write.expected = 201;
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            const QString name = fromStd(it.key());
            write.changes << AttributeChange{name, Json(), *it, secret.contains(name)};
        }
        Json data = Json::object();
        data["type"] = type;
        if (!attributes.empty()) {
            data["attributes"] = std::move(attributes);
        }
        data["relationships"] = std::move(relationships);
        write.body = Json::object();
        write.body["data"] = std::move(data);
        return write;
    }

    // Merges the attributes a write set into the run's picture of a resource.
    static void merge(Json& resource, const PlannedWrite& write) {
        // Accepts null or an object without attributes and makes the missing levels, so the
        // picture can start from an answer that held no resource. Without the merge the readiness
        // tests would judge the old texts: a description just set would still be reported as
        // missing.
        if (!resource.is_object()) {
            resource = Json::object();
        }
        if (!resource.contains("attributes") || !resource["attributes"].is_object()) {
            resource["attributes"] = Json::object();
        }
        for (const AttributeChange& change : write.changes) {
            resource["attributes"][toStd(change.name)] = change.to;
        }
    }
};

AppStoreRelease::AppStoreRelease(PublicApiClient& api, const Translations& catalogue, ReleaseEvents events)
    : api_(api)
    , catalogue_(catalogue)
    , events_(std::move(events)) {}

// The writes of the early phases go out before the readiness tests. In submit mode a result of
// notReady can therefore mean that the version was prepared but not submitted; a second run finds
// those values in place and goes on from there.
QCoro::Task<ReleaseResult> AppStoreRelease::submit(SubmitRequest request, ReleaseMode mode) {
    Run run{*this, mode, {}};
    ReleaseResult& result = run.result;
    // Each phase sets this before its first request, so that the handler at the end can name the
    // step that broke. Keep the two together when phases are moved or added.
    const char* failedStep = "release_step_app";
    try {
        // ---- the app, and the build
        const PublicApp app = co_await api_.findApp(request.bundleId);
        run.line(run.tr("release_app_found").arg(app.name, app.id));

        failedStep = "release_step_build";
        Json build;
        {
            // preReleaseVersion.version is the version string of the build, while "version" is its
            // build number. A given build id makes the number irrelevant, so that filter is left
            // out and the id is compared in the loop. The sort puts the newest build first, which
            // the choice below depends on.
            QueryParameters filters{{QStringLiteral("filter[app]"), app.id},
                                    {QStringLiteral("filter[preReleaseVersion.version]"), request.version}};
            if (request.buildNumber && !request.buildId) {
                filters.emplace_back(QStringLiteral("filter[version]"), *request.buildNumber);
            }
            filters.emplace_back(QStringLiteral("sort"), QStringLiteral("-uploadedDate"));
            filters.emplace_back(QStringLiteral("limit"), QStringLiteral("50"));
            const Json builds = co_await run.list(QStringLiteral("/v1/builds"), formEncodedQuery(filters));
            for (const Json& candidate : builds) {
                const QString id = json::text(candidate, "id");
                // An asked-for build is taken even when it is expired or still processing; the
                // tests after the loop then say what is wrong with it.
                if (request.buildId) {
                    if (id == *request.buildId) {
                        build = candidate;
                    }
                    continue;
                }
                if (request.buildNumber && textOf(candidate, "version") != *request.buildNumber) {
                    continue; // the filter is not an exact match everywhere
                }
                // expired counts against a build only when it is true, so a missing value passes.
                // With builds 12 (PROCESSING), 11 (VALID) and 10 (VALID), 12 is taken first as a
                // stopgap, 11 replaces it because it is usable, and the loop ends before 10.
                const bool usable = textOf(candidate, "processingState") == QLatin1String("VALID") &&
                                    attributeOf(candidate, "expired") != Json(true);
                // The newest usable build; failing that the newest at all, to say what is wrong with it.
                if (build.is_null() ||
                    (usable && (textOf(build, "processingState") != QLatin1String("VALID") ||
                                attributeOf(build, "expired") == Json(true)))) {
                    build = candidate;
                    if (usable) {
                        break;
                    }
                }
            }
        }
        QString buildId;
        // Not an error: the run goes on without a build so that the other findings come up too,
        // and the empty buildId makes the attach step do nothing.
        if (build.is_null()) {
            run.find("build_missing",
                     run.tr("release_build_missing")
                         .arg(request.version, request.buildNumber.value_or(run.tr("release_any_build"))),
                     {}, QStringLiteral("build"));
        } else {
            buildId = json::text(build, "id");
            const QString state = textOf(build, "processingState");
            run.line(run.tr("release_build_found").arg(textOf(build, "version"), state, buildId));
            if (state != QLatin1String("VALID")) {
                run.find("build_not_valid",
                         run.tr("release_build_not_valid").arg(textOf(build, "version"), state), {},
                         QStringLiteral("build"));
            } else if (attributeOf(build, "expired") == Json(true)) {
                run.find("build_expired", run.tr("release_build_expired").arg(textOf(build, "version")), {},
                         QStringLiteral("build"));
            }
        }

        // ---- the version: the one of this string, else the editable one renamed, else a new one
        failedStep = "release_step_version";
        const Json versions =
            co_await run.list(QStringLiteral("/v1/apps/") + app.id + QStringLiteral("/appStoreVersions"),
                              versionsQuery(request.platform));
        Json version;
        Json editable;
        for (const Json& candidate : versions) {
            // Both searches go through the same list. The version of the requested string may
            // itself be the editable one, in which case version wins below and nothing is renamed.
            if (textOf(candidate, "versionString") == request.version) {
                version = candidate;
            }
            if (isEditableVersionState(textOf(candidate, "appVersionState"))) {
                editable = candidate;
            }
        }
        // Counts the versions other than the chosen one, or all of them when it is null. A version
        // planned or created by this run is not in the list, so every listed one counts beside it.
        const auto othersThan = [&versions](const Json& chosen) {
            return std::count_if(versions.begin(), versions.end(), [&chosen](const Json& v) {
                return chosen.is_null() || v["id"] != chosen["id"];
            });
        };
        if (!version.is_null() && isSubmittedVersionState(textOf(version, "appVersionState"))) {
            // A run stopped after the submission, or a version submitted elsewhere: nothing to send.
            result.versionId = json::text(version, "id");
            result.state = textOf(version, "appVersionState");
            const Json submissions = co_await run.list(QStringLiteral("/v1/reviewSubmissions"),
                                                       submissionsQuery(app.id, request.platform));
            for (const Json& submission : submissions) {
                if (linkedId(submission, "appStoreVersionForReview") == result.versionId) {
                    result.submissionId = json::text(submission, "id");
                }
            }
            run.line(run.tr("release_already_submitted").arg(request.version, result.state));
            // For a submit the goal is reached, so a rerun after a broken connection ends well. A
            // check or dry run was asked whether the version can be submitted, and the answer to
            // that is no.
            if (mode == ReleaseMode::submit) {
                result.kind = ReleaseResult::Kind::done;
                result.outcome = QStringLiteral("already_submitted");
                result.message = run.tr("release_already_submitted").arg(request.version, result.state);
            } else {
                run.find("version_not_editable",
                         run.tr("release_version_not_editable").arg(request.version, result.state), {},
                         QStringLiteral("appVersionState"));
                result.kind = ReleaseResult::Kind::notReady;
                result.outcome = QStringLiteral("not_ready");
                result.message = run.tr("release_not_ready").arg(result.findings.size());
            }
            co_return result;
        }
        // Reached for states in neither list. It is only a finding, which keeps the run from
        // submitting at the readiness step while the remaining tests still report.
        if (!version.is_null() && !isEditableVersionState(textOf(version, "appVersionState"))) {
            run.find("version_not_editable",
                     run.tr("release_version_not_editable")
                         .arg(request.version, textOf(version, "appVersionState")),
                     {}, QStringLiteral("appVersionState"));
        }
        // Holds just the options that were given, so leaving one out keeps what App Store Connect
        // has instead of clearing it.
        Json wanted = Json::object();
        if (request.releaseType) {
            wanted["releaseType"] = toStd(*request.releaseType);
        }
        if (request.releaseDate) {
            wanted["earliestReleaseDate"] = toStd(*request.releaseDate);
        }
        if (request.copyright) {
            wanted["copyright"] = toStd(*request.copyright);
        }
        if (version.is_null() && !editable.is_null()) {
            // One version per platform may be in preparation: that one takes the new string.
            const QString id = json::text(editable, "id");
            Json renamed = wanted;
            renamed["versionString"] = toStd(request.version);
            if (auto write = Run::patch("appStoreVersions", id, QStringLiteral("/v1/appStoreVersions/") + id,
                                        editable, renamed)) {
                run.line(run.tr("release_version_renamed")
                             .arg(textOf(editable, "versionString"), request.version));
                co_await run.apply(*write);
                Run::merge(editable, *write);
            }
            version = editable;
        } else if (version.is_null()) {
            Json attributes = Json::object();
            attributes["platform"] = toStd(request.platform);
            attributes["versionString"] = toStd(request.version);
            for (auto it = wanted.begin(); it != wanted.end(); ++it) {
                attributes[it.key()] = *it;
            }
            Json relationships = Json::object();
            relationships["app"] = relation("apps", app.id);
            const PlannedWrite write =
                Run::create("appStoreVersions", std::move(attributes), std::move(relationships));
            Json made = co_await run.apply(write);
            // The id is needed by the later steps, so a create that answered without a resource
            // ends the run here. A planned create always gives an object and passes.
            if (!made.is_object()) {
                throw UploadError(run.tr("release_no_answer").arg(write.resource));
            }
            // A planned version has no state, as its attributes hold just what would be sent. The
            // state a new version starts in is filled in, so that the lines and the result of a
            // dry run read like those of a real one.
            if (!made.contains("attributes") || !made["attributes"].contains("appVersionState")) {
                made["attributes"]["appVersionState"] = "PREPARE_FOR_SUBMISSION";
            }
            version = made;
            run.line(run.tr("release_version_created").arg(request.version));
        } else {
            const QString id = json::text(version, "id");
            if (auto write = Run::patch("appStoreVersions", id, QStringLiteral("/v1/appStoreVersions/") + id,
                                        version, wanted)) {
                co_await run.apply(*write);
                Run::merge(version, *write);
            }
        }
        const QString versionId = json::text(version, "id");
        // True only for a version that was planned and not created: in submit mode even a fresh
        // version has a real id. The reads below the version are skipped then, because an address
        // with the placeholder in it leads nowhere.
        const bool newVersion = isPlaceholder(versionId);
        // A first version takes no What's New and no phased release, and the steps below rely on
        // this. With 1.0 as the sole entry and chosen, the count is 0; with 1.1 new beside it, the
        // count is 1 and 1.1 is an update.
        const bool firstVersion = othersThan(version) == 0;
        result.versionId = newVersion ? QString() : versionId;
        run.line(run.tr("release_version_found")
                     .arg(request.version, textOf(version, "appVersionState"), versionId));

        // ---- the build of the version
        failedStep = "release_step_attach";
        if (!buildId.isEmpty()) {
            // Reading the attached build first keeps a rerun quiet: the link is written only when
            // another build, or none, is attached.
            Json attached = Json();
            if (!newVersion) {
                attached = co_await run.one(QStringLiteral("/v1/appStoreVersions/") + versionId +
                                            QStringLiteral("/build"));
            }
            const QString attachedId = attached.is_object() ? json::text(attached, "id") : QString();
            if (attachedId != buildId) {
                // Made by hand because a relationship has no attributes for patch to compare: the
                // body holds the bare linkage, success is a 204, and the change is recorded from
                // the old build id, or null, to the new one.
                PlannedWrite write;
                write.method = "PATCH";
                write.resource = QStringLiteral("/v1/appStoreVersions/") + versionId +
                                 QStringLiteral("/relationships/build");
                write.expected = 204;
                write.changes << AttributeChange{QStringLiteral("build"),
                                                 attachedId.isEmpty() ? Json() : Json(toStd(attachedId)),
                                                 Json(toStd(buildId))};
                write.body = Json::object();
                write.body["data"] = ref("builds", buildId);
                co_await run.apply(write);
            }
            // Export compliance, where the build leaves it open.
            if (attributeOf(build, "usesNonExemptEncryption").is_null()) {
                if (request.usesNonExemptEncryption) {
                    Json answer = Json::object();
                    answer["usesNonExemptEncryption"] = *request.usesNonExemptEncryption;
                    if (auto write = Run::patch("builds", buildId, QStringLiteral("/v1/builds/") + buildId,
                                                build, answer)) {
                        co_await run.apply(*write);
                    }
                } else {
                    run.find("export_compliance_unanswered", run.tr("release_export_compliance_unanswered"),
                             {}, QStringLiteral("usesNonExemptEncryption"));
                }
            }
        }

        // ---- content rights, where unanswered
        failedStep = "release_step_declarations";
        {
            // The record from findApp does not hold the declaration, so the app is read as a
            // resource. As with export compliance, an answer that exists is not overwritten.
            const Json appResource = co_await run.one(QStringLiteral("/v1/apps/") + app.id);
            if (attributeOf(appResource, "contentRightsDeclaration").is_null()) {
                if (request.contentRights) {
                    Json answer = Json::object();
                    answer["contentRightsDeclaration"] = toStd(*request.contentRights);
                    if (auto write = Run::patch("apps", app.id, QStringLiteral("/v1/apps/") + app.id,
                                                appResource, answer)) {
                        co_await run.apply(*write);
                    }
                } else {
                    run.find("content_rights_unanswered", run.tr("release_content_rights_unanswered"), {},
                             QStringLiteral("contentRightsDeclaration"));
                }
            }
        }

        // ---- metadata per locale
        failedStep = "release_step_localizations";
        // Stays empty for a planned version. This list is the run's picture of the texts: metadata
        // is merged into it below, and the readiness and screenshot tests go through it.
        Json localizations = Json::array();
        if (!newVersion) {
            localizations = co_await run.list(QStringLiteral("/v1/appStoreVersions/") + versionId +
                                                  QStringLiteral("/appStoreVersionLocalizations"),
                                              limitQuery(200));
        }
        if (request.metadata) {
            for (const LocaleMetadata& locale : request.metadata->locales) {
                Json fields = Json::object();
                for (const auto& [attribute, value] : locale.values) {
                    // The text is left out of the write and reported instead; as a finding it also
                    // keeps the version from being submitted until the metadata drops it.
                    if (firstVersion && attribute == QLatin1String("whatsNew")) {
                        run.find("whats_new_first_version",
                                 run.tr("release_whats_new_first_version").arg(locale.locale), locale.locale,
                                 attribute);
                        continue;
                    }
                    // An empty value asks for the field to be cleared, which the body expresses as
                    // null; leaving the key out would keep the old text. A new localization has
                    // nothing to clear, so its create drops the nulls.
                    fields[toStd(attribute)] = value.isEmpty() ? Json() : Json(toStd(value));
                }
                // The locale code is compared exactly, so "en" does not match an existing "en-US"
                // and leads to a create.
                auto existing =
                    std::find_if(localizations.begin(), localizations.end(),
                                 [&locale](const Json& l) { return textOf(l, "locale") == locale.locale; });
                if (existing != localizations.end()) {
                    const QString id = json::text(*existing, "id");
                    if (auto write = Run::patch("appStoreVersionLocalizations", id,
                                                QStringLiteral("/v1/appStoreVersionLocalizations/") + id,
                                                *existing, fields)) {
                        co_await run.apply(*write);
                        Run::merge(*existing, *write);
                    }
                    continue;
                }
                Json attributes = Json::object();
                attributes["locale"] = toStd(locale.locale);
                for (auto it = fields.begin(); it != fields.end(); ++it) {
                    if (!it->is_null()) {
                        attributes[it.key()] = *it;
                    }
                }
                Json relationships = Json::object();
                relationships["appStoreVersion"] = relation("appStoreVersions", versionId);
                const PlannedWrite write = Run::create("appStoreVersionLocalizations", std::move(attributes),
                                                       std::move(relationships));
                Json made = co_await run.apply(write);
                // Keeps the locale in the picture even when the answer held no resource. The
                // placeholder id then makes the screenshot step skip its read, and the merge below
                // adds the locale and its texts.
                if (!made.is_object()) {
                    made = Json::object();
                    made["id"] = toStd(placeholderFor(QStringLiteral("appStoreVersionLocalizations")));
                }
                Run::merge(made, write);
                localizations.push_back(std::move(made));
            }
        }

        // ---- App Review details
        failedStep = "release_step_review_details";
        Json reviewDetail = Json();
        if (!newVersion) {
            reviewDetail = co_await run.one(QStringLiteral("/v1/appStoreVersions/") + versionId +
                                            QStringLiteral("/appStoreReviewDetail"));
        }
        if (request.metadata && request.metadata->review) {
            // Only marks the change for whoever prints it; the value still goes to the service in
            // the body.
            const QStringList secret{QStringLiteral("demoAccountPassword")};
            if (reviewDetail.is_object()) {
                const QString id = json::text(reviewDetail, "id");
                if (auto write = Run::patch("appStoreReviewDetails", id,
                                            QStringLiteral("/v1/appStoreReviewDetails/") + id, reviewDetail,
                                            *request.metadata->review, secret)) {
                    co_await run.apply(*write);
                    Run::merge(reviewDetail, *write);
                }
            } else {
                Json relationships = Json::object();
                relationships["appStoreVersion"] = relation("appStoreVersions", versionId);
                const PlannedWrite write = Run::create("appStoreReviewDetails", *request.metadata->review,
                                                       std::move(relationships), secret);
                // May be null when the answer held no resource. merge then builds an object from
                // the write, so the contact tests below still see what was sent.
                reviewDetail = co_await run.apply(write);
                Run::merge(reviewDetail, write);
            }
        }

        // ---- phased release
        failedStep = "release_step_phased";
        if (request.phasedRelease) {
            if (firstVersion) {
                run.find("phased_first_version", run.tr("release_phased_first_version"), {},
                         QStringLiteral("phasedRelease"));
            } else {
                Json phased = Json();
                if (!newVersion) {
                    phased = co_await run.one(QStringLiteral("/v1/appStoreVersions/") + versionId +
                                              QStringLiteral("/appStoreVersionPhasedRelease"));
                }
                // An existing phased release is left alone whatever its state; changing it is the
                // work of phased(). A new one is made INACTIVE, since the rollout begins only when
                // the version is released.
                if (!phased.is_object()) {
                    Json attributes = Json::object();
                    attributes["phasedReleaseState"] = "INACTIVE";
                    Json relationships = Json::object();
                    relationships["appStoreVersion"] = relation("appStoreVersions", versionId);
                    co_await run.apply(Run::create("appStoreVersionPhasedReleases", std::move(attributes),
                                                   std::move(relationships)));
                }
            }
        }

        // ---- readiness: what Apple would refuse that the API shows
        failedStep = "release_step_readiness";
        run.line(run.tr("release_checking"));
        const bool needsWhatsNew = !firstVersion;
        // whatsNew is asked of updates only and goes to the front, so it is reported first for a
        // locale. An update with an empty localization brings four findings: whatsNew,
        // description, keywords and supportUrl.
        QStringList required{QStringLiteral("description"), QStringLiteral("keywords"),
                             QStringLiteral("supportUrl")};
        if (needsWhatsNew) {
            required.prepend(QStringLiteral("whatsNew"));
        }
        QStringList versionLocales;
        for (const Json& localization : localizations) {
            const QString locale = textOf(localization, "locale");
            versionLocales << locale;
            for (const QString& field : required) {
                const QByteArray name = field.toLatin1();
                // Blanks alone count as missing. The run's picture is judged, so a text that this
                // run has just set or planned counts as present.
                if (textOf(localization, name.constData()).trimmed().isEmpty()) {
                    run.find("field_missing", run.tr("release_field_missing").arg(field, locale), locale,
                             field);
                }
            }
        }
        // The app information's locales: the version must have the same set.
        const Json appInfos = co_await run.list(
            QStringLiteral("/v1/apps/") + app.id + QStringLiteral("/appInfos"), limitQuery(50));
        Json appInfo;
        for (const Json& info : appInfos) {
            // Takes the last app information that is not live; if all are READY_FOR_DISTRIBUTION
            // the first stays. With [READY_FOR_DISTRIBUTION, PREPARE_FOR_SUBMISSION] the first is
            // taken and then replaced by the second.
            if (appInfo.is_null() || textOf(info, "state") != QLatin1String("READY_FOR_DISTRIBUTION")) {
                appInfo = info;
            }
        }
        if (appInfo.is_object()) {
            const QString infoId = json::text(appInfo, "id");
            const Json infoLocalizations = co_await run.list(QStringLiteral("/v1/appInfos/") + infoId +
                                                                 QStringLiteral("/appInfoLocalizations"),
                                                             limitQuery(200));
            QStringList appLocales;
            for (const Json& localization : infoLocalizations) {
                const QString locale = textOf(localization, "locale");
                appLocales << locale;
                // The sets are compared both ways: here a locale of the app information that the
                // version lacks, after the loop one of the version that the app information lacks.
                // A locale added by this run's metadata is in versionLocales already.
                if (!versionLocales.contains(locale)) {
                    run.find("locale_missing", run.tr("release_locale_missing").arg(locale), locale);
                }
                if (textOf(localization, "privacyPolicyUrl").isEmpty()) {
                    run.find("privacy_policy_missing", run.tr("release_privacy_policy_missing").arg(locale),
                             locale, QStringLiteral("privacyPolicyUrl"));
                }
            }
            for (const QString& locale : versionLocales) {
                if (!appLocales.contains(locale)) {
                    run.find("locale_not_in_app_info", run.tr("release_locale_not_in_app_info").arg(locale),
                             locale);
                }
            }
            const Json ageRating = co_await run.one(QStringLiteral("/v1/appInfos/") + infoId +
                                                    QStringLiteral("/ageRatingDeclaration"));
            if (!ageRating.is_object()) {
                run.find("age_rating_unanswered", run.tr("release_age_rating_missing"), {},
                         QStringLiteral("ageRatingDeclaration"));
            } else {
                const Json& attributes = json::object(ageRating, "attributes");
                for (const char* question : kAgeRatingQuestions) {
                    const auto answer = attributes.find(question);
                    // Only a question that is present with a null answer is reported. One that the
                    // declaration does not list is passed over, so the table may name questions
                    // that the service does not send.
                    if (answer != attributes.end() && answer->is_null()) {
                        run.find("age_rating_unanswered",
                                 run.tr("release_age_rating_unanswered").arg(QString::fromLatin1(question)),
                                 {}, QString::fromLatin1(question));
                    }
                }
            }
        }
        // Review contact.
        for (const char* field : kReviewContact) {
            // Without a review detail each of the four fields is reported, so the user sees what
            // to provide and not just that something is absent.
            if (!reviewDetail.is_object() || textOf(reviewDetail, field).trimmed().isEmpty()) {
                run.find("review_contact_missing",
                         run.tr("release_review_contact_missing").arg(QString::fromLatin1(field)), {},
                         QString::fromLatin1(field));
            }
        }
        if (reviewDetail.is_object()) {
            const QString phone = textOf(reviewDetail, "contactPhone");
            // An empty number was reported above already, so only a filled one is tested. It has
            // to begin with the plus sign of the international form; a leading 00 does not do.
            if (!phone.isEmpty() && !phone.startsWith(QLatin1Char('+'))) {
                run.find("review_phone_invalid", run.tr("release_review_phone_invalid").arg(phone), {},
                         QStringLiteral("contactPhone"));
            }
            if (attributeOf(reviewDetail, "demoAccountRequired") == Json(true) &&
                textOf(reviewDetail, "demoAccountName").isEmpty()) {
                run.find("review_demo_account_missing", run.tr("release_review_demo_account_missing"), {},
                         QStringLiteral("demoAccountName"));
            }
        }
        // At least one iPhone screenshot per locale, already in App Store Connect.
        for (const Json& localization : localizations) {
            const QString locale = textOf(localization, "locale");
            const QString id = json::text(localization, "id");
            bool found = false;
            // Each locale costs one read here. Including appScreenshots makes the answer link the
            // shots of a set, which is what tells a filled set from an empty one.
            if (!isPlaceholder(id)) {
                const Json sets = co_await run.list(QStringLiteral("/v1/appStoreVersionLocalizations/") + id +
                                                        QStringLiteral("/appScreenshotSets"),
                                                    includeQuery(QStringLiteral("appScreenshots")));
                for (const Json& set : sets) {
                    const QString kind = textOf(set, "screenshotDisplayType");
                    const bool required =
                        std::any_of(kRequiredIphoneClasses.begin(), kRequiredIphoneClasses.end(),
                                    [&kind](const char* c) { return kind == QLatin1String(c); });
                    const auto relationships = set.find("relationships");
                    bool filled = false;
                    if (relationships != set.end() && relationships->contains("appScreenshots")) {
                        const Json& shots = (*relationships)["appScreenshots"];
                        filled = shots.contains("data") && shots["data"].is_array() && !shots["data"].empty();
                    }
                    // One filled set of a required class is enough: APP_IPHONE_65 with two shots
                    // settles the locale, while APP_IPHONE_55 with five, or an empty
                    // APP_IPHONE_67, does not.
                    found = found || (required && filled);
                }
            }
            if (isPlaceholder(id)) {
                // A localization a dry run would create: its screenshots can only be read once it exists.
                run.line(run.tr("release_screenshots_unknown").arg(locale));
            } else if (!found) {
                run.find("screenshots_missing", run.tr("release_screenshots_missing").arg(locale), locale,
                         QStringLiteral("APP_IPHONE_67"));
            }
        }
        // An open submission of another version in the way.
        const Json submissions = co_await run.list(QStringLiteral("/v1/reviewSubmissions"),
                                                   submissionsQuery(app.id, request.platform));
        struct OpenSubmission {
            Json resource;
            QStringList versionIds;
        };
        QList<OpenSubmission> open;
        for (const Json& submission : submissions) {
            if (!isOpenSubmission(textOf(submission, "state"))) {
                continue;
            }
            OpenSubmission entry{submission, {}};
            const Json items = co_await run.list(QStringLiteral("/v1/reviewSubmissions/") +
                                                     json::text(submission, "id") + QStringLiteral("/items"),
                                                 includeQuery(QStringLiteral("appStoreVersion")));
            for (const Json& item : items) {
                // A removed item no longer ties its version to the submission, so a submission
                // whose items are all removed ends up with an empty list and can be reused as a
                // draft.
                if (textOf(item, "state") == QLatin1String("REMOVED")) {
                    continue;
                }
                const QString linked = linkedId(item, "appStoreVersion");
                // An item without a linked version is noted as "?", so that the submission does
                // not look empty and is not taken for a draft that can be reused.
                entry.versionIds << (linked.isEmpty() ? QStringLiteral("?") : linked);
            }
            open << std::move(entry);
        }
        // These pointers lead into `open`, so the list must not grow or be reordered from here to
        // the end of the submission step.
        const OpenSubmission* ours = nullptr;
        const OpenSubmission* staleDraft = nullptr;
        QList<const OpenSubmission*> inTheWay;
        // Every open submission falls into one of three groups: it holds this version, it is an
        // empty READY_FOR_REVIEW draft that can take it, or it is in the way. A planned version
        // cannot be in a submission, so the first group is ruled out for it. An empty one in
        // another state, such as CANCELING, counts as in the way.
        for (const OpenSubmission& entry : open) {
            const QString state = textOf(entry.resource, "state");
            if (!newVersion && entry.versionIds.contains(versionId)) {
                ours = &entry;
            } else if (entry.versionIds.isEmpty() && state == QLatin1String("READY_FOR_REVIEW")) {
                staleDraft = &entry;
            } else {
                inTheWay << &entry;
            }
        }
        // With leave to cancel, these submissions bring no finding and are cancelled after the
        // readiness step; without it each one blocks the run.
        if (!request.cancelOtherSubmission) {
            for (const OpenSubmission* entry : inTheWay) {
                run.find("submission_in_way",
                         run.tr("release_submission_in_way")
                             .arg(json::text(entry->resource, "id"), textOf(entry->resource, "state")),
                         {}, QStringLiteral("reviewSubmission"));
            }
        }
        run.line(run.tr("release_app_privacy_unchecked"));

        // The gate before the submission, in every mode. Writes sent earlier stay in place, and
        // result.writes tells how many there were; the state reported is that of the run's
        // picture.
        if (!result.findings.isEmpty()) {
            result.kind = ReleaseResult::Kind::notReady;
            result.outcome = QStringLiteral("not_ready");
            result.state = textOf(version, "appVersionState");
            result.message = run.tr("release_not_ready").arg(result.findings.size());
            co_return result;
        }
        if (mode == ReleaseMode::check) {
            result.kind = ReleaseResult::Kind::done;
            result.outcome = QStringLiteral("ready");
            result.state = textOf(version, "appVersionState");
            result.message = run.tr("release_ready").arg(request.version);
            co_return result;
        }

        // ---- the submission
        failedStep = "release_step_submission";
        // Has entries only if cancelling was allowed, since otherwise the gate above has returned.
        // In a dry run the cancellations are planned and shown, and the wait below is skipped.
        for (const OpenSubmission* entry : inTheWay) {
            const QString id = json::text(entry->resource, "id");
            Json cancel = Json::object();
            cancel["canceled"] = true;
            if (auto write =
                    Run::patch("reviewSubmissions", id, QStringLiteral("/v1/reviewSubmissions/") + id,
                               entry->resource, cancel)) {
                co_await run.apply(*write);
            }
            run.line(run.tr("release_submission_cancelled").arg(id));
        }
        if (!inTheWay.isEmpty() && mode == ReleaseMode::submit) {
            // Apple cancels in the background; a new submission is refused until it is done.
            for (int read = 0;; ++read) {
                const Json again = co_await run.list(QStringLiteral("/v1/reviewSubmissions"),
                                                     submissionsQuery(app.id, request.platform));
                // Looks at all submissions of the app and platform, not just those cancelled here,
                // because one that is still CANCELING stands in the way whoever started it.
                const bool canceling = std::any_of(again.begin(), again.end(), [](const Json& s) {
                    return textOf(s, "state") == QLatin1String("CANCELING");
                });
                if (!canceling) {
                    break;
                }
                // The list is read before any pause, so a quick cancellation costs no wait. With
                // cancelPolls at 3 the loop reads four times and pauses three times before it
                // gives up. The cancellations sent stay in effect, so a later run can go on from
                // there.
                if (read >= cancelPolls) {
                    throw UploadError(run.tr("release_cancel_slow"));
                }
                if (events_.pause) {
                    co_await events_.pause(cancelPollInterval);
                }
            }
        }
        QString submissionId;
        bool resubmission = false;
        // The submission holds the version already, so no item is added and only the submitted
        // flag is sent. UNRESOLVED_ISSUES means that Apple sent it back, which turns the outcome
        // into resubmitted.
        if (ours) {
            submissionId = json::text(ours->resource, "id");
            resubmission = textOf(ours->resource, "state") == QLatin1String("UNRESOLVED_ISSUES");
            run.line(
                run.tr(resubmission ? "release_submission_resumed_rejected" : "release_submission_reused")
                    .arg(submissionId));
        } else {
            // An empty draft, such as one left by a run that broke off between the two creates,
            // takes the version instead of a second draft being made.
            if (staleDraft) {
                submissionId = json::text(staleDraft->resource, "id");
                run.line(run.tr("release_submission_stale_reused").arg(submissionId));
            } else {
                Json attributes = Json::object();
                attributes["platform"] = toStd(request.platform);
                Json relationships = Json::object();
                relationships["app"] = relation("apps", app.id);
                const Json made = co_await run.apply(
                    Run::create("reviewSubmissions", std::move(attributes), std::move(relationships)));
                submissionId = made.is_object() ? json::text(made, "id")
                                                : placeholderFor(QStringLiteral("reviewSubmissions"));
            }
            Json relationships = Json::object();
            relationships["reviewSubmission"] = relation("reviewSubmissions", submissionId);
            relationships["appStoreVersion"] = relation("appStoreVersions", versionId);
            PlannedWrite item =
                Run::create("reviewSubmissionItems", Json::object(), std::move(relationships));
            // An item has no attributes, so create records no changes; this one is added for the
            // report and does not alter the body.
            item.changes << AttributeChange{QStringLiteral("appStoreVersion"), Json(),
                                            Json(toStd(versionId))};
            co_await run.apply(item);
        }
        Json submitted = Json::object();
        submitted["submitted"] = true;
        // A made-up current value of false guarantees a difference, so patch returns a write that
        // can be dereferenced below. The flag goes last, after the item, as it hands the
        // submission with its content over to review.
        Json current = Json::object();
        current["attributes"]["submitted"] = false;
        const auto write =
            Run::patch("reviewSubmissions", submissionId,
                       QStringLiteral("/v1/reviewSubmissions/") + submissionId, current, submitted);
        const Json answer = co_await run.apply(*write);
        result.submissionId = isPlaceholder(submissionId) ? QString() : submissionId;

        if (mode == ReleaseMode::dryRun) {
            result.kind = ReleaseResult::Kind::done;
            result.outcome = QStringLiteral("planned");
            result.state = textOf(version, "appVersionState");
            result.message = run.tr("release_planned");
            co_return result;
        }
        // Read again because the submission changes the version's state on Apple's side. If the
        // read holds no resource, the state of the submission stands in for it.
        const Json after = co_await run.one(QStringLiteral("/v1/appStoreVersions/") + versionId);
        result.state = after.is_object() ? textOf(after, "appVersionState") : textOf(answer, "state");
        result.kind = ReleaseResult::Kind::done;
        result.outcome = resubmission ? QStringLiteral("resubmitted") : QStringLiteral("submitted");
        result.message = run.tr("release_submitted").arg(request.version, result.state);
        run.line(result.message);
    } catch (const net::CancelledError&) {
        // Comes before the general handler, so a cancellation reaches the caller as an exception
        // and is not reported as a failed step.
        throw;
    } catch (const std::exception& e) {
        // What the run had gathered by then stays in the result, including the count of writes, so
        // the caller can tell a failure before any change from one halfway.
        result.kind = ReleaseResult::Kind::failed;
        result.outcome = QStringLiteral("failed");
        result.message = run.tr("release_step_failed").arg(run.tr(failedStep), errorText(e));
        run.line(result.message);
    }
    co_return result;
}

namespace {

// The version of this string among the app's versions of the platform, or null.
QCoro::Task<Json> findVersion(PublicApiClient& api, const QString& appId, const QString& version,
                              const QString& platform) {
    // appId, version and platform are references into the caller's frame. That holds because both
    // callers await the call at once and keep the values alive until it ends.
    QByteArray method = "GET";
    QString path = QStringLiteral("/v1/apps/") + appId + QStringLiteral("/appStoreVersions");
    QString query = formEncodedQuery({{QStringLiteral("filter[platform]"), platform},
                                      {QStringLiteral("filter[versionString]"), version},
                                      {QStringLiteral("limit"), QStringLiteral("200")}});
    QString name = QStringLiteral("GET /v1/apps/{id}/appStoreVersions");
    const net::HttpResponse response = co_await api.request(
        std::move(method), std::move(path), std::move(query), std::nullopt, 200, std::move(name));
    for (const Json& candidate : json::array(response.body, "data")) {
        // The filter has narrowed the list already; the exact comparison makes sure that a version
        // such as 1.2.1 is not taken for 1.2.
        if (textOf(candidate, "versionString") == version) {
            co_return candidate;
        }
    }
    co_return Json();
}

} // namespace

QCoro::Task<ReleaseResult> AppStoreRelease::release(QString bundleId, QString version, QString platform) {
    // The command has no check or dry run, so the mode is submit and apply sends what it is given.
    Run run{*this, ReleaseMode::submit, {}};
    ReleaseResult& result = run.result;
    try {
        const PublicApp app = co_await api_.findApp(bundleId);
        const Json found = co_await findVersion(api_, app.id, version, platform);
        if (!found.is_object()) {
            throw UploadError(run.tr("release_version_unknown").arg(version, bundleId));
        }
        result.versionId = json::text(found, "id");
        result.state = textOf(found, "appVersionState");
        // A version already released counts as done, which makes a repeated call harmless: no
        // write is made.
        if (result.state == QLatin1String("READY_FOR_DISTRIBUTION") ||
            result.state == QLatin1String("PROCESSING_FOR_DISTRIBUTION")) {
            result.kind = ReleaseResult::Kind::done;
            result.outcome = QStringLiteral("already_released");
            result.message = run.tr("release_already_released").arg(version, result.state);
            run.line(result.message);
            co_return result;
        }
        // Only a version that was approved and waits for its developer can be released here;
        // another state, WAITING_FOR_REVIEW for example, ends as a failed result that names it.
        if (result.state != QLatin1String("PENDING_DEVELOPER_RELEASE")) {
            throw UploadError(run.tr("release_not_pending").arg(version, result.state));
        }
        Json relationships = Json::object();
        relationships["appStoreVersion"] = relation("appStoreVersions", result.versionId);
        PlannedWrite write =
            Run::create("appStoreVersionReleaseRequests", Json::object(), std::move(relationships));
        write.changes << AttributeChange{QStringLiteral("appStoreVersion"), Json(),
                                         Json(toStd(result.versionId))};
        co_await run.apply(write);
        const Json after = co_await run.one(QStringLiteral("/v1/appStoreVersions/") + result.versionId);
        // Shows how far Apple has got with the release; when the read holds no resource, the state
        // from before the request is kept.
        result.state = after.is_object() ? textOf(after, "appVersionState") : result.state;
        result.kind = ReleaseResult::Kind::done;
        result.outcome = QStringLiteral("released");
        result.message = run.tr("release_released").arg(version, result.state);
        run.line(result.message);
    } catch (const net::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        result.kind = ReleaseResult::Kind::failed;
        result.outcome = QStringLiteral("failed");
        result.message = errorText(e);
        run.line(result.message);
    }
    co_return result;
}

QCoro::Task<ReleaseResult> AppStoreRelease::phased(QString bundleId, QString version, PhasedAction action,
                                                   QString platform) {
    Run run{*this, ReleaseMode::submit, {}};
    ReleaseResult& result = run.result;
    try {
        const PublicApp app = co_await api_.findApp(bundleId);
        const Json found = co_await findVersion(api_, app.id, version, platform);
        if (!found.is_object()) {
            throw UploadError(run.tr("release_version_unknown").arg(version, bundleId));
        }
        result.versionId = json::text(found, "id");
        result.state = textOf(found, "appVersionState");
        const Json phased = co_await run.one(QStringLiteral("/v1/appStoreVersions/") + result.versionId +
                                             QStringLiteral("/appStoreVersionPhasedRelease"));
        // This command only steers an existing rollout; making one is left to submit, before the
        // version goes to review.
        if (!phased.is_object()) {
            throw UploadError(run.tr("release_phased_none").arg(version));
        }
        PhasedRollout rollout = readPhasedRollout(phased);
        run.line(describePhasedRollout(rollout, catalogue_));
        // An action other than pause and resume falls through to COMPLETE, here and in the outcome
        // below, so a new action needs a branch in both.
        const char* wanted = action == PhasedAction::pause    ? "PAUSED"
                             : action == PhasedAction::resume ? "ACTIVE"
                                                              : "COMPLETE";
        const char* outcome = action == PhasedAction::pause    ? "paused"
                              : action == PhasedAction::resume ? "resumed"
                                                               : "completed";
        // The three refusals come before any write. A COMPLETE rollout cannot be paused or
        // resumed, but completing it again passes and ends below without a write. INACTIVE refuses
        // every action, because the rollout has not begun.
        if (rollout.state == QLatin1String("COMPLETE") && action != PhasedAction::complete) {
            throw UploadError(run.tr("release_phased_over").arg(version));
        }
        if (rollout.state == QLatin1String("INACTIVE")) {
            throw UploadError(run.tr("release_phased_not_started").arg(version, result.state));
        }
        // Pausing draws on a limited budget of days; once it is used up the pause is refused here,
        // without asking the service.
        if (action == PhasedAction::pause && rollout.pauseDaysLeft() == 0) {
            throw UploadError(run.tr("release_phased_no_pause_left").arg(kPhasedPauseBudgetDays));
        }
        Json attributes = Json::object();
        attributes["phasedReleaseState"] = wanted;
        // No write comes back when the rollout is already in the wanted state: resuming an ACTIVE
        // one ends as resumed with no request sent.
        if (auto write = Run::patch("appStoreVersionPhasedReleases", rollout.id,
                                    QStringLiteral("/v1/appStoreVersionPhasedReleases/") + rollout.id, phased,
                                    attributes)) {
            const Json answer = co_await run.apply(*write);
            // The answer gives fresh figures. Without a resource only the state is replaced, and
            // the other fields are those read before the change.
            if (answer.is_object()) {
                rollout = readPhasedRollout(answer);
            } else {
                rollout.state = QString::fromLatin1(wanted);
            }
        }
        result.rollout = rollout;
        result.kind = ReleaseResult::Kind::done;
        result.outcome = QString::fromLatin1(outcome);
        result.message = describePhasedRollout(rollout, catalogue_);
        run.line(result.message);
    } catch (const net::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        result.kind = ReleaseResult::Kind::failed;
        result.outcome = QStringLiteral("failed");
        result.message = errorText(e);
        run.line(result.message);
    }
    co_return result;
}

QCoro::Task<ReleaseResult> AppStoreRelease::status(QString bundleId, QString platform) {
    Run run{*this, ReleaseMode::check, {}};
    ReleaseResult& result = run.result;
    try {
        const PublicApp app = co_await api_.findApp(bundleId);
        run.line(run.tr("release_app_found").arg(app.name, app.id));
        const Json versions =
            co_await run.list(QStringLiteral("/v1/apps/") + app.id + QStringLiteral("/appStoreVersions"),
                              versionsQuery(platform));
        for (const Json& version : versions) {
            const QString id = json::text(version, "id");
            const QString state = textOf(version, "appVersionState");
            QString text =
                run.tr("release_status_version")
                    .arg(textOf(version, "versionString"), state,
                         textOf(version, "releaseType").isEmpty() ? QStringLiteral("-")
                                                                  : textOf(version, "releaseType"));
            // Versions in states outside both lists, replaced ones for example, are listed without
            // the extra read for a phased release.
            if (isEditableVersionState(state) || isSubmittedVersionState(state)) {
                const Json phased = co_await run.one(QStringLiteral("/v1/appStoreVersions/") + id +
                                                     QStringLiteral("/appStoreVersionPhasedRelease"));
                if (phased.is_object()) {
                    const PhasedRollout rollout = readPhasedRollout(phased);
                    text += QStringLiteral("; ") + describePhasedRollout(rollout, catalogue_);
                    // Has to come before versionId is set a few lines down: the empty id is what
                    // marks this version as the first that qualifies. In the other order no
                    // rollout would ever be stored.
                    if (result.versionId.isEmpty()) {
                        result.rollout = rollout;
                    }
                }
                // The first qualifying version in the service's order supplies the id and state of
                // the result; later ones appear only in the lines.
                if (result.versionId.isEmpty()) {
                    result.versionId = id;
                    result.state = state;
                }
            }
            run.line(text);
        }
        const Json submissions =
            co_await run.list(QStringLiteral("/v1/reviewSubmissions"), submissionsQuery(app.id, platform));
        for (const Json& submission : submissions) {
            const QString state = textOf(submission, "state");
            run.line(run.tr("release_status_submission")
                         .arg(json::text(submission, "id"), state,
                              textOf(submission, "submittedDate").isEmpty()
                                  ? QStringLiteral("-")
                                  : textOf(submission, "submittedDate")));
            // All submissions are listed, but the result names just the first open one, as that is
            // what could stand in the way of a new submission.
            if (isOpenSubmission(state) && result.submissionId.isEmpty()) {
                result.submissionId = json::text(submission, "id");
            }
        }
        run.line(run.tr("release_app_privacy_unchecked"));
        result.kind = ReleaseResult::Kind::done;
        result.outcome = QStringLiteral("status");
        result.message = run.tr("release_status_done").arg(versions.size()).arg(submissions.size());
    } catch (const net::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        result.kind = ReleaseResult::Kind::failed;
        result.outcome = QStringLiteral("failed");
        result.message = errorText(e);
        run.line(result.message);
    }
    co_return result;
}
