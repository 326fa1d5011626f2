// Delivery of a dictation's final text by its destination: the in-app draft and the onboarding
// test take the text as it is; another application gets it through the captured target under the
// control's one-time commit, and a refused or unconfirmed insertion keeps the words as recovery
// text instead of losing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_outcome.hpp"
#include "zuv/app/dictation/final_text.hpp"
#include "zuv/insertion/insertion_target.hpp"

namespace zuv::app {

inline constexpr std::string_view kDeliveryNoSpeechMessage = "no speech detected";
inline constexpr std::string_view kInsertionUnconfirmedMessage =
    "Zuv could not confirm insertion. Check the target before copying your saved words.";
inline constexpr std::string_view kNoTargetCapturedMessage =
    "No insertion target was captured. Your words are kept here to copy.";
inline constexpr std::string_view kTargetChangedWhileCleaningMessage =
    "The target changed while cleaning up. Your words are kept here; nothing was inserted.";
inline constexpr std::string_view kCleanupTurnedOffMessage =
    "Cloud cleanup was turned off. Your original words are kept here.";
inline constexpr std::string_view kRenderingRecoveryMessage =
    "Zuv could not safely produce Roman Hinglish. The original transcript may contain unsupported characters or "
    "scripts. Review or copy it; it has not been inserted.";
inline constexpr std::string_view kTextInsertionFailedCode = "text_insertion_failed";

// What the commit of an external delivery works with. The insertion sets `attempted` when it
// dispatched anything; the lease path sets `cleanup_turned_off` when the lease had lapsed.
struct CommitContext {
  const Result<std::optional<SystemInsertionTarget>>* target = nullptr;  // the start's capture
  const std::optional<cloud_cleanup_flow::RequestContext>* cleanup = nullptr;
  const std::optional<CleanupSelection>* selection = nullptr;
  bool target_changed = false;
  bool attempted = false;
  bool cleanup_turned_off = false;
  std::function<void(const StageReport&)> stage_finished;
};

// Inserts into the target through insert_observed (no delayed delivery); the insertion error
// unchanged.
Result<void> insert_final_text(const SystemInsertionTarget& target, std::string_view text, bool& attempted);

// Cancelled when the control was cancelled; State "no speech detected" for blank text; the
// in-app and test results; for another application the commit's outcome (a refused commit is
// Cancelled, every failure a Recovery that the worker completes).
DictationResult deliver_final_text(DictationControl& control, DictationDestination destination,
                                   const std::string& text, const std::string& application_label,
                                   std::uint64_t duration_seconds, CommitContext& commit);

// The Recovery of a transcript that could not be rendered in Roman script: nothing inserted.
DictationOutcome rendering_recovery(std::string transcript, std::string application_label);

// Fills in what only the worker knows of a Recovery from delivery: the route diagnostic, whether
// nothing was dispatched and whether the words may be kept in History.
void complete_recovery(DictationOutcome::Recovery& recovery, DictationDestination destination,
                       const Result<std::optional<SystemInsertionTarget>>& target, bool attempted);

}  // namespace zuv::app
