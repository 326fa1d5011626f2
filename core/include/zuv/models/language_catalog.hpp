// The languages Zuv dictates in, the rows the interface shows for them in the snapshot's
// "/languages", the speech-model download state those rows reflect, and the user's selection of
// one or two languages kept in "/settings/languageIds" (with the primary one in
// "/settings/languageId").
//
// Nothing here locks or fails: callers that work on the shared snapshot hold the application
// state lock, and missing or ill-typed members read as "not selected" or "not ready".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/speech/language.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv {

// ----- the speech-model download state -------------------------------------------------------
//
// One value for the whole selection, kept in the application state (initially Idle) and written
// by the model preparation and activation.
namespace model_download {
// No preparation under way and no failure to show.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
// Checking storage for the manifest before its download.
struct Checking {
  ModelManifest manifest;
  friend bool operator==(const Checking&, const Checking&) = default;
};
// The artifact is downloading; `percent` is 0 to 100.
struct Downloading {
  ModelManifest manifest;
  std::uint8_t percent = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
// The download is being verified and installed.
struct Verifying {
  ModelManifest manifest;
  friend bool operator==(const Verifying&, const Verifying&) = default;
};
// Preparing the manifest failed.
struct Failed {
  ModelManifest manifest;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace model_download

using ModelDownload = std::variant<model_download::Idle, model_download::Checking, model_download::Downloading,
                                   model_download::Verifying, model_download::Failed>;

// Whether a manifest's `language` label covers the profile. The label is trimmed and its ASCII
// letters lower-cased: "multilingual" covers every profile; "en"/"en-in" covers "en";
// "hi"/"hi-in" covers "hi"; "hi-en"/"en-hi"/"hinglish" covers "hi-en"; anything else
// (including "english", "hindi" and the empty label) covers nothing.
bool supports_language_profile(const ModelManifest& manifest, const LanguageProfile& profile);

namespace language_catalog {

// ----- the catalog ---------------------------------------------------------------------------

struct Entry {
  std::string_view id;
  std::string_view name;
  std::string_view output_script;
  std::string_view example;
  bool recommended;
};

// In the order of the rows of "/languages".
inline constexpr std::array<Entry, 3> kEntries{{
    {"en-IN", "English (India)", "Latin", "The meeting is at 3 tomorrow.", true},
    {"hi-IN", "Hindi", "Devanagari", "कल बैठक 3 बजे है।", false},
    {"hi-en", "Hinglish", "Roman Hindi + English", "Kal meeting 3 baje hai", false},
}};

// The refusals of validate_selection, shown to the user unchanged.
inline constexpr std::string_view kChooseOneOrTwoMessage = "Choose one or two languages.";
inline constexpr std::string_view kChooseSupportedMessage = "Choose a supported language.";
inline constexpr std::string_view kChooseEachOnceMessage = "Choose each language only once.";
inline constexpr std::string_view kUnavailableMessage = "That language is currently unavailable.";

// ----- the rows ------------------------------------------------------------------------------

// The array for "/languages": one object per catalog entry, in catalog order, with "id",
// "name", "enabled", "outputScript", "example", "recommended", "modelState" ("not_installed",
// "installed", "downloading", "verifying" or "failed") and, where they apply, "modelId" and
// "downloadProgress".
//
// A language is installed only while `model_ready`, and then when `installed` covers its
// profile, or, with no `installed` manifest, when it is English. A row whose profile `installed`
// covers names its "modelId" even when the model is not ready. A row that is not installed shows
// `download` when that is not Idle and its manifest covers the row's profile. The Hinglish row
// is enabled exactly when `transliteration_available`; the others always are.
nlohmann::json languages(bool model_ready, const std::optional<ModelManifest>& installed,
                         bool transliteration_available, const ModelDownload& download);

// ----- the selection -------------------------------------------------------------------------

// The string members of "/settings/languageIds" when that is an array (others skipped; no other
// check), else "/settings/languageId" when it is a string, else nothing.
std::vector<std::string> selected_ids(const nlohmann::json& snapshot);

// True when "/languages" holds a row with this "id" whose "enabled" is true and whose
// "modelState" is "installed".
bool language_ready(const nlohmann::json& snapshot, std::string_view id);

// True when selected_ids holds one or two identifiers, no repeat, each language_ready.
bool all_selected_ready(const nlohmann::json& snapshot);

// Repairs the settings object in place: maps legacy identifiers ("en", "english", "hindi",
// "hinglish", …) to catalog identifiers, keeps at most the first two distinct ones of
// "languageIds" (else the mapped "languageId", else "en-IN"), and writes both "languageIds" and
// the primary "languageId" on every call. A value that is not an object is left unchanged.
void migrate_selection(nlohmann::json& settings);

// The requested selection as identifiers in the requested order, or the first refusal, one of
// the four messages above: not an array of one or two members; a member that is not a string;
// a member repeating an earlier one; a member without an enabled row in "/languages". The model
// state is not checked: a language whose model is not installed can be selected.
std::expected<std::vector<std::string>, std::string> validate_selection(const nlohmann::json& snapshot,
                                                                         const nlohmann::json& requested);

}  // namespace language_catalog
}  // namespace zuv
