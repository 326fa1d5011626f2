// The endpoint wrappers through the real libcurl client against the fake Zuv Cloud: what each
// one puts on the wire (method, target, authentication, body bytes), which executor it goes
// through (told by how failures come back), and the wrappers' own rules: the deletion
// instruction's limit, the best-effort rewrite cancellation and the device id as one segment.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/cloud/endpoints.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "cloud_fixtures.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;

constexpr std::string_view kToken = "session-tok";
constexpr std::string_view kDeviceId = "device_7f3a";
constexpr std::string_view kCredential = "cred-9Q";
constexpr std::string_view kUuid = "5b0c8f0e-3c2a-4e6b-9d41-0a7e2f1c6d3b";

constexpr std::string_view kManifestJson = R"({"protocol":"1","account_id":"acct-1","events":[]})";
constexpr std::string_view kConsentJson =
    R"({"enabled":true,"analytics_enabled":true,"identity_scope":"account","consent_version":"2","consent_revision":8})";

// A text member of a JSON object, or "(none)".
std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? std::string(member->as_string()) : "(none)";
}

class CloudEndpointsTest : public ::testing::Test {
 protected:
  CloudClient make_client() {
    auto client = CloudClient::create(cloud_.base_url(), fixtures::fake_cloud_settings(cloud_));
    if (!client) throw std::runtime_error(client.error());
    return std::move(*client);
  }

  // The one request the cloud saw since the last clear.
  FakeCloudRequest only_request() {
    const auto requests = cloud_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? FakeCloudRequest{} : requests.front();
  }

  FakeCloud cloud_;
  CloudClient client_ = make_client();
  const SecretString token_{kToken};
  const SecretString credential_{kCredential};
};

// What one wrapper must send and how its answer must read.
struct WrapperCase {
  std::string name;
  std::string method;
  std::string route;    // below the prefix, as the fake routes it
  std::string answer;   // the "data" member the route answers with
  std::string target;   // as sent
  bool bearer = true;   // "Bearer session-tok", or no authorization at all
  bool device = false;  // the two device headers
  std::optional<std::string> body;  // byte for byte; none: no body and no content type
  // Calls the wrapper and checks what it read; false when the call failed.
  std::function<bool(const CloudClient&, const SecretString&, const SecretString&)> call;
};

TEST_F(CloudEndpointsTest, EachWrapperSendsItsRequestAndReadsItsAnswer) {
  const std::string max_revision = "18446744073709551615";
  const std::vector<WrapperCase> cases = {
      {"device_key", "GET", "v1/devices/device_7f3a/e2ee-key",
       R"({"device_id":"device_7f3a","key_version":3,"status":"active"})", "/api/v1/devices/device_7f3a/e2ee-key", true,
       false, std::nullopt,
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         auto r = c.device_key(t, kDeviceId);
         if (r) {
           EXPECT_EQ(r->key_version, 3u);
         }
         return r.has_value();
       }},
      // The one-time token proves the call: no session goes with it.
      {"verify_email", "POST", "v1/auth/verify",
       R"({"id":"acct-1","email":"ana@example.com","email_verified":true,"mfa_enabled":false})", "/api/v1/auth/verify",
       false, false, R"({"token":"verify-tok"})",
       [](const CloudClient& c, const SecretString&, const SecretString&) {
         auto r = c.verify_email(SecretString("verify-tok"));
         if (r) {
           EXPECT_TRUE(r->email_verified);
         }
         return r.has_value();
       }},
      {"reset_password", "POST", "v1/auth/password/reset", "null", "/api/v1/auth/password/reset", false, false,
       R"({"password":"n\"ew pass","token":"reset-tok"})",
       [](const CloudClient& c, const SecretString&, const SecretString&) {
         return c.reset_password(SecretString("reset-tok"), SecretString("n\"ew pass")).has_value();
       }},
      {"cancel_email_change", "POST", "v1/auth/email/change/cancel", "{}", "/api/v1/auth/email/change/cancel", true,
       false, R"({"challenge_id":"chal-1"})",
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         return c.cancel_email_change(t, "chal-1").has_value();
       }},
      {"logout", "POST", "v1/auth/logout", "{}", "/api/v1/auth/logout", true, false, "{}",
       [](const CloudClient& c, const SecretString& t, const SecretString&) { return c.logout(t).has_value(); }},
      {"register_device", "POST", "v1/devices", R"({"id":"device_7f3a","device_credential":"cred-new"})",
       "/api/v1/devices", true, false,
       R"({"app_version":"0.1.21","id":"device_7f3a","os":"macos","platform":"macos","sync_status":"local_only"})",
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         auto r = c.register_device(t, kDeviceId, "macos");
         if (r) {
           EXPECT_EQ(r->id, kDeviceId);
           EXPECT_EQ(r->device_credential ? r->device_credential->view() : "(none)", "cred-new");
         }
         return r.has_value();
       }},
      {"register_device on linux", "POST", "v1/devices", R"({"id":"device_7f3a"})", "/api/v1/devices", true, false,
       R"({"app_version":"0.1.21","id":"device_7f3a","os":"linux","platform":"linux","sync_status":"local_only"})",
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         return c.register_device(t, kDeviceId, "linux").has_value();
       }},
      {"update_privacy on", "PUT", "v1/privacy/preferences", "{}", "/api/v1/privacy/preferences", true, false,
       R"({"product_improvement":true})",
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         return c.update_privacy(t, "product_improvement", true).has_value();
       }},
      {"update_privacy off", "PUT", "v1/privacy/preferences", "{}", "/api/v1/privacy/preferences", true, false,
       R"({"marketing":false})",
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         return c.update_privacy(t, "marketing", false).has_value();
       }},
      {"account_analytics", "GET", "v1/privacy/analytics", std::string(kConsentJson), "/api/v1/privacy/analytics",
       true, false, std::nullopt,
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         auto r = c.account_analytics(t);
         if (r) {
           EXPECT_EQ(r->consent_revision, 8u);
         }
         return r.has_value();
       }},
      // Off sends nothing but the switch, whatever revision the caller knows.
      {"update_account_analytics off", "PUT", "v1/privacy/analytics", std::string(kConsentJson),
       "/api/v1/privacy/analytics", true, false, R"({"enabled":false})",
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         return c.update_account_analytics(t, false, 7).has_value();
       }},
      {"update_account_analytics on without a revision", "PUT", "v1/privacy/analytics", std::string(kConsentJson),
       "/api/v1/privacy/analytics", true, false, R"({"consent_version":"2","enabled":true,"expected_revision":null})",
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         return c.update_account_analytics(t, true, std::nullopt).has_value();
       }},
      {"update_account_analytics on at the largest revision", "PUT", "v1/privacy/analytics",
       std::string(kConsentJson), "/api/v1/privacy/analytics", true, false,
       R"({"consent_version":"2","enabled":true,"expected_revision":)" + max_revision + "}",
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         return c.update_account_analytics(t, true, 18446744073709551615u).has_value();
       }},
      {"recovery_envelope", "GET", "v1/recovery/sync-key",
       R"({"revision":4,"format_version":1,"nonce":"bm9uY2U=","ciphertext":"Y2lwaGVy"})", "/api/v1/recovery/sync-key",
       true, false, std::nullopt,
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         auto r = c.recovery_envelope(t);
         if (r) {
           EXPECT_EQ(r->revision, 4u);
         }
         return r.has_value();
       }},
      {"privacy_start", "POST", "v1/privacy/dataset/start", std::string(kManifestJson),
       "/api/v1/privacy/dataset/start", true, true, R"({"account_id":"acct-1","protocol":"1"})",
       [](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         const auto body = json::parse(R"({"protocol":"1","account_id":"acct-1"})");
         auto r = c.privacy_start(*body, t, kDeviceId, cred);
         if (r) {
           EXPECT_EQ(text_member(r->manifest, "protocol"), "1");
         }
         return r.has_value();
       }},
      {"privacy_manifest", "GET", "v1/privacy/manifest", std::string(kManifestJson), "/api/v1/privacy/manifest", true,
       true, std::nullopt,
       [](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         auto r = c.privacy_manifest(t, kDeviceId, cred);
         if (r) {
           EXPECT_EQ(text_member(r->manifest, "account_id"), "acct-1");
         }
         return r.has_value();
       }},
      {"privacy_provision_receipt", "GET", "v1/privacy/dataset/provision",
       R"({"manifest":)" + std::string(kManifestJson) + R"(,"receipt":{"id":"r-1"}})",
       "/api/v1/privacy/dataset/provision", true, true, std::nullopt,
       [](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         auto r = c.privacy_provision_receipt(t, kDeviceId, cred);
         if (r) {
           EXPECT_EQ(text_member(r->receipt, "id"), "r-1");
         }
         return r.has_value();
       }},
      // The signed instruction goes out byte for byte: neither sorted nor compacted.
      {"privacy_delete", "POST", "v1/privacy/deletions",
       R"({"status":"accepted","epoch":"ep","privacy_revision":"5","privacy_hold":false,"minimum_protocol":"1","event":null})",
       "/api/v1/privacy/deletions", true, true, R"({"sig":"x",  "body":{"b":1,"a":2}})",
       [](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         auto r = c.privacy_delete(t, kDeviceId, cred, R"({"sig":"x",  "body":{"b":1,"a":2}})");
         if (r) {
           EXPECT_EQ(r->privacy_revision, "5");
         }
         return r.has_value();
       }},
      {"cancel_rewrite", "DELETE", "v1/rewrite/requests/" + std::string(kUuid), "null",
       "/api/v1/rewrite/requests/" + std::string(kUuid), true, false, std::nullopt,
       [](const CloudClient& c, const SecretString& t, const SecretString&) {
         c.cancel_rewrite(t, kUuid);
         return true;
       }},
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.route(c.method, c.route, [answer = c.answer](const FakeCloudRequest&) {
      return FakeCloudResponse::data(answer);
    });
    cloud_.clear_requests();
    EXPECT_TRUE(c.call(client_, token_, credential_));
    const FakeCloudRequest sent = only_request();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.header("accept"), "application/json");
    EXPECT_EQ(sent.header("authorization"),
              c.bearer ? std::optional<std::string>("Bearer " + std::string(kToken)) : std::nullopt);
    EXPECT_EQ(sent.headers.count("authorization"), c.bearer ? 1u : 0u);
    EXPECT_EQ(sent.header("x-zuv-authorizing-device-id"),
              c.device ? std::optional<std::string>(kDeviceId) : std::nullopt);
    EXPECT_EQ(sent.header("x-zuv-device-credential"),
              c.device ? std::optional<std::string>(kCredential) : std::nullopt);
    EXPECT_EQ(sent.body, c.body.value_or(""));
    EXPECT_EQ(sent.header("content-type"), c.body ? std::optional<std::string>("application/json") : std::nullopt);
    EXPECT_EQ(sent.headers.count("content-type"), c.body ? 1u : 0u);
  }
}

// The executor a wrapper goes through shows in its failures: the service's code from the
// general one, the upgrade code from the privacy one (but for the missing receipt).
TEST_F(CloudEndpointsTest, FailuresComeBackAsTheirExecutorTellsThem) {
  struct Case {
    std::string name;
    std::string method;
    std::string route;
    FakeCloudResponse answer;
    std::function<std::optional<CloudError>(const CloudClient&, const SecretString&, const SecretString&)> call;
    CloudError expected;
  };
  const auto error_of = [](const auto& result) -> std::optional<CloudError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<Case> cases = {
      {"no published key", "GET", "v1/devices/device_7f3a/e2ee-key",
       FakeCloudResponse::error(404, "device_key_not_found"),
       [&](const CloudClient& c, const SecretString& t, const SecretString&) {
         return error_of(c.device_key(t, kDeviceId));
       },
       CloudError{"device_key_not_found", 404}},
      {"expired verification", "POST", "v1/auth/verify", FakeCloudResponse::error(410, "verification_expired"),
       [&](const CloudClient& c, const SecretString&, const SecretString&) {
         return error_of(c.verify_email(SecretString("v")));
       },
       CloudError{"verification_expired", 410}},
      {"a registration that lacks its id", "POST", "v1/devices", FakeCloudResponse::data(R"({"device_credential":"c"})"),
       [&](const CloudClient& c, const SecretString& t, const SecretString&) {
         return error_of(c.register_device(t, kDeviceId, "linux"));
       },
       CloudError{std::string(kInvalidCloudResponseCode), 200}},
      {"a consent without its revision", "GET", "v1/privacy/analytics",
       FakeCloudResponse::data(R"({"enabled":true,"analytics_enabled":true,"identity_scope":"account","consent_version":"2"})"),
       [&](const CloudClient& c, const SecretString& t, const SecretString&) {
         return error_of(c.account_analytics(t));
       },
       CloudError{std::string(kInvalidCloudResponseCode), 200}},
      {"a manifest that is null", "GET", "v1/privacy/manifest", FakeCloudResponse::data("null"),
       [&](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         return error_of(c.privacy_manifest(t, kDeviceId, cred));
       },
       CloudError{std::string(kInvalidCloudResponseCode), 200}},
      {"a server without the manifest route", "GET", "v1/privacy/manifest", FakeCloudResponse::error(404, "not_found"),
       [&](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         return error_of(c.privacy_manifest(t, kDeviceId, cred));
       },
       CloudError{std::string(kPrivacyServerUpgradeRequiredCode), 404}},
      {"no receipt yet", "GET", "v1/privacy/dataset/provision",
       FakeCloudResponse::error(404, "privacy_provision_receipt_missing"),
       [&](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         return error_of(c.privacy_provision_receipt(t, kDeviceId, cred));
       },
       CloudError{std::string(kPrivacyProvisionReceiptMissingCode), 404}},
      {"a start on an old server", "POST", "v1/privacy/dataset/start", FakeCloudResponse::error(501, "x"),
       [&](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         return error_of(c.privacy_start(json::Value::object({}), t, kDeviceId, cred));
       },
       CloudError{std::string(kPrivacyServerUpgradeRequiredCode), 501}},
      {"a deletion under hold", "POST", "v1/privacy/deletions", FakeCloudResponse::error(423, "privacy_hold"),
       [&](const CloudClient& c, const SecretString& t, const SecretString& cred) {
         return error_of(c.privacy_delete(t, kDeviceId, cred, "{}"));
       },
       CloudError{"privacy_hold", 423}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.route(c.method, c.route, [answer = c.answer](const FakeCloudRequest&) { return answer; });
    EXPECT_EQ(c.call(client_, token_, credential_), c.expected);
  }
}

TEST_F(CloudEndpointsTest, ADeletionInstructionOverEightKibibytesIsNeverSent) {
  cloud_.route("POST", "v1/privacy/deletions", [](const FakeCloudRequest&) {
    return FakeCloudResponse::data(
        R"({"status":"accepted","epoch":"ep","privacy_revision":"6","privacy_hold":false,"minimum_protocol":"1"})");
  });
  const std::string head = R"({"pad":")";
  const std::string at_limit = head + std::string(kPrivacyDeleteInstructionLimit - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(at_limit.size(), 8192u);

  auto result = client_.privacy_delete(token_, kDeviceId, credential_, at_limit);
  ASSERT_TRUE(result) << result.error().code;
  EXPECT_EQ(only_request().body, at_limit);

  cloud_.clear_requests();
  const std::string over = head + std::string(kPrivacyDeleteInstructionLimit - head.size() - 1, 'p') + "\"}";
  ASSERT_EQ(over.size(), 8193u);
  result = client_.privacy_delete(token_, kDeviceId, credential_, over);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (CloudError{"invalid_privacy_operation", std::nullopt}));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudEndpointsTest, RewriteCancellationSendsEveryUuidFormAsGivenAndNothingElse) {
  const std::string hex = "5b0c8f0e3c2a4e6b9d410a7e2f1c6d3b";
  const std::string upper = "5B0C8F0E-3C2A-4E6B-9D41-0A7E2F1C6D3B";
  // Sent as given; only what a path cannot carry (the braces) is encoded on the way.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {hex, hex},
      {std::string(kUuid), std::string(kUuid)},
      {upper, upper},
      {"{" + std::string(kUuid) + "}", "%7B" + std::string(kUuid) + "%7D"},
      {"urn:uuid:" + std::string(kUuid), "urn:uuid:" + std::string(kUuid)},
      {"URN:UUID:" + upper, "URN:UUID:" + upper},
      {"Urn:UuId:" + std::string(kUuid), "Urn:UuId:" + std::string(kUuid)},
  };
  for (const auto& [id, segment] : sent) {
    cloud_.clear_requests();
    client_.cancel_rewrite(token_, id);
    const FakeCloudRequest request = only_request();
    EXPECT_EQ(request.method, "DELETE") << id;
    EXPECT_EQ(request.target, "/api/v1/rewrite/requests/" + segment) << id;
    EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(kToken)) << id;
  }

  cloud_.clear_requests();
  const std::vector<std::string> refused = {
      "",
      "not-a-uuid",
      hex.substr(1),                                   // 31 digits
      hex + "0",                                       // 33 digits
      "5b0c8f0e3-c2a-4e6b-9d41-0a7e2f1c6d3b",          // a hyphen out of place
      "5b0c8f0e-3c2a-4e6b-9d41-0a7e2f1c6d3g",          // not a hexadecimal digit
      "{" + hex + "}",                                 // braces around the short form
      "(" + std::string(kUuid) + ")",
      "urn:uuid:" + hex,                               // the URN with the short form
      "urn:uuid:{" + std::string(kUuid) + "}",
      "uri:uuid:" + std::string(kUuid),
      " " + std::string(kUuid),
      "../../auth/logout",
      std::string(kUuid) + "/../../../v1/auth/logout",
  };
  for (const std::string& id : refused) client_.cancel_rewrite(token_, id);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudEndpointsTest, RewriteCancellationSwallowsEveryFailure) {
  const std::string route = "v1/rewrite/requests/" + std::string(kUuid);
  // The closed connection comes first, on a fresh connection: libcurl itself sends a request
  // again once when a connection it reused from the pool turns out closed.
  const std::vector<FakeCloudFault> faults = {
      FakeCloudFault::close_before_head(),
      FakeCloudFault::status(500, R"({"error":"internal"})"),
      FakeCloudFault::status(401, ""),
  };
  for (const FakeCloudFault& fault : faults) {
    cloud_.fault("DELETE", route, fault);
    cloud_.clear_requests();
    client_.cancel_rewrite(token_, kUuid);  // returns; nothing to report
    EXPECT_EQ(cloud_.requests().size(), 1u);
  }
  // No server at all.
  int closed_port = 0;
  {
    FakeCloud gone;
    closed_port = gone.port();
  }
  auto offline = CloudClient::create("https://127.0.0.1:" + std::to_string(closed_port) + "/api/",
                                     fixtures::fake_cloud_settings(cloud_));
  ASSERT_TRUE(offline);
  offline->cancel_rewrite(token_, kUuid);
}

TEST_F(CloudEndpointsTest, TheDeviceIdIsOneEncodedPathSegment) {
  const std::vector<std::pair<std::string, std::string>> encoded = {
      {"device_7f3a", "device_7f3a"},
      {"a/b", "a%2Fb"},
      {"a?b=1", "a%3Fb%3D1"},
      {"a#b", "a%23b"},
      {"..%2F..", "..%252F.."},
      {"...", "..."},
      {".a", ".a"},
      {"x y~-._", "x%20y~-._"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"{id}", "%7Bid%7D"},
  };
  for (const auto& [id, segment] : encoded) {
    cloud_.clear_requests();
    (void)client_.device_key(token_, id);
    const FakeCloudRequest request = only_request();
    EXPECT_EQ(request.target, "/api/v1/devices/" + segment + "/e2ee-key") << id;
    EXPECT_EQ(request.query, "") << id;
  }

  // Dot segments would be resolved away (even encoded) and name another route.
  cloud_.clear_requests();
  for (const std::string id : {"", ".", "..", "%2e", "%2E", ".%2e", "%2E.", "%2e%2E"}) {
    const auto result = client_.device_key(token_, id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), (CloudError{std::string(kInvalidCloudUrlCode), std::nullopt})) << id;
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace zuv::app
