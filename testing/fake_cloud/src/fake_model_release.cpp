#include "zuv/testing/fake_model_release.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace zuv::testing {

std::string generated_artifact(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed == 0 ? 0x9E3779B9u : seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("fake cloud: SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

namespace {

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string FakeRelease::json() const {
  return "{\"version\":" + json_text(version) + ",\"artifact_url\":" + json_text(artifact_url) +
         ",\"artifact_size_bytes\":" + std::to_string(artifact_size_bytes) +
         ",\"artifact_sha256\":" + json_text(artifact_sha256) + ",\"signature\":null,\"mandatory\":false" +
         ",\"model_id\":" + json_text(model_id) + ",\"engine\":" + json_text(engine) + ",\"language\":" + json_text(language) +
         "}";
}

FakeRelease serve_artifact(FakeCloud& cloud, std::string_view name, std::string bytes) {
  FakeRelease release;
  release.artifact_url = cloud.base_url() + "artifacts/" + std::string(name);
  release.artifact_size_bytes = bytes.size();
  release.artifact_sha256 = sha256_hex(bytes);
  cloud.route("GET", "artifacts/" + std::string(name), [bytes = std::move(bytes)](const FakeCloudRequest&) {
    return FakeCloudResponse{200, bytes, "application/octet-stream", {}};
  });
  return release;
}

void route_release(FakeCloud& cloud, const FakeRelease& release) {
  cloud.route("GET", kFakeReleaseRoute,
              [json = release.json()](const FakeCloudRequest&) { return FakeCloudResponse::data(json); });
}

std::string release_body_of_size(const FakeRelease& release, std::size_t size) {
  std::string record = release.json();
  record.pop_back();  // the closing brace
  const std::string head = "{\"data\":" + record + ",\"padding\":\"";
  const std::string tail = "\"}}";
  if (size < head.size() + tail.size()) throw std::invalid_argument("fake cloud: release body too small to pad");
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace zuv::testing
