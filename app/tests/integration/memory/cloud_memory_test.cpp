// No secret that a cloud request carries (bearer token, password in the body, device credential)
// or that its answer brings (a session token) survives in memory we free, on success, on a
// failure and when the caller abandons the request.
//
// This executable replaces the global operator new and delete: while the test thread is armed,
// every block it hands back is scanned for the secrets before it is released (blocks are
// cleared when they are handed out, so only what our code wrote there counts). Only the test
// thread is armed, so the fake server's own copies (other threads) do not count; libcurl's and
// OpenSSL's buffers come from malloc and are out of our reach, as the client's notes say.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "memory/freed_memory_scan.hpp"
#include "zuv/app/cloud/endpoints.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace {

using freed_memory::g_hits;
using freed_memory::g_scanned;

// Only the test thread scans: the fake server runs in this process, and its copies of what it
// received are not ours to wipe.
thread_local bool t_armed = false;

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  // A block may come back from malloc still holding what libcurl, OpenSSL or the server thread
  // freed there (their buffers are not ours to wipe): start armed blocks clean, so a hit is
  // always something our code wrote.
  if (t_armed) std::memset(p, 0, malloc_usable_size(p));
  return p;
}

void release(void* p) noexcept {
  if (t_armed) freed_memory::scan(p);
  std::free(p);
}

}  // namespace

FREED_MEMORY_REPLACE_ALLOCATOR(allocate, release)

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;

constexpr std::string_view kToken = "tok-Q7vR2mZk9Lp4Xw8Bn3Hc6Jd1";
constexpr std::string_view kPassword = "pw-Vb4Nq8Wm2Kx6Pz0Rt3Ly7Hs1";
constexpr std::string_view kCredential = "cred-Ew6Rt2Yu8Io4Pa0Sd7Fg3H";
constexpr std::string_view kAnswerToken = "ans-Mx3Kq9Tz7Wp1Hy5Lb2Vn8Gd";

// Every 12-byte window of the secret (static storage, as the scan's patterns must be).
void watch(std::string_view secret) {
  for (std::size_t i = 0; i + 12 <= secret.size() && freed_memory::g_pattern_count < freed_memory::kMaxPatterns;
       ++i) {
    freed_memory::g_patterns[freed_memory::g_pattern_count++] =
        freed_memory::Pattern{reinterpret_cast<const std::uint8_t*>(secret.data() + i), 12};
  }
}

// Arms the scan on this thread for its lifetime.
struct Armed {
  Armed() {
    g_hits = 0;
    g_scanned = 0;
    freed_memory::g_armed = true;
    t_armed = true;
  }
  ~Armed() {
    t_armed = false;
    freed_memory::g_armed = false;
  }
};

class CloudMemoryTest : public ::testing::Test {
 protected:
  CloudMemoryTest() {
    if (freed_memory::g_pattern_count == 0) {
      for (const auto secret : {kToken, kPassword, kCredential, kAnswerToken}) watch(secret);
    }
    HttpSettings settings;
    settings.trust_anchor_pem = cloud_.trust_anchor_pem();
    settings.no_proxy = "127.0.0.1,localhost";
    settings.read_timeout = 20s;
    settings.cleanup_timeout = 20s;
    client_ = *CloudClient::create(cloud_.base_url(), settings);
    const std::string answer = R"({"data":{"token":")" + std::string(kAnswerToken) + R"("}})";
    for (const auto* path : {"v1/auth/login", "v1/privacy/x", "v1/cleanup", "v1/auth/password/reset"}) {
      cloud_.route("POST", path, [answer](const FakeCloudRequest&) { return FakeCloudResponse{200, answer, "application/json", {}}; });
    }
  }

  json::Value login_body() const {
    json::Value::Members members;
    members.push_back(json::Member{"email", std::nullopt, json::Value::string("ada@example.com")});
    members.push_back(json::Member{"password", std::nullopt, json::Value::string(SecretString(kPassword))});
    return json::Value::object(std::move(members));
  }

  FakeCloud cloud_;
  CloudClient client_;
};

TEST_F(CloudMemoryTest, SendLeavesNoSecretBehindOnSuccessOrFailure) {
  const SecretString token(kToken);
  const json::Value body = login_body();
  const std::vector<FakeCloudFault> answers = {
      FakeCloudFault::delay_before_head(0ms),  // the route's answer
      FakeCloudFault::status(200, R"({"data":{"token":")" + std::string(kAnswerToken) + R"("}} trailing)"),
      FakeCloudFault::status(401, R"({"error":"unauthorized","message":")" + std::string(kAnswerToken) + "\"}"),
      FakeCloudFault::chunked(R"({"data":")" + std::string(kAnswerToken) + std::string(kSendResponseCap, 'x') + "\"}",
                              4096),
  };
  for (const auto& answer : answers) {
    cloud_.fault("POST", "v1/auth/login", answer);
    {
      Armed armed;
      auto result = client_.send<json::Value>(HttpMethod::Post, "v1/auth/login", &body, &token);
      result = std::unexpected(CloudError{});  // the answer is dropped while armed
    }
    EXPECT_GT(g_scanned.load(), 0u);
    EXPECT_EQ(g_hits.load(), 0u);
  }
}

// The wrappers build their bodies from borrowed secrets: the copies they make are wiped too.
TEST_F(CloudMemoryTest, TheBodiesOfTheWrappersLeaveNoSecretBehind) {
  const SecretString reset_token(kToken);
  const SecretString password(kPassword);
  {
    Armed armed;
    auto reset = client_.reset_password(reset_token, password);
    ASSERT_TRUE(reset) << reset.error().code;
    reset = std::unexpected(CloudError{});
  }
  EXPECT_GT(g_scanned.load(), 0u);
  EXPECT_EQ(g_hits.load(), 0u);
}

TEST_F(CloudMemoryTest, PrivacyRequestsLeaveNoCredentialBehind) {
  const SecretString token(kToken);
  const SecretString credential(kCredential);
  const SecretString raw(R"({"password":")" + std::string(kPassword) + "\"}");
  {
    Armed armed;
    auto result = client_.privacy_request<json::Value>(HttpMethod::Post, "v1/privacy/x", &token, "device-1",
                                                       credential, nullptr, &raw);
    ASSERT_TRUE(result);
    result = std::unexpected(CloudError{});
  }
  EXPECT_GT(g_scanned.load(), 0u);
  EXPECT_EQ(g_hits.load(), 0u);
  // A context that carries the credential wipes it when the copy is dropped.
  {
    Armed armed;
    std::optional<CloudClient> copy = client_.with_privacy_write("device-1", kCredential, "epoch", 7);
    copy.reset();
  }
  EXPECT_GT(g_scanned.load(), 0u);
  EXPECT_EQ(g_hits.load(), 0u);
}

TEST_F(CloudMemoryTest, AnAbandonedCleanupLeavesItsBufferZeroed) {
  const SecretString token(kToken);
  cloud_.fault("POST", "v1/cleanup",
               FakeCloudFault::chunked(R"({"data":{"text":")" + std::string(kAnswerToken) + std::string(3000, 'x') +
                                           "\"}}",
                                       100, 10s));
  std::atomic<bool> abandoned{false};
  std::size_t scanned = 0, hits = 0;
  std::thread task([&] {
    Armed armed;
    auto result = client_.cleanup_request<json::Value>(HttpMethod::Post, "v1/cleanup", token, nullptr, &abandoned);
    EXPECT_FALSE(result);
    scanned = g_scanned;
    hits = g_hits;
  });
  std::this_thread::sleep_for(500ms);  // the head and the first chunk, with the secret, are in
  abandoned = true;
  task.join();
  cloud_.release();
  EXPECT_GT(scanned, 0u);
  EXPECT_EQ(hits, 0u);
}

}  // namespace
}  // namespace zuv::app
