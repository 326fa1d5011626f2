// The cloud clean-up of a dictation and the explicit style rewrite, as the application state
// holds them. This build sends nothing to the cloud: the states stay idle, and the snapshot
// refreshes leave the clean-up members as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zuv::app {

struct AppStateInner;

// The local clean-up review.
struct CleanupState {
  std::uint64_t setup_generation = 0;
  bool cancelled = false;
};

// A finished cloud clean-up of one dictation: the text as it was and as the cloud returned it.
struct CloudCleanupResult {
  std::string source_id;
  std::string original_text;
  std::string cleaned_text;
};

// The cloud clean-up: the account its consent belongs to, generation, and the current clean-up.
struct CloudCleanupState {
  std::optional<std::string> account_id;
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
  std::optional<CloudCleanupResult> current;
};

// The explicit formal or casual rewrite of a draft.
struct ExplicitRewriteState {
  std::uint64_t epoch = 0;
  std::uint64_t generation = 0;
  std::uint64_t availability_generation = 0;
};

// Whether the text the user sees for the clean-up's source still equals the clean-up's original
// or cleaned text. False without a current clean-up. The visible text is "/recoveryText" when
// "/recoveryId" equals the source identifier, otherwise the "text" of the "/transcripts" entry
// whose "id" equals both "/currentDraftId" and the source identifier; false when there is none.
bool original_matches_visible_source(const nlohmann::json& snapshot, const CloudCleanupState& cleanup);

namespace cleanup_commands {
// Rewrites "/cleanupReview" from the local clean-up state. Idle in this build: the member is
// left as it is.
void refresh(AppStateInner& state);
}  // namespace cleanup_commands

namespace cloud_cleanup {
// Rewrites "/cloudCleanup" from the cloud clean-up state. Idle in this build: the member is left
// as it is.
void refresh_snapshot(AppStateInner& state);
}  // namespace cloud_cleanup

}  // namespace zuv::app
