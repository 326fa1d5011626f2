// Learning from a correction that the user made after a dictation was inserted: the commit that
// applies it to the account's personalisation state, rebuilds the learned and correction lists
// and saves the lasting snapshot parts. It runs under the dictation's learning ticket, so a
// removal, a clear, a change of "learnFromCorrections", a privacy replay or a sign-out since the
// dictation started drops it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/learning/correction_learning.hpp"
#include "zuv/app/learning/personal_learning.hpp"

namespace zuv::app {

// What the commit asks of its caller once the state lock is released.
struct RuntimeLearningOutcome {
  bool learned = false;  // something was learned and saved
  bool emit = false;     // emit the snapshot
  bool sync = false;     // start a personalisation sync
};

// The account learning may be committed for: the session's account while
// "/account/authenticated" is true, nobody otherwise. The caller holds the state lock.
std::optional<std::string_view> learning_account(const AppStateInner& state);

// The commit body (the caller holds the state lock and has checked the ticket): opens the
// account's "personalization.state" with `keys`, applies `learning`; when that saved a change,
// rebuilds "corrections" and "learned", asks for an emit, marks the personalisation for
// synchronisation when "/settings/encryptedSync" is true, and saves the lasting snapshot parts
// (a failure shown in "/startupError"). Nothing happens without a data directory or account, or
// when the store cannot be opened or the learning changes nothing.
RuntimeLearningOutcome record_runtime_learnings(AppStateInner& state, const CorrectionLearning& learning,
                                                const StateKeyStore& keys);

// Runs record_runtime_learnings through `ticket` while "/settings/learnFromCorrections" is
// true, for the account learning_account names. The caller holds the state lock, so no
// invalidation comes between the ticket's check and the write. Nothing when the ticket has
// lapsed or belongs to another account.
RuntimeLearningOutcome commit_runtime_learning(AppStateInner& state, const LearningTicket& ticket,
                                               const CorrectionLearning& learning, const StateKeyStore& keys);

// A removal from the learned or correction lists ("learning.remove", "correction.remove" with
// the row's id, or "learning.clear") for the account learning_account names: fails with
// State kNoLearningAccount without a signed-in account or data directory; otherwise ends the
// learning generation first, so learning from a dictation already under way is dropped, clears
// the context graph too for "learning.clear", then forgets through learning_controls::forget.
// The caller holds the state lock.
inline constexpr std::string_view kNoLearningAccount = "personal learning needs a signed-in account";
Result<void> forget_learning(AppStateInner& state, std::string_view action, std::optional<std::string_view> row_id,
                             const StateKeyStore& keys);

// The key store of the account's encrypted files: the protected state's.
StateKeyStore account_key_store(const AppStateInner& state);

}  // namespace zuv::app
