// The Zuv Cloud client as the application state holds it (zuv/app/cloud/client.hpp) and the
// speech-model release record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/cloud/client.hpp"

namespace zuv::app {

// A speech-model release: what the cloud's release endpoint answers, or the pinned profile's
// release in its place.
struct CloudRelease {
  std::string version;
  std::string artifact_url;
  std::uint64_t artifact_size_bytes = 0;
  std::string artifact_sha256;
  std::optional<std::string> signature;
  bool mandatory = false;
  std::optional<std::string> model_id;
  std::optional<std::string> engine;
  std::optional<std::string> language;

  friend bool operator==(const CloudRelease&, const CloudRelease&) = default;
};

}  // namespace zuv::app
