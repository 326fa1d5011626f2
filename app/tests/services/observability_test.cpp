#include "zuv/app/services/observability.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/base/random.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app {
namespace {

void poison(Poisonable<AnalyticsState>& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(ObservabilityStartTest, EpochIsGrantedOnlyWithAnIdentityAndConsent) {
  const std::string id = new_uuid_v4();
  EXPECT_EQ(ProductionObservability::start(id, true, std::nullopt, std::nullopt).consent_epoch(), 1u);
  EXPECT_EQ(ProductionObservability::start(id, false, std::nullopt, std::nullopt).consent_epoch(), 0u);
  EXPECT_EQ(ProductionObservability::start(std::nullopt, true, std::nullopt, std::nullopt).consent_epoch(), 0u);
  const auto started = ProductionObservability::start(id, true, std::nullopt, std::nullopt);
  EXPECT_EQ(started.analytics_state().lock()->identity, id);
  EXPECT_EQ(started.analytics_state().lock()->identity_kind, "anonymous_install");
}

TEST(SafeDistinctIdTest, KeepsOnlyUsableIdentifiers) {
  EXPECT_EQ(safe_distinct_id("  abc-DEF_1.2/3 "), "abc-DEF_1.2/3");
  EXPECT_EQ(safe_distinct_id(std::string(128, 'a')), std::string(128, 'a'));
  for (const std::string& bad : {std::string(), std::string("   "), std::string(129, 'a'), std::string("a b"),
                                std::string("caf\xC3\xA9"), std::string("a@b")}) {
    EXPECT_EQ(safe_distinct_id(bad), "zuv_anonymous_installation") << bad;
  }
}

TEST(ConsentEpochTest, AnIdentityChangeMovesTheEpochToTheNextEvenValue) {
  EXPECT_EQ(next_revoked_epoch(0), 2u);
  EXPECT_EQ(next_revoked_epoch(1), 2u);
  EXPECT_EQ(next_revoked_epoch(2), 4u);
  EXPECT_EQ(next_revoked_epoch(7), 8u);

  const std::string id = new_uuid_v4();
  auto obs = ProductionObservability::start(id, true, std::nullopt, std::nullopt);
  const std::string session = obs.analytics_state().lock()->session_id;

  // The identity already installed: nothing moves, the granted epoch stays.
  obs.ensure_analytics_identity(id);
  EXPECT_EQ(obs.consent_epoch(), 1u);
  EXPECT_EQ(obs.analytics_state().lock()->session_id, session);

  // A different installation: a new session under the next even epoch.
  const std::string other = new_uuid_v4();
  obs.ensure_analytics_identity(other);
  EXPECT_EQ(obs.consent_epoch(), 2u);
  EXPECT_EQ(obs.analytics_state().lock()->identity, other);
  EXPECT_NE(obs.analytics_state().lock()->session_id, session);

  // Forced: moves even when nothing differs.
  change_analytics_identity(obs.consent_epoch_counter(), obs.analytics_state(), other, true);
  EXPECT_EQ(obs.consent_epoch(), 4u);

  obs.clear_identity();
  EXPECT_EQ(obs.consent_epoch(), 6u);
  EXPECT_FALSE(obs.analytics_state().lock()->identity.has_value());
}

TEST(ConsentEpochTest, ClonesShareTheEpochAndState) {
  auto obs = ProductionObservability::start(new_uuid_v4(), true, std::nullopt, std::nullopt);
  ProductionObservability clone = obs;
  clone.clear_identity();
  EXPECT_EQ(obs.consent_epoch(), 2u);
  EXPECT_FALSE(obs.analytics_state().lock()->identity.has_value());
}

TEST(ConsentEpochTest, APoisonedStateOnlyMovesTheEpoch) {
  const std::string id = new_uuid_v4();
  auto obs = ProductionObservability::start(id, true, std::nullopt, std::nullopt);
  poison(obs.analytics_state());
  obs.ensure_analytics_identity(new_uuid_v4());
  EXPECT_EQ(obs.consent_epoch(), 2u);
  EXPECT_EQ(obs.analytics_state().lock()->identity, id);
  EXPECT_FALSE(obs.ensure_account_analytics_identity(new_uuid_v4(), new_uuid_v4()));
  EXPECT_EQ(obs.consent_epoch(), 4u);
}

TEST(ConsentEpochTest, AccountIdentityNeedsTwoUsableUuids) {
  auto obs = ProductionObservability::start(new_uuid_v4(), true, std::nullopt, std::nullopt);
  const std::string subject = "6F9619FF-8B86-4D11-B42D-00C04FC964FF";
  const std::string epoch_id = new_uuid_v4();
  for (const auto& [s, e] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::nullopt, epoch_id},
           {subject, std::nullopt},
           {"00000000-0000-0000-0000-000000000000", epoch_id},
           {"not-a-uuid", epoch_id}}) {
    EXPECT_FALSE(obs.ensure_account_analytics_identity(s, e));
    EXPECT_EQ(obs.consent_epoch(), 1u);
  }

  EXPECT_TRUE(obs.ensure_account_analytics_identity(subject, epoch_id));
  EXPECT_EQ(obs.consent_epoch(), 2u);
  {
    auto state = obs.analytics_state().lock();
    EXPECT_EQ(state->identity_kind, "account");
    EXPECT_EQ(state->identity, "6f9619ff-8b86-4d11-b42d-00c04fc964ff");
    EXPECT_EQ(state->session_id, epoch_id);
  }
  // The same subject and epoch again: unchanged.
  EXPECT_TRUE(obs.ensure_account_analytics_identity(subject, epoch_id));
  EXPECT_EQ(obs.consent_epoch(), 2u);
  // An anonymous identity afterwards is a change even for the same text.
  obs.ensure_analytics_identity("6f9619ff-8b86-4d11-b42d-00c04fc964ff");
  EXPECT_EQ(obs.consent_epoch(), 4u);
}

TEST(ConsentEpochTest, NothingIsRecordedInThisBuild) {
  auto obs = ProductionObservability::start(new_uuid_v4(), true, std::nullopt, std::nullopt);
  EXPECT_FALSE(obs.begin_operation("settings.set_boolean").has_value());
  const UiSignal signal{nlohmann::json{{"kind", "screen_viewed"}}};
  EXPECT_FALSE(signal.valid());
}

TEST(RevokeDesktopAnalyticsTest, AnswersTheSnapshotOrStateUnavailable) {
  shell::HeadlessShell shell(shell::build_context());
  AppState state;
  state.lock()->snapshot = initial_snapshot(false, false);
  const auto answer = revoke_desktop_analytics(state, shell, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contains("snapshotSequence"));

  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const auto refused = revoke_desktop_analytics(state, shell, true, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CommandFailure("state_unavailable", "Zuv could not read its current state."));
}

}  // namespace
}  // namespace zuv::app
