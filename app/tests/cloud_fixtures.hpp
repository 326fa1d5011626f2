// Clients of the fake Zuv Cloud for tests: its test authority trusted through the settings (never
// the environment), no proxy, and time-outs short enough that a fault ends a test quickly.
#pragma once

#include <chrono>
#include <stdexcept>
#include <utility>

#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/http.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace zuv::app::fixtures {

inline HttpSettings fake_cloud_settings(const zuv::testing::FakeCloud& cloud) {
  using namespace std::chrono_literals;
  HttpSettings settings;
  settings.connect_timeout = 2s;
  settings.request_timeout = 4s;
  settings.read_timeout = 2s;
  settings.cleanup_timeout = 2s;
  settings.trust_anchor_pem = cloud.trust_anchor_pem();
  settings.no_proxy = "127.0.0.1,localhost";
  return settings;
}

inline CloudClient fake_cloud_client(const zuv::testing::FakeCloud& cloud, HttpSettings settings) {
  auto client = CloudClient::create(cloud.base_url(), std::move(settings));
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

inline CloudClient fake_cloud_client(const zuv::testing::FakeCloud& cloud) {
  return fake_cloud_client(cloud, fake_cloud_settings(cloud));
}

}  // namespace zuv::app::fixtures
