// The wake-phrase model among the application's resources: before the shell starts, the process
// entry verifies a candidate copy file by file against the manifest stored in the program and,
// when one passes, publishes its directory in ZUV_WAKE_MODEL_DIR for start-up to read.
//
// Nothing here ever stops the program or writes a message: a missing, incomplete or altered
// model only leaves the variable unset.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/speech/wake_native.hpp"

namespace zuv::app {

inline constexpr const char* kWakeModelDirVariable = "ZUV_WAKE_MODEL_DIR";

inline constexpr std::string_view kWakeModelEncoderFile = zuv::kZuvWakeEncoderFile;
inline constexpr std::string_view kWakeModelDecoderFile = zuv::kZuvWakeDecoderFile;
inline constexpr std::string_view kWakeModelJoinerFile = zuv::kZuvWakeJoinerFile;
inline constexpr std::string_view kWakeModelTokensFile = zuv::kZuvWakeTokensFile;
inline constexpr std::string_view kWakeModelKeywordsFile = zuv::kZuvWakeKeywordsFile;
inline constexpr std::string_view kWakeModelManifestFile = "manifest.json";

// The keyword spotter's entry for the wake phrase: phoneme tokens, then "@" and the label.
inline constexpr std::string_view kWakeKeywordsLine = zuv::kZuvWakeKeywordsLine;

inline constexpr std::string_view kWakeModelId = "sherpa-onnx-kws-zipformer-zh-en-3M-2025-12-20";
inline constexpr std::string_view kWakeKeyword = zuv::kWakePhrase;
inline constexpr std::string_view kWakeKeywordLabel = zuv::kZuvWakeLabel;

// The manifest stored in the program; a model directory's "manifest.json" must be the same JSON
// document. No wake model ships with this build, so its digests are placeholders that no file
// matches (and the upstream archive fields are empty): every candidate fails until the model
// files and their real digests are added together.
extern const std::string_view kWakeModelManifest;

// Whether each of the five tested model files and "manifest.json" exists in `dir` as a regular
// file (links followed). False on any error.
bool wake_model_layout_is_present(const std::filesystem::path& dir);

// The whole check of one directory against `expected_manifest` (the stored manifest unless a
// test brings its own). False at the first failing step, never an error.
bool wake_model_integrity_is_valid(const std::filesystem::path& dir,
                                   std::string_view expected_manifest = kWakeModelManifest);

// The directories tried, in order, for an executable at `executable`: "<exe dir>/resources/
// wake-model/current", then "<parent of exe dir>/Resources/resources/wake-model/current" when
// the executable's directory has a parent. Joined as they are, without resolving links. Empty
// when the executable path has no parent.
std::vector<std::filesystem::path> wake_model_candidates(const std::filesystem::path& executable);

// The process entry's check: does nothing when ZUV_WAKE_MODEL_DIR is set at all (also empty);
// otherwise tests the candidates of `executable` (nothing: no check) in order and sets the
// variable to the first that passes. Returns the exported directory, if any. Main thread, before
// any other thread exists (it changes the environment).
std::optional<std::filesystem::path> export_wake_model_dir(const std::optional<std::filesystem::path>& executable,
                                                           std::string_view expected_manifest = kWakeModelManifest);

}  // namespace zuv::app
