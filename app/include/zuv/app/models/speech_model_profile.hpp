// The pinned speech-model profile "website-test-turbo-beta": one JSON document compiled into the
// program that describes the model this build serves, and the values that document must carry.
// Every use reads and checks the document again, so a build whose document and values disagree
// offers no pinned model at all.
//
// The artifact's SHA-256 and release host are build settings (ZUV_PINNED_MODEL_SHA256,
// ZUV_PINNED_MODEL_HOST). A build without them has no compiled profile: `release` fails,
// `pinned_manifest` gives none and `installed_allowed` accepts nothing. Every function takes the
// profile as a parameter: the program passes compiled_profile(), tests a profile of their own;
// nothing read at run time can change it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/account/cloud.hpp"
#include "zuv/app/state/secure_state.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv::app::speech_model_profile {

// The name of the pinned profile: the origin recorded for models installed from it, and the
// directory below the data directory's "models" into which they are installed.
inline constexpr std::string_view kProfileName = kStoredModelOriginProfile;
// The name under which the pinned artifact is published.
inline constexpr std::string_view kArtifactFileName = "ggml-large-v3-turbo-q5_0.bin";

inline constexpr std::string_view kInvalidPinnedManifestMessage =
    "invalid pinned unaccepted beta speech-model manifest";
inline constexpr std::string_view kNoPinnedProfileMessage = "this build pins no speech model";

namespace policy {

// The profile document: exactly these ten members, all required, nothing else.
struct BetaManifest {
  std::uint8_t schema_version = 0;
  std::string profile;
  std::string acceptance;
  std::string model_id;
  std::string version;
  std::string engine;
  std::string language;
  std::uint64_t artifact_size_bytes = 0;
  std::string artifact_sha256;
  std::string artifact_url;

  friend bool operator==(const BetaManifest&, const BetaManifest&) = default;
};

// Reads `document` strictly (an unknown, missing or repeated member, a value of the wrong JSON
// type, a schema_version outside 0..255 or anything but white space after the object fails
// with the JSON reader's message) and compares every member with `pinned`, byte for byte for
// texts; any difference fails with "invalid pinned unaccepted beta speech-model manifest".
std::expected<BetaManifest, std::string> validate_manifest(std::string_view document,
                                                           const BetaManifest& pinned);

}  // namespace policy

// A profile: the document and the values it must carry.
struct PinnedProfile {
  std::string document;
  policy::BetaManifest pinned;
};

// The values every pinned profile shares; a profile adds the artifact's size, SHA-256 and URL.
policy::BetaManifest pinned_values(std::uint64_t artifact_size_bytes, std::string artifact_sha256,
                                   std::string artifact_url);

// The profile compiled into this build, or none when the build has no pinned artifact.
const std::optional<PinnedProfile>& compiled_profile();

// The pinned release (no signature, not mandatory, model_id, engine and language present), or
// validate_manifest's error text, or "this build pins no speech model" without a profile.
std::expected<CloudRelease, std::string> release(
    const std::optional<PinnedProfile>& profile = compiled_profile());

// The manifest of the pinned model; none when there is no profile or it fails validation.
std::optional<ModelManifest> pinned_manifest(
    const std::optional<PinnedProfile>& profile = compiled_profile());

// Whether the profile allows a model recorded as installed: the manifest is structurally valid,
// its engine is "whisper.cpp", the origin is "website-test-turbo-beta", the release builds, and
// the manifest equals the release (identifier, version, engine, language, size, and the digest
// byte for byte, so an upper-case digest does not match).
bool installed_allowed(const ModelManifest& manifest,
                       const std::optional<std::string>& origin_profile,
                       const std::optional<PinnedProfile>& profile = compiled_profile());

}  // namespace zuv::app::speech_model_profile
