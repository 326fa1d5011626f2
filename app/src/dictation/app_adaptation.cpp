#include "zuv/app/dictation/app_adaptation.hpp"

#include <array>
#include <initializer_list>

#include "zuv/app/core/app_state.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/base/unicode.hpp"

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

// The names under which a focused application is known to a catalog row when no row carries
// its identifier: lower-case, compared exactly after trimming and lower-casing the key.
struct Alias {
  std::string_view row;
  std::initializer_list<std::string_view> keys;
};

const std::array<Alias, 4> kAliases = {{
    {"mail", {"mail", "hxoutlook", "hxoutlook.exe", "com.apple.mail"}},
    {"slack", {"slack", "slack.exe", "com.tinyspeck.slackmacgap"}},
    {"notion", {"notion", "notion.id", "notion.exe"}},
    {"terminal", {"terminal", "windowsterminal", "windowsterminal.exe", "com.apple.terminal"}},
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

std::optional<bool> row_enabled(const nlohmann::json& snapshot, std::string_view id) {
  if (!snapshot.is_object()) return std::nullopt;
  const auto applications = snapshot.find("applications");
  if (applications == snapshot.end() || !applications->is_array() || applications->empty()) return std::nullopt;
  const std::string wanted = to_lower_ascii(id);
  std::optional<bool> answer;
  for (const nlohmann::json& element : *applications) {
    if (!element.is_object()) continue;
    const auto row_id = element.find("id");
    const auto row_enabled = element.find("enabled");
    if (row_id == element.end() || !row_id->is_string() || row_enabled == element.end() || !row_enabled->is_boolean()) {
      continue;
    }
    if (to_lower_ascii(row_id->get_ref<const std::string&>()) != wanted) continue;
    answer = answer.value_or(true) && row_enabled->get<bool>();
  }
  return answer;
}

bool enabled(const nlohmann::json& snapshot, const FocusedApplication& application) {
  if (snapshot.is_object()) {
    const auto settings = snapshot.find("settings");
    if (settings != snapshot.end() && settings->is_object()) {
      const auto global = settings->find("appBehaviour");
      if (global != settings->end() && global->is_boolean() && !global->get<bool>()) return false;
    }
  }
  const std::string_view bundle_id = application.bundle_id ? trim_white_space(*application.bundle_id) : "";
  if (!bundle_id.empty()) {
    if (const auto answer = row_enabled(snapshot, bundle_id)) return *answer;
  }
  const std::string_view name = application.app_name ? trim_white_space(*application.app_name) : "";
  const std::string key = to_lower_ascii(bundle_id.empty() ? name : bundle_id);
  if (key.empty()) return true;
  for (const Alias& alias : kAliases) {
    for (const std::string_view known : alias.keys) {
      if (known == key) return row_enabled(snapshot, alias.row).value_or(true);
    }
  }
  return true;
}

std::optional<ZuvSettings> final_settings(const ZuvSettings& settings, const AdaptationCheck& check) {
  const std::optional<bool> answer = check();
  if (!answer) return std::nullopt;
  ZuvSettings out = settings;
  out.app_adaptation_enabled = *answer;
  return out;
}

AdaptationCheck dictation_adaptation_check(std::shared_ptr<AppState> state, FocusedApplication application,
                                           std::shared_ptr<std::atomic<bool>> learning_ticket) {
  return [state = std::move(state), application = std::move(application),
          ticket = std::move(learning_ticket)]() -> std::optional<bool> {
    if (!state) return std::nullopt;
    auto guard = state->lock();
    if (guard.poisoned() || state->is_poisoned()) return std::nullopt;
    if (!ticket || !ticket->load(std::memory_order_acquire)) return std::nullopt;
    return enabled(guard->snapshot, application);
  };
}

std::map<std::string, std::string> final_writing_preferences(
    bool use, const AssembleWithSettings& assemble_with_settings, const FocusedApplication& application,
    const std::optional<std::string>& surrounding_text, const ZuvSettings& settings, const std::string& language,
    const std::optional<CompositionContext>& composition) {
  if (!use || !assemble_with_settings) return {};
  return assemble_with_settings(application, surrounding_text, settings, language, composition, unix_time_ms())
      .writing_preferences;
}

}  // namespace zuv::app::app_adaptation
