// Stopping and cancelling the running dictation: "dictation.stop" (the words recognised so far
// are finished and delivered) and "dictation.cancel" (nothing is delivered), the guided form of
// both that the in-app test sends with its test and run identifiers, and the two waits that the
// account flows use before they change the signed-in account. None of these ends the dictation
// itself: they set the control's flags and the dictation thread finishes on its own.
//
// The state lock is held only to read the snapshot and to take a copy of the host; the stop,
// the cancel and the waits run with it released, so the dictation thread can take it to
// complete.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "zuv/app/dictation/dictation_control.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kDictationTestRunChangedCode = "dictation_test_run_changed";
inline constexpr std::string_view kDictationTestRunChangedMessage =
    "That test run has finished or changed. Use the controls on the current run.";
inline constexpr std::string_view kDictationNotActiveCode = "dictation_not_active";
inline constexpr std::string_view kDictationNotActiveMessage = "Zuv is not currently listening.";
inline constexpr std::string_view kDictationCancelTooLateCode = "dictation_cancel_too_late";
inline constexpr std::string_view kDictationCancelTooLateMessage = "This dictation has already finished.";
inline constexpr std::string_view kStopDictationActiveCode = "dictation_active";
inline constexpr std::string_view kStopBeforeAccountChangeMessage =
    "Stop dictation before changing the signed-in account.";
inline constexpr std::string_view kCancellingDetail = "Cancelling. Your speech will not be inserted.";

// How long the account flows wait for a cancelled dictation to leave its slot.
inline constexpr std::chrono::milliseconds kAccountChangeStopWait{5000};

// The control of the test run a guided request names: "test" must be true
// (invalid_dictation_destination), the test must still be open and named by "testId" (the
// start's destination checks), "testRunId" must be the running test dictation's
// (dictation_test_run_changed), and a dictation must be registered (dictation_not_active).
CommandResult<std::shared_ptr<DictationControl>> guided_dictation_control(const ZuvCommandRequest& request,
                                                                         AppState& state);

// "dictation.stop". A stop before the microphone opened cancels the dictation; during capture
// the words are still delivered; once their delivery began it is dictation_not_active.
CommandResult<void> handle_dictation_stop(const ZuvCommandRequest& request, AppState& state);

// "dictation.cancel". Once the delivery began: dictation_cancel_too_late. A cancel that took
// effect on the dictation still registered clears the test run, the partial transcript and the
// level and says that the speech will not be inserted.
CommandResult<void> handle_dictation_cancel(const ZuvCommandRequest& request, AppState& state);

// Cancels any running dictation and waits up to kAccountChangeStopWait for its slot to empty;
// dictation_active when it does not.
CommandResult<void> stop_active_dictation(AppState& state);

// The same for the session holding `token` only: auth_cancelled when no session is signed in or
// another one is; success at once without a dictation; otherwise cancels the dictation running
// now and waits for it alone.
CommandResult<void> stop_active_dictation_for_session(AppState& state, const SecretString& token);

}  // namespace zuv::app
