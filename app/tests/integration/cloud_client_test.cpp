// The real libcurl client against the fake Zuv Cloud on loopback: every executor over the
// fault families, what goes on the wire, the shared pool, abandonment and the raw request.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/test_launcher.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "cloud_fixtures.hpp"
#include "scoped_env.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;

// A read time-out shorter than the fixture's, so the stall cases end quickly.
HttpSettings test_settings(const FakeCloud& cloud) {
  HttpSettings settings = fixtures::fake_cloud_settings(cloud);
  settings.read_timeout = 1s;
  return settings;
}

// A success envelope of exactly `size` bytes whose data is null.
std::string envelope_of_size(std::size_t size) {
  const std::string head = R"({"data":null,"pad":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

std::string nested_envelope(std::size_t levels) {
  return "{\"data\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// What a call should give: success, or this code and status.
struct Expect {
  std::optional<std::string> code;  // nullopt: success
  std::optional<std::uint16_t> status;
};
const Expect kOk{std::nullopt, std::nullopt};
Expect fails(std::string_view code, std::optional<std::uint16_t> status) { return {std::string(code), status}; }

struct Case {
  std::string name;
  FakeCloudFault fault;
  Expect expect;
};

template <class T>
void check(const CloudResult<T>& result, const Expect& expect, const std::string& name) {
  if (!expect.code) {
    EXPECT_TRUE(result.has_value()) << name << ": " << (result ? "" : result.error().code);
    return;
  }
  ASSERT_FALSE(result.has_value()) << name;
  EXPECT_EQ(result.error(), (CloudError{*expect.code, expect.status})) << name << ": got " << result.error().code;
}

class CloudClientTest : public ::testing::Test {
 protected:
  FakeCloud cloud_;
  CloudClient client_ = fixtures::fake_cloud_client(cloud_, test_settings(cloud_));
};

TEST_F(CloudClientTest, SendReadsTheEnvelopeOrTheCodeWithinOneMebibyte) {
  cloud_.route("GET", "v1/thing", [](const FakeCloudRequest&) { return FakeCloudResponse::data(R"({"ok":true})"); });
  const std::vector<Case> cases = {
      {"plain answer", FakeCloudFault::delay_before_head(0ms), kOk},
      {"answer after a short wait", FakeCloudFault::delay_before_head(200ms), kOk},
      {"exactly the cap, announced", FakeCloudFault::status(200, envelope_of_size(kSendResponseCap)), kOk},
      {"exactly the cap, chunked", FakeCloudFault::chunked(envelope_of_size(kSendResponseCap), 65'536), kOk},
      {"cap + 1 announced", FakeCloudFault::declared_length_then_close(kSendResponseCap + 1, "{}"),
       fails(kCloudResponseTooLargeCode, 200)},
      {"cap + 1 chunked", FakeCloudFault::chunked(envelope_of_size(kSendResponseCap + 1), 65'536),
       fails(kCloudResponseTooLargeCode, 200)},
      {"error body over the cap", FakeCloudFault::status(500, std::string(kSendResponseCap + 1, ' ')),
       fails(kCloudResponseTooLargeCode, 500)},
      {"204", FakeCloudFault::no_content(), fails(kInvalidCloudResponseCode, 204)},
      {"empty 200", FakeCloudFault::status(200, ""), fails(kInvalidCloudResponseCode, 200)},
      {"{}", FakeCloudFault::status(200, "{}"), fails(kInvalidCloudResponseCode, 200)},
      {"data twice", FakeCloudFault::data_twice(), fails(kInvalidCloudResponseCode, 200)},
      {"[]", FakeCloudFault::status(200, "[]"), fails(kInvalidCloudResponseCode, 200)},
      {"[a,b]", FakeCloudFault::status(200, "[1,2]"), fails(kInvalidCloudResponseCode, 200)},
      {"[{…}]", FakeCloudFault::array_envelope(R"({"ok":true})"), kOk},
      {"escaped key", FakeCloudFault::status(201, "{\"\\u0064ata\":1}"), kOk},
      {"data null", FakeCloudFault::status(200, R"({"data":null})"), kOk},
      {"trailing x", FakeCloudFault::status(200, R"({"data":1}x)"), fails(kInvalidCloudResponseCode, 200)},
      {"malformed", FakeCloudFault::malformed_json(), fails(kInvalidCloudResponseCode, 200)},
      {"127 levels", FakeCloudFault::status(200, nested_envelope(126)), kOk},
      {"128 levels", FakeCloudFault::status(200, nested_envelope(127)), fails(kInvalidCloudResponseCode, 200)},
      {"HTML 500", FakeCloudFault::html(500), fails(kCloudRequestFailedCode, 500)},
      {"numeric error", FakeCloudFault::status(400, R"({"error":404})"), fails(kCloudRequestFailedCode, 400)},
      {"message only", FakeCloudFault::status(500, R"({"message":"x"})"), fails(kCloudRequestFailedCode, 500)},
      {"403 envelope", FakeCloudFault::status(403, R"({"error":"forbidden_here","message":"no"})"),
       fails("forbidden_here", 403)},
      {"array error", FakeCloudFault::status(404, R"(["device_key_not_found"])"), fails("device_key_not_found", 404)},
      {"302 with an envelope", FakeCloudFault::redirect(302, "/api/v1/elsewhere", R"({"error":"moved"})"),
       fails("moved", 302)},
      {"302 without one", FakeCloudFault::redirect(302, "/api/v1/elsewhere"), fails(kCloudRequestFailedCode, 302)},
      {"closed before the head", FakeCloudFault::close_before_head(), fails(kNetworkUnavailableCode, std::nullopt)},
      {"hang past the time-out", FakeCloudFault::hang(), fails(kNetworkUnavailableCode, std::nullopt)},
      {"closed mid-body", FakeCloudFault::close_mid_body(envelope_of_size(4000), 1000),
       fails(kInvalidCloudResponseCode, 200)},
      {"stalled between chunks", FakeCloudFault::chunked(envelope_of_size(4000), 1000, 3s),
       fails(kInvalidCloudResponseCode, 200)},
  };
  for (const Case& c : cases) {
    cloud_.fault("GET", "v1/thing", c.fault);
    check(client_.send<json::Value>(HttpMethod::Get, "v1/thing", nullptr, nullptr), c.expect, c.name);
  }
  cloud_.release();
  // A redirect is never followed.
  for (const auto& request : cloud_.requests()) EXPECT_NE(request.path, "v1/elsewhere");
  check(client_.send<json::Value>(HttpMethod::Get, "v1/unknown", nullptr, nullptr), fails("not_found", 404),
        "unknown route");
}

TEST_F(CloudClientTest, PrivacyRequestsTakeThirtyTwoMebibytesAndAskForAnUpgradeOnMissingRoutes) {
  cloud_.route("POST", "v1/privacy/x", [](const FakeCloudRequest&) { return FakeCloudResponse::data("{}"); });
  const std::vector<Case> cases = {
      {"success", FakeCloudFault::delay_before_head(0ms), kOk},
      {"over the send cap", FakeCloudFault::chunked(envelope_of_size(kSendResponseCap + 1), 65'536), kOk},
      {"cap + 1 announced", FakeCloudFault::declared_length_then_close(kPrivacyResponseCap + 1, "{}"),
       fails(kCloudResponseTooLargeCode, 200)},
      {"receipt missing", FakeCloudFault::status(404, R"({"error":"privacy_provision_receipt_missing"})"),
       fails(kPrivacyProvisionReceiptMissingCode, 404)},
      {"404 code", FakeCloudFault::status(404, R"({"error":"not_found"})"),
       fails(kPrivacyServerUpgradeRequiredCode, 404)},
      {"404 HTML", FakeCloudFault::html(404), fails(kPrivacyServerUpgradeRequiredCode, 404)},
      {"405", FakeCloudFault::html(405), fails(kPrivacyServerUpgradeRequiredCode, 405)},
      {"501", FakeCloudFault::status(501, R"({"error":"nope"})"), fails(kPrivacyServerUpgradeRequiredCode, 501)},
      {"500", FakeCloudFault::status(500, R"({"error":"privacy_hold"})"), fails("privacy_hold", 500)},
      {"no head", FakeCloudFault::close_before_head(), fails(kNetworkUnavailableCode, std::nullopt)},
  };
  const SecretString credential("credential-1");
  const SecretString token("token-1");
  const SecretString raw(R"({"b":1,  "a":2})");
  const json::Value ignored = json::Value::string("never sent");
  for (const Case& c : cases) {
    cloud_.fault("POST", "v1/privacy/x", c.fault);
    check(client_.privacy_request<json::Value>(HttpMethod::Post, "v1/privacy/x", &token, "device-1", credential,
                                               &ignored, &raw),
          c.expect, c.name);
  }
  const FakeCloudRequest sent = cloud_.requests().front();
  EXPECT_EQ(sent.header("x-zuv-authorizing-device-id"), "device-1");
  EXPECT_EQ(sent.header("x-zuv-device-credential"), "credential-1");
  EXPECT_EQ(sent.header("authorization"), "Bearer token-1");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.headers.count("content-type"), 1u);
  EXPECT_EQ(sent.body, raw.view());  // the raw body, byte for byte, and not the JSON one
}

TEST_F(CloudClientTest, CleanupRequestsTellOnlyTheCleanupCodes) {
  cloud_.route("POST", "v1/cleanup", [](const FakeCloudRequest&) { return FakeCloudResponse::data(R"({"text":"x"})"); });
  const std::vector<Case> cases = {
      {"success", FakeCloudFault::delay_before_head(0ms), kOk},
      {"exactly 64 KiB", FakeCloudFault::status(200, envelope_of_size(kCleanupResponseCap)), kOk},
      {"70,000 bytes", FakeCloudFault::status(200, envelope_of_size(70'000)), fails(kCleanupInvalidResponseCode, 200)},
      {"70,000 bytes chunked", FakeCloudFault::chunked(envelope_of_size(70'000), 8192),
       fails(kCleanupInvalidResponseCode, 200)},
      {"not an envelope", FakeCloudFault::status(200, "{}"), fails(kCleanupInvalidResponseCode, 200)},
      {"401", FakeCloudFault::status(401, R"({"error":"unauthorized"})"), fails(kCleanupAuthRequiredCode, 401)},
      {"409 with a code", FakeCloudFault::status(409, R"({"error":"something_else"})"),
       fails(kCleanupConsentChangedCode, 409)},
      {"409 HTML", FakeCloudFault::html(409), fails(kCleanupConsentChangedCode, 409)},
      {"429", FakeCloudFault::status(429, ""), fails(kCleanupRateLimitedCode, 429)},
      {"500 envelope", FakeCloudFault::status(500, R"({"error":"rate_limited"})"), fails("cleanup_unavailable", 500)},
      {"302", FakeCloudFault::redirect(302, "/api/v1/elsewhere"), fails("cleanup_unavailable", 302)},
      {"no head", FakeCloudFault::close_before_head(), fails("cleanup_unavailable", std::nullopt)},
      {"closed mid-body", FakeCloudFault::close_mid_body(envelope_of_size(4000), 100),
       fails("cleanup_unavailable", std::nullopt)},
      {"still arriving at the deadline", FakeCloudFault::chunked(envelope_of_size(4000), 200, 400ms),
       fails("cleanup_unavailable", std::nullopt)},
  };
  const SecretString token("token-2");
  const json::Value body = json::Value::object({});
  for (const Case& c : cases) {
    cloud_.fault("POST", "v1/cleanup", c.fault);
    check(client_.cleanup_request<json::Value>(HttpMethod::Post, "v1/cleanup", token, &body), c.expect, c.name);
  }
  cloud_.clear_requests();
  check(client_.cleanup_request<json::Value>(HttpMethod::Get, "//elsewhere/v1", token, nullptr),
        fails("cleanup_unavailable", std::nullopt), "bad path");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudClientTest, TheRequestOnTheWireCarriesOurHeadersAndNoOthers) {
  cloud_.route("PUT", "v1/a b/c", [](const FakeCloudRequest&) { return FakeCloudResponse::data("true"); });
  const SecretString token("secret-token");
  // Over 1 KiB: no "100 Continue" round trip.
  auto body = json::parse(R"({"z":")" + std::string(4000, 'q') + R"(","a":[1,{"y":null,"b":false}]})");
  ASSERT_TRUE(body);
  const std::vector<HttpHeader> extra = {{"x-extra", SecretString("1")}};
  const auto result = client_.send<json::Value>(HttpMethod::Put, "v1/a b/c?x=1&y=a b", &*body, &token, extra);
  ASSERT_TRUE(result) << result.error().code;
  const FakeCloudRequest sent = cloud_.requests().back();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/api/v1/a%20b/c?x=1&y=a%20b");
  EXPECT_EQ(sent.query, "x=1&y=a%20b");
  EXPECT_EQ(sent.header("accept"), "application/json");
  EXPECT_EQ(sent.header("authorization"), "Bearer secret-token");
  EXPECT_EQ(sent.header("user-agent"), "ZuvDesktop/0.1.21");
  EXPECT_EQ(sent.header("x-extra"), "1");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("accept-encoding"), std::nullopt);
  EXPECT_EQ(sent.header("expect"), std::nullopt);
  EXPECT_EQ(sent.body, R"({"a":[1,{"b":false,"y":null}],"z":")" + std::string(4000, 'q') + "\"}");

  // A bodiless POST carries no content type at all.
  cloud_.route("POST", "v1/empty", [](const FakeCloudRequest&) { return FakeCloudResponse::data("1"); });
  ASSERT_TRUE(client_.send<json::Value>(HttpMethod::Post, "v1/empty", nullptr, nullptr));
  EXPECT_EQ(cloud_.requests().back().header("content-type"), std::nullopt);
  EXPECT_EQ(cloud_.requests().back().body, "");
}

TEST_F(CloudClientTest, AHeaderHttpCannotCarryIsNeverSent) {
  const SecretString bad_credential("a\r\nx: y");
  auto result = client_.privacy_request<json::Value>(HttpMethod::Post, "v1/privacy/x", nullptr, "device-1",
                                                     bad_credential, nullptr, nullptr);
  EXPECT_EQ(result.error(), (CloudError{std::string(kNetworkUnavailableCode), std::nullopt}));
  const std::vector<HttpHeader> bad_names = {{"bad name", SecretString("1")}};
  result = client_.send<json::Value>(HttpMethod::Get, "v1/x", nullptr, nullptr, bad_names);
  EXPECT_EQ(result.error(), (CloudError{std::string(kNetworkUnavailableCode), std::nullopt}));
  const SecretString nul_token(std::string_view("a\0b", 3));
  result = client_.send<json::Value>(HttpMethod::Get, "v1/x", nullptr, &nul_token);
  EXPECT_EQ(result.error(), (CloudError{std::string(kNetworkUnavailableCode), std::nullopt}));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudClientTest, ClonesShareOnePoolAndOutliveEachOther) {
  cloud_.route("GET", "v1/slow", [](const FakeCloudRequest&) { return FakeCloudResponse::data("1"); });
  cloud_.fault("GET", "v1/slow", FakeCloudFault::delay_before_head(300ms));
  std::optional<CloudClient> first = client_.clone();
  const CloudClient second = client_.clone();
  client_ = CloudClient{};  // only the copies hold the HTTP client now
  CloudResult<json::Value> a = std::unexpected(CloudError{}), b = std::unexpected(CloudError{});
  std::thread one([&] { a = first->send<json::Value>(HttpMethod::Get, "v1/slow", nullptr, nullptr); });
  std::thread two([&] { b = second.send<json::Value>(HttpMethod::Get, "v1/slow", nullptr, nullptr); });
  one.join();
  two.join();
  ASSERT_TRUE(a) << a.error().code;
  ASSERT_TRUE(b) << b.error().code;
  std::set<int> ports;
  for (const auto& request : cloud_.requests()) ports.insert(request.remote_port);

  first.reset();
  cloud_.clear_fault("GET", "v1/slow");
  ASSERT_TRUE(second.send<json::Value>(HttpMethod::Get, "v1/slow", nullptr, nullptr));
  // The later request went over a connection the pool kept from the earlier ones.
  EXPECT_TRUE(ports.contains(cloud_.requests().back().remote_port));
}

TEST_F(CloudClientTest, AnAbandonedCleanupReturnsWithinAboutASecond) {
  HttpSettings patient = test_settings(cloud_);
  patient.read_timeout = 20s;
  patient.cleanup_timeout = 20s;
  const CloudClient client = fixtures::fake_cloud_client(cloud_, patient);
  cloud_.route("POST", "v1/cleanup", [](const FakeCloudRequest&) { return FakeCloudResponse::data("1"); });
  cloud_.fault("POST", "v1/cleanup", FakeCloudFault::chunked(envelope_of_size(4000), 100, 10s));
  std::atomic<bool> abandoned{false};
  std::atomic<bool> done{false};
  CloudResult<json::Value> result = std::unexpected(CloudError{});
  const SecretString token("t");
  std::thread task([&] {
    result = client.cleanup_request<json::Value>(HttpMethod::Post, "v1/cleanup", token, nullptr, &abandoned);
    done = true;
  });
  std::this_thread::sleep_for(500ms);  // the head and a first chunk are in
  ASSERT_FALSE(done.load());
  const auto start = std::chrono::steady_clock::now();
  abandoned = true;
  task.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  cloud_.release();
  EXPECT_LT(waited, 2500ms);  // about a second, with room for a loaded machine
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, kCloudRequestAbandonedCode);
}

TEST_F(CloudClientTest, NoTrustedHeadMeansTheNetworkIsUnavailable) {
  FakeCloud stranger;  // a server whose authority this client does not trust
  HttpSettings settings = test_settings(cloud_);
  auto client = CloudClient::create(stranger.base_url(), settings);
  ASSERT_TRUE(client);
  stranger.route("GET", "v1/x", [](const FakeCloudRequest&) { return FakeCloudResponse::data("1"); });
  EXPECT_EQ(client->send<json::Value>(HttpMethod::Get, "v1/x", nullptr, nullptr).error(),
            (CloudError{std::string(kNetworkUnavailableCode), std::nullopt}));
  EXPECT_TRUE(stranger.requests().empty());

  // A port nobody listens on.
  int closed_port = 0;
  {
    FakeCloud gone;
    closed_port = gone.port();
  }
  client = CloudClient::create("https://127.0.0.1:" + std::to_string(closed_port) + "/api/", settings);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->send<json::Value>(HttpMethod::Get, "v1/x", nullptr, nullptr).error(),
            (CloudError{std::string(kNetworkUnavailableCode), std::nullopt}));
}

TEST_F(CloudClientTest, TheRawRequestStreamsOnTheSharedPool) {
  const std::string artifact(300'000, 'm');
  cloud_.route("GET", "files/model.bin", [&](const FakeCloudRequest&) {
    return FakeCloudResponse{200, artifact, "application/octet-stream", {}};
  });
  const std::string url = cloud_.base_url() + "files/model.bin";
  std::optional<HttpHead> head;
  std::size_t received = 0;
  HttpOutcome outcome = client_.raw_request(HttpRequest{
      .method = "GET",
      .url = url,
      .on_head = [&](const HttpHead& h) { head = h; return true; },
      .on_body = [&](std::string_view chunk) { received += chunk.size(); return true; }});
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::Complete);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->announced_length, artifact.size());
  EXPECT_EQ(received, artifact.size());

  // Chunked: no announced length. The caller may stop at the head.
  cloud_.fault("GET", "files/model.bin", FakeCloudFault::chunked(artifact, 50'000));
  outcome = client_.raw_request(HttpRequest{
      .method = "GET", .url = url, .on_head = [&](const HttpHead& h) { head = h; return false; }});
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::StoppedAtHead);
  EXPECT_EQ(head->announced_length, std::nullopt);

  // Its own deadline.
  cloud_.fault("GET", "files/model.bin", FakeCloudFault::delay_before_head(3s));
  const auto start = std::chrono::steady_clock::now();
  outcome = client_.raw_request(HttpRequest{.method = "GET", .url = url, .deadline = 500ms});
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::NoHead);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  cloud_.release();
}

using fixtures::ScopedEnv;

TEST(TestLauncherTest, ItsFactoryReachesTheFakeCloudAtTheProgramsOwnAddress) {
  FakeCloud cloud;
  cloud.route("GET", "v1/ping", [](const FakeCloudRequest&) { return FakeCloudResponse::data("1"); });
  char pattern[] = "/tmp/zuv-anchor-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::filesystem::path anchor = dir / "anchor.pem";
  cloud.write_trust_anchor(anchor);
  ScopedEnv base("ZUV_CLOUD_BASE_URL", cloud.base_url());
  ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");

  const auto args = test_launcher::parse_args({"zuv_test_launcher", "zuv://auth/x", "--cloud-trust-anchor",
                                               anchor.string()});
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->trust_anchor, anchor);
  EXPECT_EQ(args->shell_args, (std::vector<std::string>{"zuv_test_launcher", "zuv://auth/x"}));
  const auto factory = test_launcher::anchored_cloud_factory(anchor);
  ASSERT_TRUE(factory) << factory.error();
  const auto client = (*factory)();
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->base_url, cloud.base_url());
  EXPECT_TRUE(client->send<json::Value>(HttpMethod::Get, "v1/ping", nullptr, nullptr));

  // The program's own factory trusts the system store only: the fake's authority is unknown there.
  const auto shipped = CloudClient::from_env();
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->send<json::Value>(HttpMethod::Get, "v1/ping", nullptr, nullptr).error().code,
            kNetworkUnavailableCode);
  std::filesystem::remove_all(dir);

  EXPECT_FALSE(test_launcher::parse_args({"zuv_test_launcher"}));
  EXPECT_FALSE(test_launcher::parse_args({"zuv_test_launcher", "--cloud-trust-anchor"}));
  EXPECT_FALSE(test_launcher::anchored_cloud_factory(dir / "missing.pem"));
}

TEST(TestLauncherTest, ItTakesExactlyOneCloudChoiceAndAnOptionalGeneratedModel) {
  const auto offline = test_launcher::parse_args({"zuv_test_launcher", "--no-cloud", "--speech-model-for", "/m.bin", "x"});
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_TRUE(offline->no_cloud);
  EXPECT_EQ(offline->speech_model, std::filesystem::path("/m.bin"));
  EXPECT_EQ(offline->shell_args, (std::vector<std::string>{"zuv_test_launcher", "x"}));
  const auto anchored = test_launcher::parse_args({"zuv_test_launcher", "--cloud-trust-anchor", "/a.pem"});
  ASSERT_TRUE(anchored) << anchored.error();
  EXPECT_FALSE(anchored->no_cloud);
  EXPECT_EQ(anchored->speech_model, std::nullopt);

  const std::vector<std::vector<std::string>> refused = {
      {"zuv_test_launcher", "--no-cloud", "--cloud-trust-anchor", "/a.pem"},  // both cloud choices
      {"zuv_test_launcher", "--speech-model-for", "/m.bin"},                   // no cloud choice
      {"zuv_test_launcher", "--no-cloud", "--speech-model-for"},               // flag without its file
  };
  for (const auto& argv : refused) EXPECT_FALSE(test_launcher::parse_args(argv)) << argv.back();
}

TEST(TestLauncherTest, TheLauncherWillNotStartWithoutItsAnchor) {
  const std::string command =
      std::string(ZUV_TEST_LAUNCHER_EXECUTABLE) + " --cloud-trust-anchor /nonexistent/anchor.pem 2>/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace zuv::app
