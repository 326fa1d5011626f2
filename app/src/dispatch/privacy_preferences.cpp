#include "zuv/app/dispatch/privacy_preferences.hpp"

#include <string_view>
#include <utility>

#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

void apply_privacy(nlohmann::json& snapshot, const json::Value& record) {
  if (!record.is_object()) return;
  static constexpr std::pair<std::string_view, std::string_view> kSettings[] = {
      {"analytics", "/settings/analytics"},
      {"product_improvement", "/settings/productImprovement"},
      {"marketing", "/settings/marketingMessages"},
  };
  for (const auto& [wire_name, pointer] : kSettings) {
    const json::Value* value = record.find(wire_name);
    if (value != nullptr && value->kind() == json::Value::Kind::Bool) set_value(snapshot, pointer, value->as_bool());
  }
}

}  // namespace zuv::app
