#include "zuv/app/account/account_analytics_commands.hpp"

#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app::account_analytics_commands {

void suspend(AppStateInner& state, std::string_view notice) {
  state.observability.clear_identity();
  state.secure.account_analytics_state = {};
  state.secure.account_analytics_state.message = std::string(notice);
  set_value(state.snapshot, "/settings/analytics", false);
}

}  // namespace zuv::app::account_analytics_commands
