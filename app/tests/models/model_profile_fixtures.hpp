// Pinned speech-model profiles made for model files generated at test time: the document, pretty-
// printed as the build writes it, and the values it must carry, for a file's real size and
// SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "zuv/app/models/speech_model_profile.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"

namespace zuv::app::model_fixtures {

inline constexpr std::string_view kTestArtifactUrl =
    "https://releases.zuv.test/desktop-releases/models/whisper-large-v3-turbo-q5_0/1/"
    "ggml-large-v3-turbo-q5_0.bin";

// The document of `m`: its ten members in declaration order, two-space indentation.
inline std::string render_document(const speech_model_profile::policy::BetaManifest& m) {
  nlohmann::ordered_json doc;
  doc["schema_version"] = m.schema_version;
  doc["profile"] = m.profile;
  doc["acceptance"] = m.acceptance;
  doc["model_id"] = m.model_id;
  doc["version"] = m.version;
  doc["engine"] = m.engine;
  doc["language"] = m.language;
  doc["artifact_size_bytes"] = m.artifact_size_bytes;
  doc["artifact_sha256"] = m.artifact_sha256;
  doc["artifact_url"] = m.artifact_url;
  return doc.dump(2);
}

inline speech_model_profile::PinnedProfile profile_for_content(std::string_view content) {
  auto pinned = speech_model_profile::pinned_values(content.size(), hex_encode(sha256(content)),
                                                    std::string(kTestArtifactUrl));
  return {render_document(pinned), pinned};
}

inline speech_model_profile::PinnedProfile profile_for_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return profile_for_content(content);
}

}  // namespace zuv::app::model_fixtures
