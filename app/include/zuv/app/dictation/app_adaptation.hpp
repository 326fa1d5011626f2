// The per-application adaptation catalog that the interface shows in "/applications": one row
// per well-known application, each with its own switch.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace zuv::app::app_adaptation {

// Makes "/applications" an array (a missing or non-array member becomes an empty one) and
// appends each built-in row ("slack", "mail", "terminal", "notion", in that order) that no
// element carries as its exact text "id". Existing elements are never changed, reordered or
// removed. Does nothing when the snapshot is not an object.
void ensure_catalog(nlohmann::json& snapshot);

// ensure_catalog, then sets "enabled" on the first element whose "id" is exactly `id`. False
// when there is none (the catalog repair has still happened).
bool set_enabled(nlohmann::json& snapshot, std::string_view id, bool enabled);

}  // namespace zuv::app::app_adaptation
