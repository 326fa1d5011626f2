// Which speech-model release a preparation installs, and how its file is fetched:
// - choose_release: the build's pinned release when the build has one (the cloud is not asked),
//   otherwise the cloud's current release of kind "model" (CloudClient::current_release). On
//   the cloud path the expected SHA-256 comes from the same answer as the address; the release's
//   signature is not checked.
// - model_manifest: accepts a release and turns it into the ModelManifest that staging, install
//   and activation use.
// - CloudClient::download_release (declared with the cloud client): the artifact streamed into
//   the preallocated staging file over the shared HTTPS client.
//
// Download rules: the address must be an absolute https URL without a user name or password
// (kInvalidArtifactUrlCode, nothing sent); GET without authorisation or extra headers, with one
// time limit over the head and the whole body; no redirect is followed (a 3xx is
// kModelDownloadFailedCode like any status outside 2xx); an announced length other than the
// release's size is kModelDownloadSizeMismatchCode; the running count is checked against the
// size after every piece, so a longer body stops as soon as it passes the size, announced or
// not; the file is flushed (data and metadata) at the end. A time-out is
// kModelDownloadTimeoutCode, another transport failure kNetworkUnavailableCode, a failing write
// or flush kModelStorageUnavailableCode. The digest is checked by the install step, not here.
// The caller's abandon flag (the job's cancelled flag) is read by the body and progress
// callbacks; an abandoned download ends kCloudRequestAbandonedCode.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "zuv/app/account/cloud.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/models/model_recovery.hpp"
#include "zuv/app/models/speech_model_profile.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv::app {

inline constexpr std::string_view kReleaseKindModel = "model";
inline constexpr std::string_view kReleaseKindApp = "app";
inline constexpr std::string_view kReleaseNotFoundCode = "release_not_found";
inline constexpr std::string_view kInvalidReleaseKindCode = "invalid_release_kind";

inline constexpr std::string_view kInvalidArtifactUrlCode = "invalid_artifact_url";
inline constexpr std::string_view kModelDownloadTimeoutCode = "model_download_timeout";
inline constexpr std::string_view kModelDownloadFailedCode = "model_download_failed";
inline constexpr std::string_view kModelDownloadSizeMismatchCode = "model_download_size_mismatch";
inline constexpr std::string_view kModelDownloadStorageCode = "model_storage_unavailable";
// The whole download, head and body.
inline constexpr std::chrono::milliseconds kModelDownloadTimeLimit{1'800'000};

inline constexpr std::string_view kInvalidModelProfileCode = "invalid_model_profile";
inline constexpr std::string_view kInvalidModelProfileMessage =
    "The speech model configuration is invalid. Please reinstall Zuv or contact support.";

inline constexpr std::string_view kInvalidModelReleaseCode = "invalid_model_release";
inline constexpr std::string_view kReleaseWithoutModelIdMessage =
    "Zuv Cloud returned a model release without a model identifier.";
inline constexpr std::string_view kReleaseWithoutEngineMessage = "Zuv Cloud returned a model release without an engine.";
inline constexpr std::string_view kReleaseWithoutLanguageMessage =
    "Zuv Cloud returned a model release without a language.";
inline constexpr std::string_view kUnsupportedReleaseMessage = "Zuv Cloud returned an unsupported speech-model release.";
inline constexpr std::string_view kWhisperEngine = "whisper.cpp";

// The release to install. The pinned release when `profile` is present and valid (an invalid one
// fails kInvalidModelProfileCode, its reason dropped); without a profile the cloud's current
// "model" release, a cloud failure through cloud_failure, and no release at all the failure
// unavailable_model_release picks for the discovery status.
CommandResult<CloudRelease> choose_release(const CloudClient& client, const SecretString& session_token,
                                           model_recovery::RecoveryStatus discovery,
                                           const std::optional<speech_model_profile::PinnedProfile>& profile =
                                               speech_model_profile::compiled_profile(),
                                           const std::atomic<bool>* abandoned = nullptr);

// In order: no model_id, no engine, no language (each kInvalidModelReleaseCode with its text);
// then a manifest that is not structurally valid or whose engine is not exactly "whisper.cpp"
// (letter case counts) is kUnsupportedReleaseMessage.
CommandResult<ModelManifest> model_manifest(const CloudRelease& release);

}  // namespace zuv::app
