// The command dispatcher: matches each interface action to its handler.
#pragma once

#include <optional>
#include <string_view>

#include "zuv/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;
struct AppStateInner;

inline constexpr std::string_view kUnsupportedCommandCode = "unsupported_command";
inline constexpr std::string_view kUnsupportedCommandMessage = "This action is unavailable: '{}'.";

// "This action is unavailable: '<action>'."
CommandFailure unsupported_command(std::string_view action);

// Runs the handler of the request's action, locking the state itself where it needs to (the
// caller holds no lock). Answers the optional effect of the action or its failure; an action no
// handler takes fails with unsupported_command.
CommandResult<std::optional<CommandEffect>> execute_command_inner(AppState& state, shell::Shell& shell,
                                                                  ZuvCommandRequest request);

// Whether the action changes personal data: the snippet, application-behaviour, vocabulary,
// correction, learning and graph edits, and "settings.set_boolean" of "learnFromCorrections" or
// "appBehaviour". Cannot fail.
bool is_personalisation_mutation(const ZuvCommandRequest& request);

// Asks the system again for the microphone authorisation and the accessibility trust and writes
// "/permissions/microphone" ("allowed", "denied", "restricted" or "unknown") and
// "/permissions/accessibility" ("allowed" when trusted, else "denied"). The caller holds the
// state lock.
void sync_permission_snapshot(AppStateInner& state);

}  // namespace zuv::app
