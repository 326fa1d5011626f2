// apply_hydration on a locked state: the privacy preferences, the analytics withdrawal on this
// device and the product analytics switch, the device entries and this device's key status.
#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "zuv/app/account/hydration.hpp"
#include "zuv/app/dispatch/privacy_preferences.hpp"

namespace zuv::app {
namespace {

json::Value preferences(const nlohmann::json& dom) { return json::Value::from_dom(dom); }

TEST(ApplyHydration, AnalyticsFollowsThePreferenceUnlessWithdrawnHere) {
  const struct {
    std::string name;
    bool preference;
    bool revoked_locally;
    bool shown;
    bool epoch_moves;
  } cases[] = {
      {"on, not withdrawn", true, false, true, false},
      {"on, withdrawn on this device", true, true, false, true},
      {"off", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppStateInner inner;
    inner.snapshot = initial_snapshot(true, false);
    inner.secure = SecureState::create();
    inner.secure.analytics_revoked_locally = c.revoked_locally;
    inner.observability = ProductionObservability::start("install-1", true, std::nullopt, std::nullopt);
    ASSERT_EQ(inner.observability.consent_epoch(), 1u);
    CloudHydration hydration;
    hydration.privacy_preferences = preferences({{"analytics", c.preference}});
    apply_hydration(inner, std::move(hydration));
    EXPECT_EQ(inner.snapshot["settings"]["analytics"], c.shown);
    EXPECT_EQ(inner.observability.consent_epoch(), c.epoch_moves ? 2u : 1u);
  }
}

TEST(ApplyHydration, WritesDevicesKeyStatusAndOnline) {
  AppStateInner inner;
  inner.snapshot = initial_snapshot(true, false);
  inner.secure = SecureState::create();
  inner.secure.device_id = "me";
  set_value(inner.snapshot, "/online", false);
  CloudHydration hydration;
  hydration.devices = {{.id = "me"}, {.id = "other", .platform = "Windows"}};
  hydration.device_keys = {{.device_id = "me", .status = "pending"}, {.device_id = "other", .status = "pending"},
                           {.device_id = "other", .status = "active"}};
  hydration.current_device_key = CloudDeviceKey{.device_id = "me", .status = "pending"};
  apply_hydration(inner, std::move(hydration));
  EXPECT_EQ(inner.snapshot["devices"].size(), 2u);
  EXPECT_EQ(inner.snapshot["devices"][0]["trustState"], "pending");
  EXPECT_EQ(inner.snapshot["devices"][1]["trustState"], "active");  // the later key wins
  EXPECT_EQ(inner.snapshot["capabilities"]["deviceKeyBound"], true);
  EXPECT_EQ(inner.snapshot["currentDeviceKeyStatus"], "pending");
  EXPECT_EQ(inner.snapshot["online"], true);

  apply_hydration(inner, CloudHydration{});
  EXPECT_EQ(inner.snapshot["devices"], nlohmann::json::array());
  EXPECT_EQ(inner.snapshot["capabilities"]["deviceKeyBound"], false);
  EXPECT_EQ(inner.snapshot["currentDeviceKeyStatus"], nullptr);
}

TEST(ApplyPrivacy, OnlyBooleanMembersOfAnObjectChangeSettings) {
  const nlohmann::json before = {{"settings", {{"analytics", true}, {"productImprovement", false},
                                                {"marketingMessages", true}}}};
  const struct {
    nlohmann::json record;
    nlohmann::json settings;
  } cases[] = {
      {{{"analytics", false}, {"product_improvement", true}, {"marketing", false}},
       {{"analytics", false}, {"productImprovement", true}, {"marketingMessages", false}}},
      {{{"marketing", false}, {"productImprovement", true}, {"other", true}},
       {{"analytics", true}, {"productImprovement", false}, {"marketingMessages", false}}},
      {{{"analytics", "false"}, {"product_improvement", 1}, {"marketing", nullptr}}, before["settings"]},
      {nlohmann::json::array({false}), before["settings"]},
      {false, before["settings"]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump());
    nlohmann::json snapshot = before;
    apply_privacy(snapshot, json::Value::from_dom(c.record));
    EXPECT_EQ(snapshot["settings"], c.settings);
  }
}

}  // namespace
}  // namespace zuv::app
