#include "zuv/models/language_catalog.hpp"

#include <algorithm>

#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {

bool supports_language_profile(const ModelManifest& manifest, const LanguageProfile& profile) {
  const std::string label = to_lower_ascii(trim_white_space(manifest.language));
  if (label == "multilingual") return true;
  if (label == "en" || label == "en-in") return profile.id == "en";
  if (label == "hi" || label == "hi-in") return profile.id == "hi";
  if (label == "hi-en" || label == "en-hi" || label == "hinglish") return profile.id == "hi-en";
  return false;
}

namespace language_catalog {
namespace {

LanguageProfile entry_profile(const Entry& entry) {
  Result<LanguageProfile> profile = LanguageProfile::parse_supported(entry.id);
  if (!profile) fatal("language catalog entry `" + std::string(entry.id) + "` has no language profile");
  return *std::move(profile);
}

// The manifest a download state concerns, or nullptr while Idle.
const ModelManifest* download_manifest(const ModelDownload& download) {
  return std::visit(
      [](const auto& state) -> const ModelManifest* {
        if constexpr (std::is_same_v<std::decay_t<decltype(state)>, model_download::Idle>) {
          return nullptr;
        } else {
          return &state.manifest;
        }
      },
      download);
}

void apply_download(nlohmann::json& row, const ModelDownload& download, const ModelManifest& manifest) {
  row["modelId"] = manifest.model_id;
  if (const auto* downloading = std::get_if<model_download::Downloading>(&download)) {
    row["modelState"] = "downloading";
    row["downloadProgress"] = downloading->percent;
  } else if (std::holds_alternative<model_download::Verifying>(download)) {
    row["modelState"] = "verifying";
    row["downloadProgress"] = 100;
  } else if (std::holds_alternative<model_download::Failed>(download)) {
    row["modelState"] = "failed";
  }
}

// An identifier of the catalog for a stored legacy or current one, or nothing.
std::optional<std::string_view> migrate_alias(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text == "en" || text == "english" || text == "en-IN") return "en-IN";
  if (text == "hi" || text == "hindi" || text == "hi-IN") return "hi-IN";
  if (text == "hinglish" || text == "hi-en") return "hi-en";
  return std::nullopt;
}

// Whether `/languages` holds an enabled row for `id` (and, when asked, one whose model is
// installed).
bool has_enabled_row(const nlohmann::json& snapshot, std::string_view id, bool installed_only = false) {
  const nlohmann::json* rows = resolve_pointer(snapshot, "/languages");
  if (rows == nullptr || !rows->is_array()) return false;
  return std::ranges::any_of(*rows, [&](const nlohmann::json& row) {
    if (!row.is_object()) return false;
    auto row_id = row.find("id");
    auto enabled = row.find("enabled");
    if (row_id == row.end() || !row_id->is_string() || row_id->get_ref<const std::string&>() != id ||
        enabled == row.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
      return false;
    }
    if (!installed_only) return true;
    auto state = row.find("modelState");
    return state != row.end() && state->is_string() && state->get_ref<const std::string&>() == "installed";
  });
}

}  // namespace

nlohmann::json languages(bool model_ready, const std::optional<ModelManifest>& installed,
                         bool transliteration_available, const ModelDownload& download) {
  const ModelManifest* downloading = download_manifest(download);
  nlohmann::json rows = nlohmann::json::array();
  for (const Entry& entry : kEntries) {
    const LanguageProfile profile = entry_profile(entry);
    const bool covered_by_installed = installed && supports_language_profile(*installed, profile);
    const bool is_installed = model_ready && (installed ? covered_by_installed : profile.id == "en");

    nlohmann::json row = nlohmann::json::object();
    row["id"] = entry.id;
    row["name"] = entry.name;
    row["enabled"] = profile.id == "hi-en" ? transliteration_available : true;
    row["outputScript"] = entry.output_script;
    row["example"] = entry.example;
    row["recommended"] = entry.recommended;
    row["modelState"] = is_installed ? "installed" : "not_installed";
    if (covered_by_installed) row["modelId"] = installed->model_id;
    if (!is_installed && downloading != nullptr && supports_language_profile(*downloading, profile)) {
      apply_download(row, download, *downloading);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> selected_ids(const nlohmann::json& snapshot) {
  std::vector<std::string> ids;
  if (const nlohmann::json* list = resolve_pointer(snapshot, "/settings/languageIds"); list && list->is_array()) {
    for (const nlohmann::json& member : *list) {
      if (member.is_string()) ids.push_back(member.get<std::string>());
    }
  } else if (const nlohmann::json* one = resolve_pointer(snapshot, "/settings/languageId"); one && one->is_string()) {
    ids.push_back(one->get<std::string>());
  }
  return ids;
}

bool language_ready(const nlohmann::json& snapshot, std::string_view id) {
  return has_enabled_row(snapshot, id, true);
}

bool all_selected_ready(const nlohmann::json& snapshot) {
  const std::vector<std::string> ids = selected_ids(snapshot);
  if (ids.empty() || ids.size() > 2) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids[i]) != ids.begin() + static_cast<std::ptrdiff_t>(i)) {
      return false;
    }
    if (!language_ready(snapshot, ids[i])) return false;
  }
  return true;
}

void migrate_selection(nlohmann::json& settings) {
  if (!settings.is_object()) return;
  std::string_view preferred = "en-IN";
  if (auto member = settings.find("languageId"); member != settings.end()) {
    if (auto mapped = migrate_alias(*member)) preferred = *mapped;
  }

  std::vector<std::string_view> ids;
  if (auto member = settings.find("languageIds"); member != settings.end() && member->is_array()) {
    for (const nlohmann::json& value : *member) {
      auto mapped = migrate_alias(value);
      if (!mapped) continue;
      if (ids.empty() || (ids.size() == 1 && ids.front() != *mapped)) ids.push_back(*mapped);
    }
  }
  if (ids.empty()) ids.push_back(preferred);

  const std::string_view primary = std::ranges::find(ids, preferred) != ids.end() ? preferred : ids.front();
  nlohmann::json list = nlohmann::json::array();
  for (std::string_view id : ids) list.push_back(id);
  settings["languageId"] = primary;
  settings["languageIds"] = std::move(list);
}

std::expected<std::vector<std::string>, std::string> validate_selection(const nlohmann::json& snapshot,
                                                                         const nlohmann::json& requested) {
  if (!requested.is_array() || requested.empty() || requested.size() > 2) {
    return std::unexpected(std::string(kChooseOneOrTwoMessage));
  }
  std::vector<std::string> ids;
  for (const nlohmann::json& member : requested) {
    if (!member.is_string()) return std::unexpected(std::string(kChooseSupportedMessage));
    const std::string& id = member.get_ref<const std::string&>();
    if (std::ranges::find(ids, id) != ids.end()) return std::unexpected(std::string(kChooseEachOnceMessage));
    if (!has_enabled_row(snapshot, id)) return std::unexpected(std::string(kUnavailableMessage));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace language_catalog
}  // namespace zuv
