// The account's privacy preferences as the snapshot mirrors them: "analytics" →
// "/settings/analytics", "product_improvement" → "/settings/productImprovement", "marketing" →
// "/settings/marketingMessages".
#pragma once

#include <nlohmann/json.hpp>

#include "zuv/base/json.hpp"

namespace zuv::app {

// Each of the three members of `record` that is a JSON boolean sets its setting; a missing
// member, one of another type, or a record that is not an object changes nothing.
void apply_privacy(nlohmann::json& snapshot, const json::Value& record);

}  // namespace zuv::app
