// The cloud clean-up of a dictation and the explicit style rewrite, as the application state
// holds them. This build sends nothing to the cloud: the states stay idle, and the snapshot
// refreshes leave the clean-up members as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppState;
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

namespace cloud_cleanup_flow {

// The generation that clean-up results are issued under. Copies share it.
class Epoch;

// A claim on one generation of an Epoch: active until the epoch is revoked or issues a newer
// lease. Copies share the epoch.
class Lease {
 public:
  Lease() = default;
  // True while the epoch still holds this lease's generation. A lease of no epoch is never active.
  bool active() const;
  // Runs `insertion` only while the lease is active, holding the epoch's lock so that a
  // revocation cannot happen in between; false, without running it, for a stale lease.
  template <class Insertion>
  bool commit(Insertion&& insertion) const;

 private:
  friend class Epoch;
  struct Shared {
    std::mutex mutex;
    std::uint64_t generation = 0;
  };
  Lease(std::shared_ptr<Shared> shared, std::uint64_t generation)
      : shared_(std::move(shared)), generation_(generation) {}
  std::shared_ptr<Shared> shared_;
  std::uint64_t generation_ = 0;
};

class Epoch {
 public:
  // A lease on a new generation; every earlier lease stops being active.
  Lease issue();
  // Every outstanding lease stops being active.
  void revoke();

 private:
  std::shared_ptr<Lease::Shared> shared_ = std::make_shared<Lease::Shared>();
};

template <class Insertion>
bool Lease::commit(Insertion&& insertion) const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  if (shared_->generation != generation_) return false;
  std::forward<Insertion>(insertion)();
  return true;
}

// The cloud clean-up request of one dictation, prepared by the start. This build makes no
// clean-up request, so a dictation never carries one.
struct RequestContext {
  Lease cleanup_lease;
};

}  // namespace cloud_cleanup_flow

namespace cleanup_commands {
// Rewrites "/cleanupReview" from the local clean-up state. Idle in this build: the member is
// left as it is.
void refresh(AppStateInner& state);
// Ends the local clean-up review (its generation moves on, so a late result is dropped) and
// refreshes the panel.
void invalidate(AppStateInner& state);
// The clean-up set-up generation, read under the state lock, which it takes itself:
// kStateUnavailableCode for a poisoned lock.
CommandResult<std::uint64_t> setup_generation(AppState& state);
// Cancels the clean-up model set-up (with the lock held): marked cancelled, the generation
// moves on so that a late set-up result is dropped, and the panel is refreshed.
void cancel_setup(AppStateInner& state);
}  // namespace cleanup_commands

namespace cloud_cleanup {
// Rewrites "/cloudCleanup" from the cloud clean-up state. Idle in this build: the member is left
// as it is.
void refresh_snapshot(AppStateInner& state);
// The dictation's clean-up is no longer wanted: the epoch moves on and the current clean-up
// result is dropped.
void cancel_operation(AppStateInner& state);
// Full reset: the epoch and the generation move on, the result and its account are dropped.
void invalidate(AppStateInner& state);
// Ties a kept clean-up original to the current in-app draft, or to the current recovery text,
// and refreshes the panel. Nothing to tie while no clean-up result exists (always in this
// build, which requests none).
void bind_current_draft_original(AppStateInner& state);
void bind_current_recovery_original(AppStateInner& state);
// The recovery text `recovery_id` holding `text` was discarded: a clean-up whose source is that
// recovery and whose original or cleaned text is that text is dropped with it. With the lock
// held.
void dismiss_duplicate_draft_original(AppStateInner& state, std::string_view recovery_id, std::string_view text);
}  // namespace cloud_cleanup

namespace explicit_rewrite_commands {
// Rewrites "/explicitRewrite" from the rewrite state. Idle in this build: the member is left as
// it is.
void refresh(AppStateInner& state);
// Revokes the rewrite epoch; with `clear_result` also drops the availability and the draft it
// was bound to ("/currentDraftId" and "/currentDraftLanguageId" null).
void invalidate(AppStateInner& state, bool clear_result);
}  // namespace explicit_rewrite_commands

}  // namespace zuv::app
