// The command dispatcher: matches each interface action, exactly and case-sensitively, against
// its table and runs the handler; every action outside the table goes to the local commands
// (local_commands.hpp). A local action that changes personal data is first bound to the session
// the interface showed and then followed by one personalisation sync within the same command.
//
// Routed actions whose handlers are not part of this build answer kActionNotBuiltCode; they
// never fall through to the local commands.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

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

// The one answer of an action whose handler is not part of this build yet; "{}" is the action.
inline constexpr std::string_view kActionNotBuiltCode = "action_unavailable";
inline constexpr std::string_view kActionNotBuiltMessage = "This action is not available in this build yet: '{}'.";
CommandFailure action_not_built(std::string_view action);

inline constexpr std::string_view kCleanupUnavailableCode = "cleanup_unavailable";
inline constexpr std::string_view kCleanupUnavailableMessage = "Text cleanup is not available in this build.";

// The encrypted personalisation sync as the dispatcher calls it. That subsystem hands its
// implementation to the shell as managed state (`shell.manage<PersonalisationSync>(…)`). While
// none is managed, a personal-data change is followed by no sync run and "privacy.retry",
// "sync.refresh" and "sync.retry_local" answer kActionNotBuiltCode.
class PersonalisationSync {
 public:
  virtual ~PersonalisationSync() = default;
  // One sync run for the session holding `token`: deletions first, then the encrypted sync.
  // Called with the state lock released.
  virtual CommandResult<void> sync_personalisation_for_session(AppState& state, const SecretString& token) = 0;
  // With the state lock held: shows `failure` as the cloud sync error while the session still
  // holds `token`; otherwise does nothing.
  virtual void record_scoped_sync_failure(AppStateInner& state, const SecretString& token,
                                          const CommandFailure& failure) = 0;
  // Sends the pending deletion instructions of the session holding `token`. Lock released.
  virtual CommandResult<void> flush(AppState& state, const SecretString& token) = 0;
  // With the state lock held: shows `failure` as the privacy sync error.
  virtual void record_privacy(nlohmann::json& snapshot, const CommandFailure& failure) = 0;
  // The whole of "sync.retry_local" (its account check included). Lock released.
  virtual CommandResult<void> handle_retry_local_sync(const ZuvCommandRequest& request, AppState& state) = 0;
  // One run with the restore purpose for the session holding `token` (it does not need
  // "/settings/encryptedSync"), under the one-run-at-a-time rule of privacy runs; the device
  // approval check calls it once the approved key is installed. Lock released. A sync that has
  // no restore answers kActionNotBuiltCode for "device.check_approval": never a success for a
  // restore that did not happen.
  virtual CommandResult<void> restore_personalisation_for_session(AppState& state, const SecretString& token);
};

// Runs the handler of the request's action, locking the state itself where it needs to (the
// caller holds no lock). Answers the optional effect of the action or the handler's failure,
// unchanged. The "cleanup." family fails at once with kCleanupUnavailableCode; actions outside
// the table are answered by handle_local_command (unknown ones there with unsupported_command).
CommandResult<std::optional<CommandEffect>> execute_command_inner(AppState& state, shell::Shell& shell,
                                                                  ZuvCommandRequest request);

// Whether the action changes personal data: the snippet, application-behaviour, vocabulary,
// correction, learning and graph edits, and "settings.set_boolean" of "learnFromCorrections" or
// "appBehaviour". Cannot fail.
bool is_personalisation_mutation(const ZuvCommandRequest& request);
// "settings.set_boolean" whose "key" is the text "analytics", "productImprovement" or
// "marketingMessages".
bool is_cloud_privacy_setting(const ZuvCommandRequest& request);
// "settings.set_boolean" whose "key" is the text "encryptedSync".
bool is_encrypted_sync_setting(const ZuvCommandRequest& request);

// Asks the system again for the microphone authorisation and the accessibility trust and writes
// "/permissions/microphone" ("allowed", "denied", "restricted", "not_required" on Linux, or
// "unknown") and
// "/permissions/accessibility" ("allowed" when trusted, else "denied"). The caller holds the
// state lock.
void sync_permission_snapshot(AppStateInner& state);

}  // namespace zuv::app
