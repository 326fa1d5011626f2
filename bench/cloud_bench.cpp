// The cloud client on loopback against the fake Zuv Cloud, each figure against a baseline of the
// same run:
// - a small GET through CloudClient::send on a kept-alive connection, against one bare libcurl
//   handle doing the same request on its own kept-alive connection;
// - reading a 1 MiB envelope holding a device list, against a bare json::parse of the same bytes;
// - the memory held while privacy_request refuses a 40 MiB chunked answer (peak resident growth,
//   against the 32 MiB cap).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zuv/app/cloud/client.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace {

using zuv::app::CloudClient;
using zuv::app::HttpMethod;
using zuv::testing::FakeCloud;
using zuv::testing::FakeCloudFault;
using zuv::testing::FakeCloudRequest;
using zuv::testing::FakeCloudResponse;
namespace json = zuv::json;

FakeCloud& fake() {
  static FakeCloud* cloud = [] {
    auto* c = new FakeCloud();
    c->route("GET", "v1/small", [](const FakeCloudRequest&) { return FakeCloudResponse::data(R"({"ok":true})"); });
    return c;
  }();
  return *cloud;
}

CloudClient& client() {
  static CloudClient* c = [] {
    zuv::app::HttpSettings settings;
    settings.trust_anchor_pem = fake().trust_anchor_pem();
    settings.no_proxy = "127.0.0.1,localhost";
    return new CloudClient(*CloudClient::create(fake().base_url(), settings));
  }();
  return *c;
}

void CloudSendSmallGet(benchmark::State& state) {
  CloudClient& cloud = client();
  for (auto _ : state) {
    auto result = cloud.send<json::Value>(HttpMethod::Get, "v1/small", nullptr, nullptr);
    if (!result) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(CloudSendSmallGet)->UseRealTime();

std::size_t discard(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(size * count, ' ');
  return size * count;
}

void BareCurlSmallGet(benchmark::State& state) {
  const std::string url = fake().base_url() + "v1/small";
  const std::string& pem = fake().trust_anchor_pem();
  CURL* h = curl_easy_init();
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_slist* headers = curl_slist_append(nullptr, "accept: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  std::string body;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(body);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}
BENCHMARK(BareCurlSmallGet)->UseRealTime();

// A registered device as the device list carries it.
struct BenchDevice {
  std::string id, platform, os, app_version, last_seen_at, sync_status;
  std::optional<std::string> name;

  static json::Read<BenchDevice> read(const json::Value& v) {
    static constexpr json::FieldSpec kFields[] = {{"id", true},         {"name", false},         {"platform", true},
                                                  {"os", true},         {"app_version", true},   {"last_seen_at", true},
                                                  {"sync_status", true}};
    BenchDevice out;
    std::string* targets[] = {&out.id, nullptr, &out.platform, &out.os, &out.app_version, &out.last_seen_at,
                              &out.sync_status};
    auto read = json::read_struct(v, json::StructSpec{"CloudDevice", kFields, false, false},
                                  [&](std::size_t i, const json::Value& member) -> json::Read<void> {
                                    if (i == 1 && member.is_null()) return {};
                                    auto text = json::read_string(member);
                                    if (!text) return std::unexpected(text.error());
                                    if (i == 1) {
                                      out.name = std::string(*text);
                                    } else {
                                      *targets[i] = std::string(*text);
                                    }
                                    return {};
                                  });
    if (!read) return std::unexpected(read.error());
    return out;
  }
};

const std::string& device_list() {
  static const std::string body = [] {
    std::string out = R"({"data":[)";
    for (int i = 0; out.size() < 1'040'000; ++i) {
      if (i > 0) out += ',';
      out += R"({"id":"dev-)" + std::to_string(i) +
             R"(","name":"Ada's laptop","platform":"linux","os":"linux","app_version":"0.1.21",)"
             R"("last_seen_at":"2026-12-17T05:00:00Z","sync_status":"active"})";
    }
    return out + "]}";
  }();
  return body;
}

void EnvelopeDeviceList1MiB(benchmark::State& state) {
  const std::string& body = device_list();
  for (auto _ : state) {
    auto envelope = zuv::app::ApiEnvelope<std::vector<BenchDevice>>::read(body);
    if (!envelope) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(EnvelopeDeviceList1MiB);

void BareParseDeviceList1MiB(benchmark::State& state) {
  const std::string& body = device_list();
  for (auto _ : state) {
    auto value = json::parse(body);
    if (!value) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BareParseDeviceList1MiB);

// Peak resident set (VmHWM) in bytes; clear_refs "5" resets it to the current size.
std::int64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}
std::int64_t resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

void PrivacyRefuses40MiBChunked(benchmark::State& state) {
  FakeCloud& cloud = fake();
  cloud.fault("POST", "v1/privacy/big",
              FakeCloudFault::chunked(std::string(40u * 1024 * 1024, 'x'), 64 * 1024));
  const zuv::SecretString credential("credential");
  std::int64_t growth = 0;
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::int64_t before = resident();
    auto result = client().privacy_request<json::Value>(HttpMethod::Post, "v1/privacy/big", nullptr, "device",
                                                        credential, nullptr, nullptr);
    growth = std::max(growth, peak_resident() - before);
    if (result || result.error().code != zuv::app::kCloudResponseTooLargeCode) state.SkipWithError("not refused");
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1024.0 * 1024.0);
  state.counters["cap_MiB"] = static_cast<double>(zuv::app::kPrivacyResponseCap) / (1024.0 * 1024.0);
  cloud.clear_fault("POST", "v1/privacy/big");
}
BENCHMARK(PrivacyRefuses40MiBChunked)->Iterations(3)->UseRealTime();

}  // namespace
