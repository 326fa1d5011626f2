// The profile photo and the account hydration, each against a baseline of the same run:
// - canonical_photo on the worst accepted input (256 × 256 RGBA noise, which no compression
//   shrinks, padded with a private chunk to the largest accepted data URL), against a bare libpng
//   decode and encode of the same file through libpng's simplified interface; the decoder's
//   largest allocation and peak are reported as counters;
// - CloudClient::hydrate of an account with 40 devices on loopback (34 requests through one
//   client and its connection pool), against the same 34 requests each made through a client of
//   its own (a new connection and TLS handshake per request).
#include <benchmark/benchmark.h>
#include <png.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zuv/app/account/hydration.hpp"
#include "zuv/app/account/profile.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/device_records.hpp"
#include "zuv/app/cloud/endpoints.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/png_corpus.hpp"

namespace {

namespace corpus = zuv::testing::png_corpus;
using zuv::app::CloudClient;

// ----- profile photo ----------------------------------------------------------------------------

struct WorstPhoto {
  corpus::Bytes png;
  std::string url;
};

const WorstPhoto& worst_photo() {
  static const WorstPhoto photo = [] {
    corpus::Image image{.width = 256, .height = 256, .color_type = PNG_COLOR_TYPE_RGBA, .bit_depth = 8};
    image.pixels = corpus::noise(256 * 256 * 4);
    corpus::Bytes png = corpus::write_png(image);
    const std::size_t target = (399'998 - 22) / 4 * 3;  // the largest PNG whose URL is accepted
    png = corpus::insert_before(png, "IDAT", corpus::private_chunk(target - png.size() - 12));
    WorstPhoto out{png, "data:image/png;base64," + zuv::base64_encode(png)};
    if (out.url.size() != 399'998) throw std::runtime_error("worst photo has the wrong size");
    return out;
  }();
  return photo;
}

void Photo_CanonicalWorstCase(benchmark::State& state) {
  const WorstPhoto& photo = worst_photo();
  zuv::app::PhotoDecoderUsage usage;
  for (auto _ : state) {
    auto result = zuv::app::canonical_photo(photo.url, &usage);
    if (!result) state.SkipWithError("refused");
    benchmark::DoNotOptimize(result);
  }
  state.counters["decoder_largest_allocation"] = static_cast<double>(usage.largest_allocation);
  state.counters["decoder_peak_bytes"] = static_cast<double>(usage.peak_bytes);
}
BENCHMARK(Photo_CanonicalWorstCase)->Unit(benchmark::kMillisecond);

void Photo_BareLibpngDecodeEncode(benchmark::State& state) {
  const WorstPhoto& photo = worst_photo();
  std::vector<png_byte> pixels;
  std::vector<png_byte> encoded(400'000);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, photo.png.data(), photo.png.size())) {
      state.SkipWithError("decode failed");
      break;
    }
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    png_alloc_size_t size = encoded.size();
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels.data(), 0, nullptr)) {
      state.SkipWithError("encode failed");
    }
    png_image_free(&image);
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(Photo_BareLibpngDecodeEncode)->Unit(benchmark::kMillisecond);

// ----- account hydration --------------------------------------------------------------------------

constexpr const char* kToken = "hydration-bench-token-0123456789";

zuv::testing::FakeCloud& account_cloud() {
  static zuv::testing::FakeCloud* cloud = [] {
    auto* c = new zuv::testing::FakeCloud();
    c->seed_account("acct-1", "ada@example.com", "correct horse battery staple");
    c->seed_session(kToken, "acct-1");
    for (int i = 1; i <= 40; ++i) {
      c->seed_device(zuv::testing::FakeDevice{.id = "d" + std::to_string(i),
                                              .account_id = "acct-1",
                                              .credential = "unused",
                                              .status = i % 3 == 0 ? "" : "active",
                                              .agreement_public_key = std::string(43, 'A'),
                                              .signing_public_key = std::string(43, 'B'),
                                              .platform = "linux",
                                              .app_version = "0.1.21"});
    }
    return c;
  }();
  return *cloud;
}

CloudClient new_client() {
  zuv::app::HttpSettings settings;
  settings.trust_anchor_pem = account_cloud().trust_anchor_pem();
  settings.no_proxy = "127.0.0.1,localhost";
  auto client = CloudClient::create(account_cloud().base_url(), settings);
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

void Hydrate_FortyDevicesOneClient(benchmark::State& state) {
  const CloudClient client = new_client();
  const zuv::SecretString token(kToken);
  for (auto _ : state) {
    auto hydration = client.hydrate(token, "d1");
    if (!hydration || hydration->devices.size() != 40) state.SkipWithError("hydration failed");
    benchmark::DoNotOptimize(hydration);
  }
}
BENCHMARK(Hydrate_FortyDevicesOneClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same requests in the same order, each through a new client.
void Hydrate_FortyDevicesFreshClientPerRequest(benchmark::State& state) {
  const zuv::SecretString token(kToken);
  namespace json = zuv::json;
  using zuv::app::HttpMethod;
  for (auto _ : state) {
    bool ok = static_cast<bool>(
        new_client().send<json::Value>(HttpMethod::Get, "v1/privacy/preferences", nullptr, &token));
    auto devices = new_client().send<std::vector<zuv::app::CloudDevice>>(HttpMethod::Get, "v1/devices", nullptr, &token);
    ok = ok && devices && devices->size() == 40;
    ok = ok && static_cast<bool>(new_client().device_key(token, "d1"));
    for (std::size_t i = 1; ok && i < 32; ++i) {
      auto key = new_client().device_key(token, (*devices)[i].id);
      ok = key || key.error().code == "device_key_not_found";
    }
    if (!ok) state.SkipWithError("a request failed");
  }
}
BENCHMARK(Hydrate_FortyDevicesFreshClientPerRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
