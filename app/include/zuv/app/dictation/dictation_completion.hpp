// The end of one dictation, on the dictation thread after the worker: its outcome becomes
// visible state exactly once (History, the in-app draft, the onboarding test transcript, recovery
// text or the error shown), the session slot is released and the wake listener resumes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_control.hpp"
#include "zuv/app/dictation/dictation_outcome.hpp"
#include "zuv/app/learning/personal_learning.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv {
class SecretString;
}

namespace zuv::app {

struct AppState;
struct AppStateInner;

// The message shown over the words of a dictation whose History entry could not be saved.
inline constexpr std::string_view kHistorySaveFailedMessage =
    "Zuv could not save this transcript to History. Your words are kept here; copy them before closing Zuv.";

// Records `outcome` of `control`'s dictation. `ticket` is the completion ticket taken at the
// start for the signed-in account; `test_id` the dictation-test identifier given at the start;
// `consent_epoch` the analytics consent epoch captured then. Takes the state lock itself.
void complete_dictation(AppState& state, shell::Shell& shell, const std::shared_ptr<DictationControl>& control,
                        DictationDestination destination, const LearningTicket& ticket,
                        std::optional<std::string> test_id, std::uint64_t consent_epoch, DictationResult outcome);

// Whether a dictation's result may still become visible: `ticket` is active and belongs to the
// signed-in account (the session's account while "/account/authenticated" is true; nobody
// otherwise). The caller holds the state lock.
bool dictation_completion_is_current(const AppStateInner& state, const LearningTicket& ticket);

// Drops every transient piece of dictation state: the diagnostic share, the overlay anchor, the
// clean-up and rewrite states, the shortcut's activation, both generations (so every ticket
// taken before fails), the recovery text, the draft and test members, the audio level, the
// recoverable-failure mark, the activity (idle) and the preparing flag. Neither saves nor emits:
// the caller does. The caller holds the state lock.
void reset_transient_dictation(AppStateInner& state);

// One personalisation sync for the session holding `token`, as a task on the async runtime; a
// failure is shown as that session's sync error and the snapshot is emitted. Nothing while no
// sync is managed by the shell.
void spawn_personalisation_sync_for_session(shell::Shell& shell, SecretString token);

}  // namespace zuv::app
