#include "zuv/app/models/speech_model_profile.hpp"

#include <array>
#include <utility>

#include "zuv/base/json.hpp"
#include "zuv_pinned_model_profile.hpp"

namespace zuv::app::speech_model_profile {

namespace policy {
namespace {

constexpr std::array<json::FieldSpec, 10> kFields = {{
    {"schema_version"},
    {"profile"},
    {"acceptance"},
    {"model_id"},
    {"version"},
    {"engine"},
    {"language"},
    {"artifact_size_bytes"},
    {"artifact_sha256"},
    {"artifact_url"},
}};

// The text members in table order (indices 1..6, 8 and 9).
std::string* text_member(BetaManifest& m, std::size_t index) {
  switch (index) {
    case 1: return &m.profile;
    case 2: return &m.acceptance;
    case 3: return &m.model_id;
    case 4: return &m.version;
    case 5: return &m.engine;
    case 6: return &m.language;
    case 8: return &m.artifact_sha256;
    case 9: return &m.artifact_url;
    default: return nullptr;
  }
}

json::Read<BetaManifest> read_beta_manifest(const json::Value& value) {
  static constexpr json::StructSpec kShape{"BetaManifest", kFields, true, false};
  BetaManifest out;
  auto read = json::read_struct(value, kShape,
                                [&](std::size_t index, const json::Value& v) -> json::Read<void> {
                                  if (index == 0) {
                                    auto n = json::read_integer<std::uint8_t>(v);
                                    if (!n) return std::unexpected(std::move(n.error()));
                                    out.schema_version = *n;
                                  } else if (index == 7) {
                                    auto n = json::read_integer<std::uint64_t>(v);
                                    if (!n) return std::unexpected(std::move(n.error()));
                                    out.artifact_size_bytes = *n;
                                  } else {
                                    auto text = json::read_string(v);
                                    if (!text) return std::unexpected(std::move(text.error()));
                                    *text_member(out, index) = std::string(*text);
                                  }
                                  return {};
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

}  // namespace

std::expected<BetaManifest, std::string> validate_manifest(std::string_view document,
                                                           const BetaManifest& pinned) {
  auto value = json::parse(document);
  if (!value) return std::unexpected(value.error().text());
  auto manifest = read_beta_manifest(*value);
  if (!manifest) return std::unexpected(manifest.error().text());
  if (*manifest != pinned) return std::unexpected(std::string(kInvalidPinnedManifestMessage));
  return *std::move(manifest);
}

}  // namespace policy

policy::BetaManifest pinned_values(std::uint64_t artifact_size_bytes, std::string artifact_sha256,
                                   std::string artifact_url) {
  return policy::BetaManifest{.schema_version = 1,
                              .profile = std::string(kProfileName),
                              .acceptance = "unaccepted-beta",
                              .model_id = "whisper-large-v3-turbo-q5_0",
                              .version = "1",
                              .engine = "whisper.cpp",
                              .language = "multilingual",
                              .artifact_size_bytes = artifact_size_bytes,
                              .artifact_sha256 = std::move(artifact_sha256),
                              .artifact_url = std::move(artifact_url)};
}

const std::optional<PinnedProfile>& compiled_profile() {
  static const std::optional<PinnedProfile> profile = []() -> std::optional<PinnedProfile> {
#if ZUV_HAS_PINNED_MODEL
    return PinnedProfile{std::string(generated::kDocument),
                         pinned_values(574041195, std::string(generated::kArtifactSha256),
                                       std::string(generated::kArtifactUrl))};
#else
    return std::nullopt;
#endif
  }();
  return profile;
}

std::expected<CloudRelease, std::string> release(const std::optional<PinnedProfile>& profile) {
  if (!profile) return std::unexpected(std::string(kNoPinnedProfileMessage));
  auto manifest = policy::validate_manifest(profile->document, profile->pinned);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return CloudRelease{.version = manifest->version,
                      .artifact_url = manifest->artifact_url,
                      .artifact_size_bytes = manifest->artifact_size_bytes,
                      .artifact_sha256 = manifest->artifact_sha256,
                      .signature = std::nullopt,
                      .mandatory = false,
                      .model_id = manifest->model_id,
                      .engine = manifest->engine,
                      .language = manifest->language};
}

std::optional<ModelManifest> pinned_manifest(const std::optional<PinnedProfile>& profile) {
  if (!profile) return std::nullopt;
  auto manifest = policy::validate_manifest(profile->document, profile->pinned);
  if (!manifest) return std::nullopt;
  return ModelManifest{.model_id = manifest->model_id,
                       .version = manifest->version,
                       .engine = manifest->engine,
                       .language = manifest->language,
                       .size_bytes = manifest->artifact_size_bytes,
                       .sha256 = manifest->artifact_sha256};
}

bool installed_allowed(const ModelManifest& manifest,
                       const std::optional<std::string>& origin_profile,
                       const std::optional<PinnedProfile>& profile) {
  if (!manifest.is_structurally_valid() || manifest.engine != "whisper.cpp") return false;
  if (!origin_profile || *origin_profile != kProfileName) return false;
  const auto pinned = release(profile);
  if (!pinned) return false;
  return pinned->model_id == manifest.model_id && pinned->version == manifest.version &&
         pinned->engine == manifest.engine && pinned->language == manifest.language &&
         pinned->artifact_size_bytes == manifest.size_bytes &&
         pinned->artifact_sha256 == manifest.sha256;
}

}  // namespace zuv::app::speech_model_profile
