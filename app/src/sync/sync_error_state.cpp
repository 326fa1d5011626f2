#include "zuv/app/sync/sync_error_state.hpp"

#include <array>
#include <string>
#include <utility>

namespace zuv::app::sync_error_state {
namespace {

// The snapshot is an object in the program; the fields are top-level keys, created when missing.
nlohmann::json& field(nlohmann::json& snapshot, const char* key) {
  if (!snapshot.is_object()) snapshot = nlohmann::json::object();
  return snapshot[key];
}

}  // namespace

void project(nlohmann::json& snapshot, std::optional<std::string_view> fallback) {
  static constexpr std::array<std::pair<const char*, const char*>, 3> kSlots = {{
      {"syncLocalError", "local"},
      {"syncPrivacyError", "privacy"},
      {"syncCloudError", "cloud"},
  }};
  for (const auto& [key, scope] : kSlots) {
    const nlohmann::json& slot = field(snapshot, key);
    if (!slot.is_string()) continue;
    nlohmann::json text = slot;
    field(snapshot, "syncError") = std::move(text);
    field(snapshot, "syncErrorScope") = scope;
    field(snapshot, "syncStatus") = "needs_attention";
    return;
  }
  field(snapshot, "syncError") = nullptr;
  field(snapshot, "syncErrorScope") = nullptr;
  if (fallback) field(snapshot, "syncStatus") = std::string(*fallback);
}

void record_cloud(nlohmann::json& snapshot, std::string_view message) {
  field(snapshot, "syncCloudError") = std::string(message);
  project(snapshot);
}

void record_privacy(nlohmann::json& snapshot, std::string_view message) {
  field(snapshot, "syncPrivacyError") = std::string(message);
  project(snapshot);
}

void record_local(nlohmann::json& snapshot, std::string_view message) {
  field(snapshot, "syncLocalError") = std::string(message);
  project(snapshot);
}

void verified(nlohmann::json& snapshot, std::string_view scope, const char* slot_key) {
  const bool slot_set = field(snapshot, slot_key).is_string();
  const nlohmann::json& shown_scope = field(snapshot, "syncErrorScope");
  const bool cleared = slot_set || (shown_scope.is_string() && shown_scope.get_ref<const std::string&>() == scope);
  field(snapshot, slot_key) = nullptr;
  if (cleared) project(snapshot, "local_only");
}

void clear_account(nlohmann::json& snapshot) {
  for (const char* key : {"syncError", "syncErrorScope", "syncLocalError", "syncPrivacyError", "syncCloudError"}) {
    field(snapshot, key) = nullptr;
  }
  field(snapshot, "syncStatus") = "local_only";
}

}  // namespace zuv::app::sync_error_state
