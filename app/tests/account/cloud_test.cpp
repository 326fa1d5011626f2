#include "zuv/app/account/cloud.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zuv::app {
namespace {

TEST(CloudClientTest, AcceptedBaseAddressesAreTrimmedAndEndInASlash) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"https://cloud.example.com", "https://cloud.example.com/"},
      {"https://cloud.example.com/api", "https://cloud.example.com/api/"},
      {"https://cloud.example.com/api/", "https://cloud.example.com/api/"},
      {"https://127.0.0.1:8443/v", "https://127.0.0.1:8443/v/"},
      {"  https://cloud.example.com/ \n", "https://cloud.example.com/"},
      {"HTTPS://Cloud.Example.COM/Api", "https://cloud.example.com/Api/"},
      {"https://@cloud.example.com", "https://cloud.example.com/"},
      {"https:cloud.example.com", "https://cloud.example.com/"},
      {"https:///cloud.example.com", "https://cloud.example.com/"},
  };
  for (const auto& [url, base] : accepted) {
    const auto client = CloudClient::from_base_url(url);
    ASSERT_TRUE(client) << url << ": " << client.error();
    EXPECT_EQ(client->base_url, base);
    EXPECT_FALSE(client->privacy_write.has_value());
  }
  EXPECT_TRUE(CloudClient::from_base_url(kDefaultCloudBaseUrl));
}

TEST(CloudClientTest, RefusedBaseAddressesNameTheirFault) {
  const std::vector<std::pair<std::string, std::string_view>> refused = {
      {"", kCloudBaseUrlNotAbsolute},
      {"   ", kCloudBaseUrlNotAbsolute},
      {"cloud.example.com", kCloudBaseUrlNotAbsolute},
      {"/api/", kCloudBaseUrlNotAbsolute},
      {"https://", kCloudBaseUrlNotAbsolute},
      {"https:///", kCloudBaseUrlNotAbsolute},
      {"https://:443/", kCloudBaseUrlNotAbsolute},
      {"http://cloud.example.com/", kCloudBaseUrlNotHttps},
      {"ftp://cloud.example.com/", kCloudBaseUrlNotHttps},
      {"https://user@cloud.example.com/", kCloudBaseUrlParts},
      {"https://:pw@cloud.example.com/", kCloudBaseUrlParts},
      {"https://user:pw@cloud.example.com/", kCloudBaseUrlParts},
      {"https://cloud.example.com/?a=1", kCloudBaseUrlParts},
      {"https://cloud.example.com/?", kCloudBaseUrlParts},
      {"https://cloud.example.com#", kCloudBaseUrlParts},
      {"https://cloud.example.com/#x", kCloudBaseUrlParts},
  };
  for (const auto& [url, message] : refused) {
    const auto client = CloudClient::from_base_url(url);
    ASSERT_FALSE(client) << url;
    EXPECT_EQ(client.error(), message) << url;
  }
}

TEST(CloudClientTest, TheEnvironmentValueMustBeUtf8AndAnEmptyOneIsNotReplaced) {
  ASSERT_EQ(::setenv("ZUV_CLOUD_BASE_URL", "https://cloud.example.com/\xff", 1), 0);
  auto client = CloudClient::from_env();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), kCloudBaseUrlNotUtf8);

  ASSERT_EQ(::setenv("ZUV_CLOUD_BASE_URL", "", 1), 0);
  client = CloudClient::from_env();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), kCloudBaseUrlNotAbsolute);

  ASSERT_EQ(::unsetenv("ZUV_CLOUD_BASE_URL"), 0);
  client = CloudClient::from_env();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url, kDefaultCloudBaseUrl);
}

}  // namespace
}  // namespace zuv::app
