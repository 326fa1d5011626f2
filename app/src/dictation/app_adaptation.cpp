#include "zuv/app/dictation/app_adaptation.hpp"

#include <array>

namespace zuv::app::app_adaptation {
namespace {

struct CatalogRow {
  std::string_view id;
  std::string_view name;
  std::string_view detail;
  bool enabled;
};

constexpr std::array<CatalogRow, 4> kCatalog = {{
    {"slack", "Slack", "Conversational, keeps emoji as spoken", true},
    {"mail", "Mail", "Uses complete sentences", true},
    {"terminal", "Terminal", "Preserves literal commands and paths", false},
    {"notion", "Notion", "Uses document formatting", true},
}};

bool has_id(const nlohmann::json& element, std::string_view id) {
  if (!element.is_object()) return false;
  const auto found = element.find("id");
  return found != element.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

}  // namespace

void ensure_catalog(nlohmann::json& snapshot) {
  if (!snapshot.is_object()) return;
  nlohmann::json& applications = snapshot["applications"];
  if (!applications.is_array()) applications = nlohmann::json::array();
  for (const CatalogRow& row : kCatalog) {
    bool present = false;
    for (const nlohmann::json& element : applications) present = present || has_id(element, row.id);
    if (present) continue;
    applications.push_back({{"id", row.id}, {"name", row.name}, {"detail", row.detail}, {"enabled", row.enabled},
                            {"available", true}});
  }
}

bool set_enabled(nlohmann::json& snapshot, std::string_view id, bool enabled) {
  ensure_catalog(snapshot);
  if (!snapshot.is_object()) return false;
  for (nlohmann::json& element : snapshot["applications"]) {
    if (has_id(element, id)) {
      element["enabled"] = enabled;
      return true;
    }
  }
  return false;
}

}  // namespace zuv::app::app_adaptation
