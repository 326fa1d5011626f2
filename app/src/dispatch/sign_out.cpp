#include "zuv/app/dispatch/sign_out.hpp"

#include <memory>
#include <optional>

#include "zuv/app/account/account.hpp"
#include "zuv/app/core/app_state.hpp"

namespace zuv::app {

CommandResult<void> handle_sign_out(const ZuvCommandRequest& request, AppState& state) {
  std::optional<SecretString> token;
  std::optional<CloudClient> client;
  std::shared_ptr<DictationControl> dictation;
  CommandResult<void> saved;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    // Checked against the state this lock holds, so the session cleared is the one the page showed.
    if (auto named = require_requested_account(inner, request); !named) return named;
    token = inner.secure.session->token;
    if (inner.cloud) client = inner.cloud->clone();
    dictation = inner.dictation.current_control();
    stage_local_session_clear(inner);
    saved = save_secure(inner.secure_store, inner.secure, inner.observability);
  }
  // Outside the lock, and without waiting: the dictation thread may need the lock to end.
  if (dictation) dictation->cancel();
  dictation.reset();
  if (!saved) return saved;
  // Best effort: a session the cloud keeps after a failed request simply expires there.
  if (client) (void)client->logout(*token);
  return {};
}

}  // namespace zuv::app
