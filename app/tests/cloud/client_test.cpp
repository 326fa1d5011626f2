// The cloud client without a network: URL resolution, the requests as they are built, the
// response buffer's cap, the copies and the state accessor.
#include "zuv/app/cloud/client.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "secure_state_fixtures.hpp"
#include "zuv/app/core/app_state.hpp"

namespace zuv::app {
namespace {

constexpr std::string_view kBase = "https://cloud.example:8443/api/";

std::vector<std::string> header_names(const BuiltRequest& built) {
  std::vector<std::string> names;
  for (const auto& h : built.headers) names.push_back(h.name);
  return names;
}

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error("bad fixture");
  return *value;
}

TEST(CloudUrlTest, PathsResolveBelowTheBaseByTheUrlRules) {
  const std::vector<std::pair<std::string, std::string>> resolved = {
      {"v1/devices", "https://cloud.example:8443/api/v1/devices"},
      {"v1/sync?since_version=0", "https://cloud.example:8443/api/v1/sync?since_version=0"},
      {"v1/a b\"<>`{}", "https://cloud.example:8443/api/v1/a%20b%22%3C%3E%60%7B%7D"},
      {"v1/caf\xC3\xA9", "https://cloud.example:8443/api/v1/caf%C3%A9"},
      {"v1/x?q=a b'\"<>", "https://cloud.example:8443/api/v1/x?q=a%20b%27%22%3C%3E"},
      {"v1/x#part", "https://cloud.example:8443/api/v1/x"},
      {"v1/devices/%41/key", "https://cloud.example:8443/api/v1/devices/%41/key"},
      {"v1/./a/../b", "https://cloud.example:8443/api/v1/b"},
      {"v1/%2e%2E/b", "https://cloud.example:8443/api/b"},
      {"v1/a/..", "https://cloud.example:8443/api/v1/"},
      {"../../../v1", "https://cloud.example:8443/v1"},
      {"/v1/x", "https://cloud.example:8443/v1/x"},
      {"v1\\x", "https://cloud.example:8443/api/v1/x"},
      {"", "https://cloud.example:8443/api/"},
      {"?a=1", "https://cloud.example:8443/api/?a=1"},
  };
  for (const auto& [path, url] : resolved) EXPECT_EQ(resolve_cloud_url(kBase, path), url) << path;
  // A reference to another origin is never followed with the caller's credentials.
  for (const std::string path : {"https://evil.example/x", "http:x", "//evil.example/x", "\\\\evil.example/x"}) {
    EXPECT_EQ(resolve_cloud_url(kBase, path), std::nullopt) << path;
  }
  EXPECT_EQ(resolve_cloud_url("https://cloud.example/", "v1/devices"), "https://cloud.example/v1/devices");
}

TEST(CloudRequestTest, TheBoundedSendOrdersItsHeadersAndWritesJsonCompactAndSorted) {
  const SecretString token("tok");
  const std::vector<HttpHeader> extra = {{"x-second", SecretString("2")}, {"x-first", SecretString("1")}};
  const json::Value body = parsed(R"({"z":1,"b":{"y":true,"a":null},"a":[3,"x"],"\u00e9":0,"Z":-1.5})");
  auto built = build_bounded_request(kBase, CloudRequest{HttpMethod::Post, "v1/x", &body, nullptr, &token, extra});
  ASSERT_TRUE(built);
  EXPECT_EQ(header_names(*built),
            (std::vector<std::string>{"accept", "authorization", "x-second", "x-first", "content-type"}));
  EXPECT_EQ(built->headers[0].value.view(), "application/json");
  EXPECT_EQ(built->headers[1].value.view(), "Bearer tok");
  EXPECT_EQ(built->headers[4].value.view(), "application/json");
  ASSERT_TRUE(built->body);
  EXPECT_EQ(built->body->view(), "{\"Z\":-1.5,\"a\":[3,\"x\"],\"b\":{\"a\":null,\"y\":true},\"z\":1,\"\xC3\xA9\":0}");

  // A raw body wins over the JSON body, with the one content type.
  const SecretString raw(R"({"b":1, "a":2})");
  built = build_bounded_request(kBase, CloudRequest{HttpMethod::Put, "v1/x", &body, &raw, nullptr, {}});
  ASSERT_TRUE(built);
  EXPECT_EQ(header_names(*built), (std::vector<std::string>{"accept", "content-type"}));
  EXPECT_EQ(built->body->view(), raw.view());

  // A content type among the extra headers is not repeated; no body means no content type.
  const std::vector<HttpHeader> typed = {{"Content-Type", SecretString("application/merge-patch+json")}};
  built = build_bounded_request(kBase, CloudRequest{HttpMethod::Post, "v1/x", &body, nullptr, nullptr, typed});
  EXPECT_EQ(header_names(*built), (std::vector<std::string>{"accept", "Content-Type"}));
  built = build_bounded_request(kBase, CloudRequest{HttpMethod::Get, "v1/x", nullptr, nullptr, &token, {}});
  EXPECT_EQ(header_names(*built), (std::vector<std::string>{"accept", "authorization"}));
  EXPECT_FALSE(built->body);

  EXPECT_EQ(build_bounded_request(kBase, CloudRequest{HttpMethod::Get, "//evil/x"}).error(), kInvalidCloudUrlCode);
  const json::Value not_finite = json::Value::float_number(std::numeric_limits<double>::infinity());
  EXPECT_EQ(build_bounded_request(kBase, CloudRequest{HttpMethod::Post, "v1/x", &not_finite}).error(),
            kNetworkUnavailableCode);
}

// The fake cloud's log keeps no header order, so the order of the device headers is checked on
// the request as the privacy executor builds it.
TEST(CloudRequestTest, PrivacyRequestsSendTheDeviceHeadersInTheirOrderAfterTheToken) {
  const SecretString token("tok");
  const std::vector<HttpHeader> device = CloudClient::privacy_headers("device-a", SecretString("cred-a"));
  const SecretString raw(R"({"b":1})");
  auto built = build_bounded_request(kBase, CloudRequest{HttpMethod::Post, "v1/privacy/deletions", nullptr, &raw,
                                                         &token, device});
  ASSERT_TRUE(built);
  EXPECT_EQ(header_names(*built), (std::vector<std::string>{"accept", "authorization", "x-zuv-authorizing-device-id",
                                                            "x-zuv-device-credential", "content-type"}));
  EXPECT_EQ(built->headers[2].value.view(), "device-a");
  EXPECT_EQ(built->headers[3].value.view(), "cred-a");
}

TEST(CloudRequestTest, TheCleanupRequestPutsAuthorizationFirst) {
  const SecretString token("tok");
  const json::Value body = parsed(R"({"text":"hi","mode":"x"})");
  auto built = build_cleanup_request(kBase, HttpMethod::Post, "v1/cleanup", token, &body);
  ASSERT_TRUE(built);
  EXPECT_EQ(header_names(*built), (std::vector<std::string>{"authorization", "accept", "content-type"}));
  EXPECT_EQ(built->body->view(), R"({"mode":"x","text":"hi"})");
  EXPECT_EQ(build_cleanup_request(kBase, HttpMethod::Get, "https://evil/", token, nullptr).error(),
            kCleanupRequestUnavailableCode);
}

TEST(ResponseBufferTest, HoldsExactlyTheCapAndNeverGrowsPastIt) {
  ResponseBuffer buffer(1000);
  const std::string chunk(300, 'x');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(buffer.append(chunk));
  EXPECT_FALSE(buffer.append(std::string(101, 'y')));  // 1001: one byte over
  EXPECT_EQ(buffer.view().size(), 900u);                 // nothing of the refused chunk kept
  EXPECT_TRUE(buffer.append(std::string(100, 'y')));   // exactly the cap
  EXPECT_LE(buffer.capacity(), 1000u);
  EXPECT_FALSE(buffer.append("z"));
  ResponseBuffer small(10);
  EXPECT_FALSE(small.append(std::string(11, 'a')));  // one chunk alone over the cap
  buffer.wipe();
  EXPECT_TRUE(buffer.view().empty());
}

TEST(CloudClientCopyTest, CopiesShareTheHttpClientAndCarryTheirOwnContext) {
  auto client = CloudClient::from_base_url("https://cloud.example/api");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url, "https://cloud.example/api/");
  const CloudClient copy = client->clone();
  EXPECT_EQ(copy.http_client.get(), client->http_client.get());
  EXPECT_EQ(copy.base_url, client->base_url);

  const CloudClient zero = client->with_privacy_write("device-a", "credential-a", "AAAAAAAAAAAAAAAAAAAAAA", 0);
  const CloudClient max =
      zero.with_privacy_write("device-b", "credential-b", "epoch", std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(zero.privacy_write && max.privacy_write);
  EXPECT_EQ(zero.privacy_write->privacy_revision, "0");
  EXPECT_EQ(max.privacy_write->privacy_revision, "18446744073709551615");
  EXPECT_EQ(max.privacy_write->authorizing_device_id, "device-b");  // the earlier context replaced
  EXPECT_EQ(max.privacy_write->device_credential.view(), "credential-b");
  EXPECT_EQ(zero.privacy_write->device_credential.view(), "credential-a");
  EXPECT_EQ(zero.privacy_write->privacy_epoch, "AAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(max.http_client.get(), client->http_client.get());
  EXPECT_FALSE(client->privacy_write);
  EXPECT_EQ(zero.clone().privacy_write->device_credential.view(), "credential-a");
}

TEST(CloudClientCopyTest, ABadTrustAnchorCannotBuildTheClient) {
  HttpSettings settings;
  settings.trust_anchor_pem = "not a certificate";
  const auto client = CloudClient::create("https://127.0.0.1/api/", settings);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().starts_with("could not build Zuv Cloud client: ")) << client.error();
}

class ConfiguredCloudTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(AppStateInner{});
};

TEST_F(ConfiguredCloudTest, WithoutAClientItIsUnavailableEvenWhileSignedIn) {
  state_->lock()->secure.session = fixtures::session();
  const auto cloud = configured_cloud(*state_);
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error(), CommandFailure("cloud_unavailable", "Zuv Cloud is not configured. Please contact support."));
}

TEST_F(ConfiguredCloudTest, ItCopiesTheStatesClientWithoutAContext) {
  auto client = CloudClient::from_base_url("https://cloud.example/");
  ASSERT_TRUE(client);
  state_->lock()->cloud = *client;
  const auto cloud = configured_cloud(*state_);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->base_url, "https://cloud.example/");
  EXPECT_EQ(cloud->http_client.get(), client->http_client.get());
  EXPECT_FALSE(cloud->privacy_write);
  EXPECT_FALSE(state_->lock()->cloud->privacy_write);
}

TEST_F(ConfiguredCloudTest, APoisonedStateIsUnavailable) {
  state_->lock()->cloud = *CloudClient::from_base_url("https://cloud.example/");
  try {
    auto guard = state_->lock();
    throw std::runtime_error("a holder died");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state_->is_poisoned());
  const auto cloud = configured_cloud(*state_);
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error(), CommandFailure("state_unavailable", "Zuv could not read its current state."));
}

}  // namespace
}  // namespace zuv::app
