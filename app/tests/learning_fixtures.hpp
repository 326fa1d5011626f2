// Learned rows planted in an account's personalisation store, for tests of what the program
// shows from it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/learning_controls.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/personalization/personalization_manager.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::app::fixtures {

// Learns a spelling and a term into the personalisation store of account `account_id` in
// `account_dir`, sealed under `keys`; answers the rows its lists must show.
inline nlohmann::json plant_learning(const std::filesystem::path& account_dir, const std::string& account_id,
                                     const zuv::testing::FakeLocalKeyStore& keys) {
  std::filesystem::create_directories(account_dir);
  auto manager = personalization::PersonalizationManager<zuv::testing::FakeLocalKeyStore>::open(
      account_dir / kPersonalizationStateFile, keys);
  EXPECT_TRUE(manager.has_value());
  if (!manager) return nullptr;
  EXPECT_TRUE(manager->record_correction_at("teh", "the", unix_time_ms()).value_or(false));
  EXPECT_TRUE(manager->learn_terminology("cube", "Kubernetes", unix_time_ms()).value_or(false));
  nlohmann::json rows = nlohmann::json::object();
  learning_controls::reconcile_display(rows, manager->state(), account_id);
  return rows;
}

}  // namespace zuv::app::fixtures
