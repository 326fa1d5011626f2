#include "zuv/app/cloud.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zuv::app {
namespace {

TEST(CloudClientTest, BaseUrlMustBePlainHttps) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"https://cloud.example.com", "https://cloud.example.com/"},
      {"https://cloud.example.com/api/", "https://cloud.example.com/api/"},
      {"https://127.0.0.1:8443/v", "https://127.0.0.1:8443/v/"},
  };
  for (const auto& [url, base] : accepted) {
    const auto client = CloudClient::from_base_url(url);
    ASSERT_TRUE(client) << url;
    EXPECT_EQ(client->base_url, base);
    EXPECT_FALSE(client->privacy.has_value());
  }
  const std::vector<std::pair<std::string, std::string_view>> refused = {
      {"http://cloud.example.com/", kCloudBaseUrlNotHttps},
      {"https://", kCloudBaseUrlNotHttps},
      {"https:///path", kCloudBaseUrlNotHttps},
      {"cloud.example.com", kCloudBaseUrlNotHttps},
      {"https://user:pw@cloud.example.com/", kCloudBaseUrlParts},
      {"https://cloud.example.com/?a=1", kCloudBaseUrlParts},
      {"https://cloud.example.com/#x", kCloudBaseUrlParts},
  };
  for (const auto& [url, message] : refused) {
    const auto client = CloudClient::from_base_url(url);
    ASSERT_FALSE(client) << url;
    EXPECT_EQ(client.error(), message) << url;
  }
}

}  // namespace
}  // namespace zuv::app
