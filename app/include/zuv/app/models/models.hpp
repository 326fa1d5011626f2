// What the application core uses of the speech-model side: the language catalog and selection
// (zuv/models/language_catalog.hpp, re-exported here), the sweep of interrupted downloads, start-up
// discovery of an installed model, the pinned speech-model profile's acceptance of a stored
// model record, and the check of a transliteration bundle directory.
//
// This build ships neither a pinned speech-model artifact (no release storage and no artifact
// digest are configured) nor a transliteration runtime, so the pinned profile accepts no model
// record, discovery finds no model, and no bundle directory verifies: every language row reads
// "not_installed" until a model is prepared, and "hi-en" stays disabled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/state/secure_state.hpp"
#include "zuv/base/error.hpp"
#include "zuv/models/language_catalog.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv::app {

namespace model_setup {

// The staging directory of running downloads, below the application data directory.
inline constexpr std::string_view kStagingDirName = "model-downloads";

// Removes every regular file directly in `staging_dir` whose extension is exactly "download" or
// "reserve" and whose name without that extension is a UUID (32 hexadecimal digits, or the
// hyphenated 8-4-4-4-12 form). Symbolic links, directories and every other entry stay. Every
// error, a missing directory included, is ignored; nothing is reported.
void cleanup_interrupted(const std::filesystem::path& staging_dir);

}  // namespace model_setup

namespace speech_model_profile {

// The name of the pinned profile: the origin recorded for models installed from it.
inline constexpr std::string_view kProfileName = kStoredModelOriginProfile;

// Whether the pinned profile allows a model record: its manifest and the record's origin
// profile. This build pins no artifact, so no record is allowed: always false.
bool installed_allowed(const ModelManifest& manifest, const std::optional<std::string>& origin_profile);

}  // namespace speech_model_profile

namespace model_recovery {

enum class RecoveryStatus { Missing, Corrupt, Incompatible, Ready };

// The word shown for a status in "/modelSetup/cacheState": "missing", "corrupt",
// "incompatible" or "ready".
std::string_view status_word(RecoveryStatus status);

struct FoundModel {
  ModelManifest manifest;
  std::filesystem::path path;  // the verified model file
  friend bool operator==(const FoundModel&, const FoundModel&) = default;
};

// `found` is present exactly when `status` is Ready.
struct Recovery {
  std::optional<FoundModel> found;
  RecoveryStatus status = RecoveryStatus::Missing;
  friend bool operator==(const Recovery&, const Recovery&) = default;
};

// Looks for an installed model this build accepts, below `data_dir`, reading the disk only.
// A `beta_installed_model` record is a candidate only when installed_allowed accepts it with its
// own origin profile; with no accepted candidate nothing is probed, and the status is
// Incompatible when a record was given (a rejected beta record or any `installed_model`
// record), otherwise Missing. Never fails.
Recovery discover(const std::filesystem::path& data_dir, const std::optional<StoredModel>& beta_installed_model,
                  const std::optional<StoredModel>& installed_model);

}  // namespace model_recovery

namespace roman_runtime {

// The environment variable naming a bundle directory to try first, and the bundle's place in
// the application resources.
inline constexpr std::string_view kRomanModelDirEnv = "ZUV_ROMAN_MODEL_DIR";
inline constexpr std::string_view kBundleResourcePath = "resources/roman-model/current";

inline constexpr std::string_view kRuntimeUnavailableMessage =
    "Roman Hindi transliteration is not available on this build";

// Checks a transliteration bundle directory. Without a transliteration runtime no bundle can be
// used, so this fails for every directory with State "Roman Hindi transliteration is not
// available on this build".
Result<void> verify_bundle(const std::filesystem::path& dir);

}  // namespace roman_runtime

}  // namespace zuv::app
