// The dispatcher's short actions around the speech model, the updates and the recovery text:
// the language actions run the local language setting and then prepare the selected model; the
// model actions start or gate the preparation; "recovery.discard_text" drops the words that
// could not be inserted. "model.cancel", "update.check" and "update.open_download" are routed
// straight to cancel_model_setup, handle_app_update and open_update_download.
#pragma once

#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kSelectLanguageFirstMessage =
    "Select an available language before setting up its model.";
inline constexpr std::string_view kStaleRecoveryCode = "stale_recovery";
inline constexpr std::string_view kStaleRecoveryMessage =
    "Your saved text changed. Review the current text before dismissing it.";

// "settings.set_languages" and "settings.set_language": the clean-up set-up generation is read
// (its only failure, a poisoned lock, is the answer), the local command changes the selection,
// then ensure_selected_models. "settings.set_language" leaves a preparation whose
// "/modelSetup/state" reads "paused" or "failed" as it is.
CommandResult<void> handle_set_languages(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell);
CommandResult<void> handle_set_language(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell);

// "model.ensure": the clean-up set-up generation, then ensure_selected_models.
CommandResult<void> handle_model_ensure(AppState& state, shell::Shell& shell);

// "model.download": the payload's "id" when it is a string, else "/settings/languageId", must
// be one of the selected languages (else "language_unavailable", nothing started); then
// ensure_selected_models, which prepares every selected language.
CommandResult<void> handle_model_download(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell);

// "model.cancel": the clean-up set-up is cancelled under the lock, then cancel_model_setup.
CommandResult<void> handle_model_cancel(AppState& state);

// "recovery.discard_text": "expectedRecoveryId" absent always discards; null discards only
// when no recovery identifier is shown; a string only when it is the shown identifier; anything
// else fails kStaleRecoveryCode and changes nothing. Discarding clears every recovery member,
// tells the cloud clean-up when an identified text was discarded, clears the runtime's
// recoverable-failure mark and refreshes the derived state. Nothing is saved.
CommandResult<void> handle_discard_recovery(const ZuvCommandRequest& request, AppState& state);

}  // namespace zuv::app
