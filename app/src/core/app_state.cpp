#include "zuv/app/core/app_state.hpp"

namespace zuv::app {

StateKeyStore::StateKeyStore() : load_([] { return SystemLocalKeyStore{}.load_or_create_key(); }) {}

void record_analytics(AppStateInner& state, std::uint8_t kind, std::optional<std::string_view> code,
                      std::uint8_t detail) {
  AnalyticsContext context;
  context.app_version = std::string(kAppVersion);
  if (state.secure.beta_installed_model) context.beta_model_id = state.secure.beta_installed_model->id;
  if (auto profile = state.native.desktop.settings.language_profile()) context.language = profile->id;
  context.platform = std::string(kPlatform);
  if (code) context.code = std::string(*code);
  context.detail = detail;
  state.observability.record(kind, context);
}

}  // namespace zuv::app
