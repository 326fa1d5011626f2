// What the application core uses of the speech-model side: the language catalog and selection
// (zuv/models/language_catalog.hpp, re-exported here), the sweep of interrupted downloads, start-up
// discovery of an installed model, the pinned speech-model profile's acceptance of a stored
// model record, and the check of a transliteration bundle directory.
//
// The pinned profile (zuv/app/models/speech_model_profile.hpp) and discovery
// (zuv/app/models/model_recovery.hpp) are re-exported here. This build ships no transliteration
// runtime, so no bundle directory verifies and "hi-en" stays disabled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/models/model_recovery.hpp"
#include "zuv/app/models/speech_model_profile.hpp"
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
