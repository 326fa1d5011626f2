// The end of one dictation, on the dictation thread after the worker: its outcome becomes
// visible state exactly once (History, the in-app draft, the onboarding test transcript, recovery
// text or the error shown), the session slot is released and the wake listener resumes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_control.hpp"
#include "zuv/app/dictation/dictation_outcome.hpp"
#include "zuv/app/learning/personal_learning.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

// Records `outcome` of `control`'s dictation. `ticket` is the completion ticket taken at the
// start for the signed-in account; `test_id` the dictation-test identifier given at the start;
// `consent_epoch` the analytics consent epoch captured then. Takes the state lock itself.
void complete_dictation(AppState& state, shell::Shell& shell, const std::shared_ptr<DictationControl>& control,
                        DictationDestination destination, const LearningTicket& ticket,
                        std::optional<std::string> test_id, std::uint64_t consent_epoch, DictationResult outcome);

}  // namespace zuv::app
