#include "zuv/speech/settings.hpp"

#include <gtest/gtest.h>

namespace zuv {
namespace {

TEST(ZuvSettingsTest, LanguageProfileFollowsTheProfileParser) {
  ZuvSettings settings;
  settings.language_id = "hi-en";
  ASSERT_TRUE(settings.language_profile().has_value());
  EXPECT_EQ(*settings.language_profile(), LanguageProfile::hinglish());
  EXPECT_TRUE(settings.is_mvp_supported());

  settings.language_id = " Hindi ";
  EXPECT_EQ(settings.language_profile(), LanguageProfile::parse_supported(" Hindi "));
  EXPECT_TRUE(settings.is_mvp_supported());

  for (const char* refused : {"fr", "", "en_US"}) {
    settings.language_id = refused;
    EXPECT_FALSE(settings.is_mvp_supported()) << refused;
    ASSERT_FALSE(settings.language_profile().has_value());
    EXPECT_EQ(settings.language_profile().error(),
              LanguageProfile::parse_supported(refused).error());
  }
}

}  // namespace
}  // namespace zuv
