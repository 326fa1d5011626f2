#include "zuv/speech/settings.hpp"

namespace zuv {

Result<LanguageProfile> ZuvSettings::language_profile() const {
  return LanguageProfile::parse_supported(language_id);
}

bool ZuvSettings::is_mvp_supported() const { return language_profile().has_value(); }

}  // namespace zuv
