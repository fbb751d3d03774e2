#pragma once

#include <nlohmann/json_fwd.hpp>

// The JSON type by name only, for headers that pass it by reference; its users include "Json.h".
using Json = nlohmann::ordered_json;
