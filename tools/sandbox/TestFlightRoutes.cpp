// TestFlight through the public App Store Connect API: the builds that processing makes, the app's beta
// groups, What to Test by locale, beta app review submissions and tester notifications, with the error
// answers App Store Connect gives to the usual mistakes.

#include "QueryString.h"
#include "SandboxImpl.h"

namespace sandbox {

namespace {

using Impl = SandboxServer::Impl;

// {"type": type, "id": id} of a relationship, checked member by member.
void expectLinkage(const Json& value, const std::string& type, const std::string& where, Problems& p) {
    // The && matters: value["type"] and value["id"] are looked up only once expectMembers has
    // accepted the object, so a body of another shape yields a problem and no lookup.
    if (detail::expectMembers(value, {"type", "id"}, where, p) &&
        (value["type"] != type || !value["id"].is_string())) {
        // The received JSON is quoted in full, so a linkage of type "apps" where "builds" is
        // wanted shows both in one line. Nothing is returned; callers learn of the mismatch from
        // p.
        p.push_back(where + " is " + value.dump() + ", not {\"type\":\"" + type + "\",\"id\":ID}");
    }
}

// {"data": {"type": type, <members>...}} with `members` after "type", in this order.
const Json* expectData(const Json& body, const std::string& type, const std::vector<std::string>& members,
                       Problems& p) {
    // Callers decide by p.empty() and not by the returned pointer, so a null return has to come
    // with an entry in p. Keep that pairing when adding a check here.
    if (!detail::expectMembers(body, {"data"}, "the body", p)) {
        return nullptr;
    }
    // For members {"id", "attributes"} the list checked is {"type", "id", "attributes"}; a caller
    // therefore leaves "type" out of its own list.
    std::vector<std::string> names{"type"};
    names.insert(names.end(), members.begin(), members.end());
    const Json& data = body["data"];
    if (!detail::expectMembers(data, names, "data", p)) {
        return nullptr;
    }
    if (data["type"] != type) {
        p.push_back("data.type is " + data["type"].dump() + ", not \"" + type + "\"");
        return nullptr;
    }
    // The pointer leads into body, so it is valid for as long as the caller's body is and must not
    // outlive it.
    return &data;
}

// The build a create request's relationships.build names.
std::string buildOfRelationships(const Json& data, Problems& p) {
    // Expects data to have come from expectData with "relationships" among its members, because
    // the member is looked up here without a check.
    const Json& relationships = data["relationships"];
    if (!detail::expectMembers(relationships, {"build"}, "data.relationships", p) ||
        !detail::expectMembers(relationships["build"], {"data"}, "data.relationships.build", p)) {
        return {};
    }
    expectLinkage(relationships["build"]["data"], "builds", "data.relationships.build.data", p);
    // p holds the problems of the whole request, so an earlier one, such as a bad attribute, also
    // gives an empty id although the linkage itself is right. Callers answer with an error before
    // they use the id.
    return p.empty() ? relationships["build"]["data"]["id"].get<std::string>() : std::string();
}

// Everything goes out in one page: total is the size of data, there is no link to a next page, and
// the limit reported is 200 whatever the query asked for.
Json listAnswer(const Json& data, const std::string& self) {
    return Json{{"data", data},
                {"links", {{"self", self}}},
                {"meta", {{"paging", {{"total", data.size()}, {"limit", 200}}}}}};
}

} // namespace

// Gives a pointer to the stored build, so writes through it change the server's state. Fetch it
// anew after a call to testBuildOf, which may add to testBuilds.
Impl::TestBuild* Impl::testBuildById(const std::string& id) {
    for (auto& b : testBuilds) {
        if (b.id == id) {
            return &b;
        }
    }
    return nullptr;
}

// Finds the build by the id of its upload and makes it on the first call. Later calls for the same
// upload return that same build, so its groups, review state and encryption answer are kept.
Impl::TestBuild& Impl::testBuildOf(const Build& upload) {
    for (auto& b : testBuilds) {
        if (b.buildUploadId == upload.id) {
            return b;
        }
    }
    TestBuild made;
    made.id = detail::newUuid();
    made.buildUploadId = upload.id;
    made.appAppleId = upload.appAppleId;
    // An upload without a version gives a build with an empty one.
    made.version = upload.version.value_or("");
    made.buildNumber = upload.buildNumber;
    made.uploadedDate = upload.createdDate;
    // The answer is copied at this moment: a later setUsesNonExemptEncryption reaches builds made
    // after it, while an existing build changes through PATCH /builds/{id}.
    made.usesNonExemptEncryption = nextBuildsEncryption;
    testBuilds.push_back(made);
    // In this scenario the new build starts with an en-US localization that has no text. A POST
    // for en-US is then refused with 409, and the client has to find the entry by GET and PATCH
    // it.
    if (on(Scenario::BuildHasLocalization)) {
        betaLocalizations.push_back({detail::newUuid(), made.id, "en-US", std::nullopt});
    }
    return testBuilds.back();
}

Json Impl::testBuildJson(const TestBuild& build) const {
    // The "version" attribute carries the build number: for version 1.2 with build number 45 it is
    // "45", and 1.2 does not appear in this JSON.
    Json attributes{{"version", build.buildNumber},
                    {"uploadedDate", build.uploadedDate},
                    {"expired", false},
                    {"processingState", "VALID"},
                    {"buildAudienceType", "APP_STORE_ELIGIBLE"}};
    // An unanswered question is sent as null with the member present, which a client can tell from
    // an answer of false.
    attributes["usesNonExemptEncryption"] =
        build.usesNonExemptEncryption ? Json(*build.usesNonExemptEncryption) : Json();
    return Json{{"type", "builds"},
                {"id", build.id},
                {"attributes", attributes},
                {"links", {{"self", baseUrl() + std::string(publicApiPrefix) + "/v1/builds/" + build.id}}}};
}

// Returns true once res holds an answer, error answers included, and false when method and path
// match none of the routes, which leaves the request to the caller. Within a route the checks add
// to p, and state is changed only after they have passed. It takes no lock itself, while the
// SandboxServer methods below lock mutex around the same state.
bool Impl::handleTestFlight(const httplib::Request& req, httplib::Response& res, const std::string& path,
                            const Json& body, Problems& p) {
    const std::string apiBase = baseUrl() + std::string(publicApiPrefix) + "/v1";
    const auto q = req.target.find('?');
    // A target without '?' is parsed as an empty query. Parse problems land in p before a route is
    // known, so the p.empty() test of each route covers them too.
    const auto params = detail::parseQuery(q == std::string::npos ? "" : req.target.substr(q + 1), p);
    const auto param = [&params](const std::string& name) { return detail::queryValue(params, name); };
    const auto allowOnly = [&](const std::vector<std::string>& allowed) {
        detail::allowOnly(params, allowed, p);
    };
    // Records everything gathered in p as violations and puts the same list into the answer. It
    // returns true so that a route can end with "return fail(...)".
    const auto fail = [&](int status, const std::string& code, const std::string& title) {
        addViolations(req, p);
        detail::answerApiErrors(res, status, code, title, p);
        return true;
    };
    // An answer App Store Connect gives to a request that was well formed: no violation.
    const auto refuse = [&](int status, const std::string& code, const std::string& title,
                            const std::string& detailText) {
        detail::answerApiErrors(res, status, code, title, {detailText});
        return true;
    };
    // Tests whether an answer exists, not what it is: usesNonExemptEncryption set to false passes.
    // True means that the 422 has already been written to res, so the caller must return at once.
    const auto missingCompliance = [&](const TestBuild& build) {
        return !build.usesNonExemptEncryption &&
               refuse(422, "ENTITY_UNPROCESSABLE", "The request entity is not processable",
                      "The build is missing export compliance.");
    };
    // An unknown id counts as a violation, since it goes through fail. Problems found before it,
    // such as a query parameter that is not allowed, are reported in the same 404.
    const auto notFound = [&](const std::string& what) {
        p.push_back(what);
        return fail(404, "NOT_FOUND", "The specified resource does not exist");
    };
    const auto malformed = [&] { return fail(409, "ENTITY_ERROR", "The request entity is not valid"); };

    // Filled by matchPath with the part of the path between prefix and suffix; the routes with a
    // fixed path do not use it.
    std::string id;
    enum class Route {
        none,
        groups,
        patchBuild,
        localizationsOf,
        createLocalization,
        patchLocalization,
        groupsOf,
        addToGroup,
        review,
        notify
    };
    Route route = Route::none;
    if (req.method == "GET" && path == "/betaGroups") {
        route = Route::groups;
    } else if (req.method == "PATCH" && detail::matchPath(path, "/builds/", "", id)) {
        route = Route::patchBuild;
    } else if (req.method == "GET" && detail::matchPath(path, "/builds/", "/betaBuildLocalizations", id)) {
        route = Route::localizationsOf;
    } else if (req.method == "POST" && path == "/betaBuildLocalizations") {
        route = Route::createLocalization;
    } else if (req.method == "PATCH" && detail::matchPath(path, "/betaBuildLocalizations/", "", id)) {
        route = Route::patchLocalization;
    } else if (req.method == "GET" && detail::matchPath(path, "/builds/", "/betaGroups", id)) {
        route = Route::groupsOf;
    } else if (req.method == "POST" && detail::matchPath(path, "/betaGroups/", "/relationships/builds", id)) {
        route = Route::addToGroup;
    } else if (req.method == "POST" && path == "/betaAppReviewSubmissions") {
        route = Route::review;
    } else if (req.method == "POST" && path == "/buildBetaNotifications") {
        route = Route::notify;
    }
    // This comes before the rate limit, so requests that belong to other handlers are not counted
    // there.
    if (route == Route::none) {
        return false;
    }
    // Counts by method and full target, query included. The first two identical requests make the
    // count 1 and 2 and get 429, the third makes it 3 and goes through; another query string
    // starts its own count. The count rises only while the scenario is on, because on() is tested
    // first.
    if (on(Scenario::ApiRateLimited) && ++rateLimitedTargets[req.method + " " + req.target] <= 2) {
        return refuse(429, "RATE_LIMIT_EXCEEDED", "The request rate limit has been reached.",
                      "We've received too many requests for this API. Please wait and try again or slow "
                      "down your request rate.");
    }

    switch (route) {
    case Route::groups: {
        allowOnly({"filter[app]", "limit"});
        const auto app = param("filter[app]");
        // An empty filter[app] is treated like an absent one. Either puts a problem into p, and
        // the return below then keeps *app from being read without a value.
        if (!app || app->empty()) {
            p.push_back("GET /v1/betaGroups without filter[app] lists the groups of every app");
        }
        if (!p.empty()) {
            return fail(400, "PARAMETER_ERROR.INVALID", "A parameter has an invalid value");
        }
        Json data = Json::array();
        for (const auto& g : betaGroups) {
            // An app without groups gets 200 with an empty list, not a 404.
            if (g.appAppleId != *app) {
                continue;
            }
            // The group's kind is split into two flags: external gives false and false,
            // internalAllBuilds gives true and true, and an internal group of another kind is
            // internal without access to all builds. The groups with hasAccessToAllBuilds are the
            // ones that addToGroup refuses.
            data.push_back(Json{{"type", "betaGroups"},
                                {"id", g.id},
                                {"attributes",
                                 {{"name", g.name},
                                  {"createdDate", g.createdDate},
                                  {"isInternalGroup", g.kind != BetaGroupKind::external},
                                  {"hasAccessToAllBuilds", g.kind == BetaGroupKind::internalAllBuilds},
                                  {"publicLinkEnabled", false},
                                  {"feedbackEnabled", true}}},
                                {"links", {{"self", apiBase + "/betaGroups/" + g.id}}}});
        }
        detail::answerApiJson(res, 200, listAnswer(data, baseUrl() + req.target));
        return true;
    }
    case Route::patchBuild: {
        allowOnly({});
        TestBuild* build = testBuildById(id);
        if (!build) {
            return notFound("no build has the id " + id);
        }
        // Problems are collected instead of returned one by one, so a single 409 can name both a
        // wrong id and a wrong attribute.
        if (const Json* data = expectData(body, "builds", {"id", "attributes"}, p)) {
            if ((*data)["id"] != id) {
                p.push_back("data.id " + (*data)["id"].dump() + " is not the id in the path");
            }
            if (detail::expectMembers((*data)["attributes"], {"usesNonExemptEncryption"}, "data.attributes",
                                      p) &&
                !(*data)["attributes"]["usesNonExemptEncryption"].is_boolean()) {
                p.push_back("data.attributes.usesNonExemptEncryption is not a boolean");
            }
        }
        if (!p.empty()) {
            return malformed();
        }
        // body can be read without further checks because an empty p means that its shape was
        // accepted above. Either value, true or false, ends the missing-compliance refusals for
        // this build, and a repeated PATCH replaces the answer.
        build->usesNonExemptEncryption = body["data"]["attributes"]["usesNonExemptEncryption"].get<bool>();
        detail::answerApiJson(res, 200,
                              Json{{"data", testBuildJson(*build)}, {"links", {{"self", apiBase + path}}}});
        return true;
    }
    case Route::localizationsOf:
    case Route::groupsOf: {
        allowOnly({"limit"});
        if (!testBuildById(id)) {
            return notFound("no build has the id " + id);
        }
        if (!p.empty()) {
            return fail(400, "PARAMETER_ERROR.INVALID", "A parameter has an invalid value");
        }
        Json data = Json::array();
        // A localization without text is listed with whatsNew null, so the client still learns its
        // id and can PATCH it.
        if (route == Route::localizationsOf) {
            for (const auto& l : betaLocalizations) {
                if (l.buildId == id) {
                    data.push_back(
                        Json{{"type", "betaBuildLocalizations"},
                             {"id", l.id},
                             {"attributes",
                              {{"whatsNew", l.whatsNew ? Json(*l.whatsNew) : Json()}, {"locale", l.locale}}},
                             {"links", {{"self", apiBase + "/betaBuildLocalizations/" + l.id}}}});
                }
            }
        } else {
            // Groups are given as type and id alone; their names come from GET /betaGroups. The
            // lookup cannot give null here, as the same id was found above.
            for (const auto& groupId : testBuildById(id)->groupIds) {
                data.push_back(Json{{"type", "betaGroups"}, {"id", groupId}});
            }
        }
        detail::answerApiJson(res, 200, listAnswer(data, baseUrl() + req.target));
        return true;
    }
    case Route::createLocalization: {
        allowOnly({});
        std::string buildId;
        if (const Json* data =
                expectData(body, "betaBuildLocalizations", {"attributes", "relationships"}, p)) {
            if (detail::expectMembers((*data)["attributes"], {"locale", "whatsNew"}, "data.attributes", p) &&
                (!(*data)["attributes"]["locale"].is_string() ||
                 !(*data)["attributes"]["whatsNew"].is_string())) {
                p.push_back("data.attributes.locale and whatsNew are not texts");
            }
            // Runs even when the attributes were wrong, so that problems in both parts reach the
            // same answer.
            buildId = buildOfRelationships(*data, p);
        }
        if (!p.empty()) {
            return malformed();
        }
        if (!testBuildById(buildId)) {
            return notFound("data.relationships.build.data.id names no build");
        }
        const std::string locale = body["data"]["attributes"]["locale"];
        // Build and locale together are the key, and the locale is compared letter by letter:
        // en-US and en-GB can both exist for one build, a second en-US cannot.
        for (const auto& l : betaLocalizations) {
            if (l.buildId == buildId && l.locale == locale) {
                // A second localization of a locale is refused: the first one is updated instead.
                return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID", "The provided entity is invalid",
                              "A beta build localization for locale " + locale +
                                  " already exists for this build.");
            }
        }
        BetaLocalization made{detail::newUuid(), buildId, locale,
                              body["data"]["attributes"]["whatsNew"].get<std::string>()};
        betaLocalizations.push_back(made);
        detail::answerApiJson(
            res, 201,
            Json{{"data",
                  {{"type", "betaBuildLocalizations"},
                   {"id", made.id},
                   {"attributes", {{"whatsNew", *made.whatsNew}, {"locale", made.locale}}}}},
                 {"links", {{"self", apiBase + "/betaBuildLocalizations/" + made.id}}}});
        return true;
    }
    case Route::patchLocalization: {
        allowOnly({});
        BetaLocalization* found = nullptr;
        for (auto& l : betaLocalizations) {
            // The loop runs on after a match, which makes no difference while ids are unique. The
            // pointer stays good because nothing is added to betaLocalizations before its last
            // use.
            found = l.id == id ? &l : found;
        }
        if (!found) {
            return notFound("no beta build localization has the id " + id);
        }
        if (const Json* data = expectData(body, "betaBuildLocalizations", {"id", "attributes"}, p)) {
            if ((*data)["id"] != id) {
                p.push_back("data.id " + (*data)["id"].dump() + " is not the id in the path");
            }
            if (detail::expectMembers((*data)["attributes"], {"whatsNew"}, "data.attributes", p) &&
                !(*data)["attributes"]["whatsNew"].is_string()) {
                p.push_back("data.attributes.whatsNew is not a text");
            }
        }
        if (!p.empty()) {
            return malformed();
        }
        // Replaces the earlier text, or sets the first one of a localization that
        // BuildHasLocalization made without any. The locale cannot be changed here, since whatsNew
        // is the one attribute asked for.
        found->whatsNew = body["data"]["attributes"]["whatsNew"].get<std::string>();
        detail::answerApiJson(
            res, 200,
            Json{{"data",
                  {{"type", "betaBuildLocalizations"},
                   {"id", found->id},
                   {"attributes", {{"whatsNew", *found->whatsNew}, {"locale", found->locale}}}}},
                 {"links", {{"self", apiBase + path}}}});
        return true;
    }
    case Route::addToGroup: {
        allowOnly({});
        const auto group = std::find_if(betaGroups.begin(), betaGroups.end(),
                                        [&](const BetaGroup& g) { return g.id == id; });
        if (group == betaGroups.end()) {
            return notFound("no beta group has the id " + id);
        }
        std::string buildId;
        if (detail::expectMembers(body, {"data"}, "the body", p)) {
            // data is an array here, unlike in the other requests, and must hold exactly one
            // linkage: an empty list and a list of two are both malformed.
            if (!body["data"].is_array() || body["data"].size() != 1) {
                p.push_back("data is not a list of one build");
            } else {
                expectLinkage(body["data"][0], "builds", "data[0]", p);
            }
        }
        if (!p.empty()) {
            return malformed();
        }
        buildId = body["data"][0]["id"];
        TestBuild* build = testBuildById(buildId);
        if (!build) {
            return notFound("data[0].id names no build");
        }
        // Comes before the compliance check, so a build that also lacks its encryption answer gets
        // this refusal for such a group.
        if (group->kind == BetaGroupKind::internalAllBuilds) {
            return refuse(422, "ENTITY_UNPROCESSABLE", "Builds cannot be assigned to this internal group.",
                          "Cannot add internal group to a build.");
        }
        if (missingCompliance(*build)) {
            return true;
        }
        // Adding a build twice leaves one entry in groupIds, and the repeated request gets the
        // same 204 as the first.
        if (std::find(build->groupIds.begin(), build->groupIds.end(), id) == build->groupIds.end()) {
            build->groupIds.push_back(id);
        }
        res.status = 204;
        return true;
    }
    // Both requests carry nothing but the build relationship, so they share the checks and the
    // shape of the answer and differ in type, attributes and what they change on the build.
    case Route::review:
    case Route::notify: {
        allowOnly({});
        const std::string type =
            route == Route::review ? "betaAppReviewSubmissions" : "buildBetaNotifications";
        std::string buildId;
        if (const Json* data = expectData(body, type, {"relationships"}, p)) {
            buildId = buildOfRelationships(*data, p);
        }
        if (!p.empty()) {
            return malformed();
        }
        TestBuild* build = testBuildById(buildId);
        if (!build) {
            return notFound("data.relationships.build.data.id names no build");
        }
        if (missingCompliance(*build)) {
            return true;
        }
        Json attributes = Json::object();
        // The id of a review submission is kept on the build; that of a notification appears in
        // the answer alone.
        std::string madeId = detail::newUuid();
        if (route == Route::review) {
            // Tested before the submission is stored, so a refused build stays unsubmitted and can
            // be sent again.
            if (on(Scenario::BetaReviewRefused)) {
                return refuse(422, "ENTITY_UNPROCESSABLE", "Beta App Description is missing.",
                              "Beta App Description is required to submit a build for external testing.");
            }
            // A non-empty reviewSubmissionId is the mark of a submitted build, so the first POST
            // gets 201 and a second for the same build 409.
            if (!build->reviewSubmissionId.empty()) {
                return refuse(409, "STATE_ERROR", "The build has been submitted already",
                              "A beta app review submission exists for this build.");
            }
            build->reviewSubmissionId = madeId;
            build->betaReviewState = "WAITING_FOR_REVIEW";
            attributes =
                Json{{"betaReviewState", build->betaReviewState}, {"submittedDate", detail::nowIso8601()}};
        } else {
            // Notifications may be repeated: each accepted request adds one, and testFlightBuilds
            // shows the count.
            ++build->notifications;
        }
        Json data{{"type", type}, {"id", madeId}};
        // A notification leaves attributes empty, and its answer then has no such member at all
        // instead of an empty object.
        if (!attributes.empty()) {
            data["attributes"] = attributes;
        }
        data["links"] = Json{{"self", apiBase + "/" + type + "/" + madeId}};
        detail::answerApiJson(
            res, 201, Json{{"data", data}, {"links", {{"self", apiBase + "/" + type + "/" + madeId}}}});
        return true;
    }
    case Route::none:
        break;
    }
    return false;
}

// Returns the new group's id, copied while the lock is still held. The name is not compared with
// existing ones, so two groups may share it and differ by id.
std::string SandboxServer::addBetaGroup(const std::string& appAppleId, const std::string& name,
                                        BetaGroupKind kind) {
    std::lock_guard lock(impl_->mutex);
    impl_->betaGroups.push_back({detail::newUuid(), appAppleId, name, kind, detail::nowIso8601()});
    return impl_->betaGroups.back().id;
}

// With std::nullopt the next builds start without an answer, and adding them to a group that takes
// builds, submitting them for review or notifying testers is refused until a PATCH supplies one.
void SandboxServer::setUsesNonExemptEncryption(std::optional<bool> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->nextBuildsEncryption = answer;
}

void SandboxServer::setApiRequestsLeft(int left) {
    std::lock_guard lock(impl_->mutex);
    impl_->apiRequestsLeft = left;
}

// Builds full copies under the lock, so the caller can read the result while requests go on
// changing the server's state.
std::vector<TestFlightBuildSnapshot> SandboxServer::testFlightBuilds() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<TestFlightBuildSnapshot> out;
    for (const auto& b : impl_->testBuilds) {
        // The values are matched to the snapshot's fields by position. The two empty braces stand
        // for localizations and betaGroups, which the loops below fill, so a change of the field
        // order has to be made here as well.
        TestFlightBuildSnapshot snap{
            b.id, b.buildUploadId,   b.version,      b.buildNumber, b.usesNonExemptEncryption, {},
            {},   b.betaReviewState, b.notifications};
        for (const auto& l : impl_->betaLocalizations) {
            if (l.buildId == b.id) {
                // A localization without text and one with an empty text look the same in the
                // snapshot.
                snap.localizations.emplace_back(l.locale, l.whatsNew.value_or(""));
            }
        }
        for (const auto& groupId : b.groupIds) {
            // Groups are stored on a build by id and shown by name, in the order in which the
            // build was added to them.
            for (const auto& g : impl_->betaGroups) {
                if (g.id == groupId) {
                    snap.betaGroups.push_back(g.name);
                }
            }
        }
        out.push_back(std::move(snap));
    }
    return out;
}

} // namespace sandbox
