// What the application core uses of the speech-model side: the language catalog and selection
// (zuv/models/language_catalog.hpp, re-exported here), the sweep of interrupted downloads, start-up
// discovery of an installed model, the pinned speech-model profile's acceptance of a stored
// model record, and the check of a transliteration bundle directory.
//
// The pinned profile (zuv/app/models/speech_model_profile.hpp) and discovery
// (zuv/app/models/model_recovery.hpp) are re-exported here. This build ships no transliteration
// runtime, so start-up locates no bundle and "hi-en" stays disabled.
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

inline constexpr std::string_view kInvalidMetadataMessage = "invalid bundled Roman model metadata: {}";
inline constexpr std::string_view kRootNotDirectoryMessage = "Roman model root must be a regular directory, not a symlink";
inline constexpr std::string_view kUnexpectedEntryMessage =
    "Roman model contains an unexpected file, directory, or symlink";

// The bundle manifest compiled into this build (the CMake setting ZUV_ROMAN_MODEL_MANIFEST);
// empty when the build ships no bundle, which then verifies nowhere.
std::string_view bundled_manifest();

// Checks a transliteration bundle directory against the manifest JSON (its member "files":
// name -> {"bytes", "sha256"}), in order: the manifest unreadable is State
// kInvalidMetadataMessage; the directory's own metadata, links not followed, unreadable is Io,
// and anything but a real directory (a link to one included) is State kRootNotDirectoryMessage;
// every entry, in listing order, must be a regular file whose UTF-8 name the manifest lists
// (State kUnexpectedEntryMessage; listing errors are Io); then each listed file, in ascending
// byte order of the names, is verify_artifact'ed (a missing one is Io). The whole bundle is
// hashed on every call.
Result<void> verify_bundle(const std::filesystem::path& dir, std::string_view manifest);
// The same against the compiled-in manifest.
Result<void> verify_bundle(const std::filesystem::path& dir);

}  // namespace roman_runtime

}  // namespace zuv::app
