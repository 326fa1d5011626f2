#include "zuv/app/account/recovery_restore.hpp"

namespace zuv::app::recovery_restore {

std::optional<std::string> pending_id(const SecureState& secure) {
  if (!secure.recovery_install && !secure.recovery_export) return std::nullopt;
  std::string out;
  if (secure.recovery_install) out = "import:" + secure.recovery_install->challenge_id;
  if (secure.recovery_export) {
    if (!out.empty()) out += "|";
    out += "export:" + secure.recovery_export->nonce;
  }
  return out;
}

}  // namespace zuv::app::recovery_restore
