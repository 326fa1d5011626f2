// "auth.sign_out": the device signs out locally first, and only then tells the cloud.
#pragma once

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppState;

// The payload's "expectedEmail" and "expectedSession" must name the signed-in session
// ("auth_cancelled" otherwise, nothing changed). Under one hold of the state lock the running
// dictation's control is taken, the local session is cleared (stage_local_session_clear) and the
// protected state is saved; after unlocking the dictation is cancelled without waiting for its
// thread. A failed save is the answer and nothing is sent. Otherwise, when a cloud is configured,
// the session is signed out there (POST v1/auth/logout) before the action answers; that
// request's outcome is dropped. A poisoned lock: "state_unavailable".
CommandResult<void> handle_sign_out(const ZuvCommandRequest& request, AppState& state);

}  // namespace zuv::app
