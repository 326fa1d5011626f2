// The main window's "Test dictation" area: opening and closing it, and the check that a command
// aimed at the open test names the current test. While a test is open every dictation goes to
// the destination Test (DictationDestination) instead of the focused application.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kTestModeOnboardingIncompleteCode = "onboarding_incomplete";
inline constexpr std::string_view kTestModeOnboardingIncompleteMessage = "Finish setup before opening another dictation test.";
inline constexpr std::string_view kTestModeDictationActiveCode = "dictation_active";
inline constexpr std::string_view kTestModeDictationActiveMessage =
    "Finish or cancel dictation before opening or leaving the test.";
inline constexpr std::string_view kDictationTestChangedCode = "dictation_test_changed";
inline constexpr std::string_view kDictationTestChangedMessage =
    "The test has changed. Use the controls on the current test.";

// Succeeds only when "/dictationTestActive" is true, "/dictationTestId" is text and `value` is
// text equal to it; otherwise kDictationTestChangedCode. `value` may be null (absent).
CommandResult<void> ensure_current_dictation_test_id(const nlohmann::json& snapshot, const nlohmann::json* value);

// "dictation.test.begin" (open) and "dictation.test.finish" (close), holding the state lock
// throughout. Refuses, in this order: a poisoned lock (state_unavailable), no signed-in session
// or "/account/authenticated" not true (not_authenticated), onboarding not complete
// (onboarding_incomplete), a dictation running or "/status" preparing, listening or processing
// (dictation_active), and on closing a "testId" that is not the open test's
// (dictation_test_changed). A refusal changes nothing.
//
// When the test's open state changes: "/dictationTestActive" takes it, "/dictationTestId" a new
// UUID v4 (opening) or null (closing), the run identifier, the last test transcript, the partial
// transcript, the dictation error and the focused application are cleared and the selected input
// level is set to 0. Opening an open test keeps its identifier. The derived state is refreshed
// either way; the caller emits the snapshot.
CommandResult<void> handle_dictation_test_mode(const ZuvCommandRequest& request, AppState& state, bool open);

}  // namespace zuv::app
