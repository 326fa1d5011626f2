// Speech-model releases on the fake Zuv Cloud: generated artifact files served with their real
// SHA-256 under "artifacts/", the release route "v1/releases/model", and release bodies of an
// exact size. The misbehaviours (short or long bodies without Content-Length, a wrong
// Content-Length, redirects, stalls, error statuses) are the fake's own faults, applied to the
// artifact's or the release's route.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zuv/testing/fake_cloud.hpp"

namespace zuv::testing {

inline constexpr std::string_view kFakeReleaseRoute = "v1/releases/model";

// `size` bytes from a fixed generator: the same seed gives the same file.
std::string generated_artifact(std::size_t size, std::uint32_t seed = 1);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// What a release names.
struct FakeRelease {
  std::string version = "1";
  std::string artifact_url;
  std::uint64_t artifact_size_bytes = 0;
  std::string artifact_sha256;
  std::string model_id = "whisper-test-q5_0";
  std::string engine = "whisper.cpp";
  std::string language = "multilingual";

  // The release record as the cloud writes it (snake_case members).
  std::string json() const;
};

// Serves `bytes` at GET "artifacts/{name}" and answers the release that names it (address,
// size and real digest).
FakeRelease serve_artifact(FakeCloud& cloud, std::string_view name, std::string bytes);

// GET v1/releases/model answers {"data": release}.
void route_release(FakeCloud& cloud, const FakeRelease& release);

// {"data": release} padded with an ignored member to exactly `size` bytes (at least the
// unpadded envelope's size plus the padding member's own).
std::string release_body_of_size(const FakeRelease& release, std::size_t size);

}  // namespace zuv::testing
