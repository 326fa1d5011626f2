// Recovery Kit export and restore as the rest of the application sees them.
#pragma once

#include <optional>
#include <string>

#include "zuv/app/state/secure_state.hpp"

namespace zuv::app::recovery_restore {

// The single-flight marker of a Recovery Kit operation, kept in the application state: whether
// one runs and the request it runs for. The local sign-out clears both.
struct Running {
  bool running = false;
  std::optional<std::string> request_id;
};

// Identifies the unfinished Recovery Kit work of the protected state: "import:" and the
// restore checkpoint's challenge_id, "export:" and the pending export's nonce, joined by "|"
// with the import part first when both exist. None when neither checkpoint exists.
std::optional<std::string> pending_id(const SecureState& secure);

}  // namespace zuv::app::recovery_restore
