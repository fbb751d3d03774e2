/*
 * Checks JSON values against named OpenAPI-style schemas and collects each mismatch as a readable
 * sentence instead of stopping at the first. The schema texts are parsed once, on first use, into
 * one table that later lookups share. checkSchema finds the starting schema by name, then check
 * walks value and schema together, calling itself for references, alternatives, members and list
 * items. Problems are appended to the caller's list, so a list that was empty before the call and
 * is still empty after it means nothing was found.
 */
#include "ApiSchemas.h"

#include <stdexcept>

namespace sandbox::detail {

extern const char* const buildUploadSchemaText;
extern const char* const sharedSchemaText;

namespace {

using Json = nlohmann::ordered_json;
using Problems = std::vector<std::string>;

const Json& schemas() {
    // Built on the first call and kept until the program ends, so the pointers resolve returns
    // into it stay valid. A parse error throws out of that call, and the next call tries again.
    static const Json all = [] {
        Json merged = Json::object();
        for (const char* text : {buildUploadSchemaText, sharedSchemaText}) {
            const Json document = Json::parse(text);
            for (const auto& [name, schema] : document["components"]["schemas"].items()) {
                // A name present in both texts keeps the shared schema, since that text is merged
                // last.
                merged[name] = schema;
            }
        }
        return merged;
    }();
    return all;
}

// Null for a type outside the excerpt (the Build of an answer's "included"): not checked.
const Json* resolve(const std::string& ref) {
    const std::string prefix = "#/components/schemas/";
    // Takes a full reference or a bare name: "#/components/schemas/Build" and "Build" both look up
    // "Build".
    const std::string name = ref.rfind(prefix, 0) == 0 ? ref.substr(prefix.size()) : ref;
    const auto found = schemas().find(name);
    return found == schemas().end() ? nullptr : &*found;
}

void check(const Json& value, const Json& schema, const std::string& where, Problems& problems) {
    // Must come before the $ref and oneOf branches, which return without looking at "nullable"
    // beside them.
    if (value.is_null() && schema.value("nullable", false)) {
        return;
    }
    if (schema.contains("$ref")) {
        if (const Json* target = resolve(schema["$ref"].get<std::string>())) {
            check(value, *target, where, problems);
        }
        return;
    }
    if (schema.contains("oneOf")) {
        for (const Json& option : schema["oneOf"]) {
            // Each form gets its own list, so the complaints of a rejected form never reach the
            // caller; one form without problems is enough.
            Problems trial;
            check(value, option, where, trial);
            if (trial.empty()) {
                return;
            }
        }
        problems.push_back(where + " matches none of its published forms");
        return;
    }
    // A schema without a type matches no branch below and accepts any value.
    const std::string type = schema.value("type", "");
    if (type == "object") {
        if (!value.is_object()) {
            problems.push_back(where + " is " + value.dump() + ", not an object");
            return;
        }
        const Json properties = schema.value("properties", Json::object());
        for (const auto& [name, member] : value.items()) {
            if (!properties.contains(name)) {
                problems.push_back(where + " has the member \"" + name +
                                   "\", which the schema does not know");
            } else {
                // The path grows with the descent: member "id" of "answer.data" is reported as
                // "answer.data.id".
                check(member, properties[name], where + "." + name, problems);
            }
        }
        for (const Json& name : schema.value("required", Json::array())) {
            if (!value.contains(name.get<std::string>())) {
                problems.push_back(where + " lacks the required member \"" + name.get<std::string>() + "\"");
            }
        }
    } else if (type == "array") {
        if (!value.is_array()) {
            problems.push_back(where + " is " + value.dump() + ", not a list");
            return;
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Without "items" the empty schema applies, so the elements pass unchecked.
            check(value[i], schema.value("items", Json::object()), where + "[" + std::to_string(i) + "]",
                  problems);
        }
    } else if (type == "string") {
        if (!value.is_string()) {
            problems.push_back(where + " is " + value.dump() + ", not a text");
            return;
        }
        if (schema.contains("enum")) {
            bool listed = false;
            for (const Json& option : schema["enum"]) {
                listed = listed || option == value;
            }
            if (!listed) {
                problems.push_back(where + " is " + value.dump() + ", not one of " + schema["enum"].dump());
            }
        }
    } else if (type == "integer") {
        // Goes by how the number was parsed: 3 passes, 3.0 is a float and is reported.
        if (!value.is_number_integer()) {
            problems.push_back(where + " is " + value.dump() + ", not an integer");
            return;
        }
        // Both bounds are inclusive: with a minimum of 1, 1 passes and 0 is reported.
        if (schema.contains("minimum") && value.get<double>() < schema["minimum"].get<double>()) {
            problems.push_back(where + " is " + value.dump() + ", below its minimum " +
                               schema["minimum"].dump());
        }
        if (schema.contains("maximum") && value.get<double>() > schema["maximum"].get<double>()) {
            problems.push_back(where + " is " + value.dump() + ", above its maximum " +
                               schema["maximum"].dump());
        }
    } else if (type == "boolean") {
        if (!value.is_boolean()) {
            problems.push_back(where + " is " + value.dump() + ", not a boolean");
        }
    }
}

} // namespace

void checkSchema(const Json& value, const std::string& schemaName, const std::string& where,
                 Problems& problems) {
    const Json* schema = resolve(schemaName);
    // An unknown name throws here, while an unresolved reference inside a schema is skipped by
    // check.
    if (!schema) {
        throw std::runtime_error("no published schema named " + schemaName);
    }
    check(value, *schema, where, problems);
}

} // namespace sandbox::detail
