// The core's view of the user's settings for one activation or dictation.
#pragma once

#include <string>

#include "zuv/base/error.hpp"
#include "zuv/speech/language.hpp"

namespace zuv {

struct ZuvSettings {
  std::string language_id;  // the selected language profile: "en", "hi" or "hi-en"
  bool wake_phrase_enabled = false;
  bool analytics_enabled = false;
  bool encrypted_sync_enabled = false;
  bool app_adaptation_enabled = false;  // per-application adaptation applies to this dictation

  // LanguageProfile::parse_supported of language_id: its profile, or its InvalidInput error
  // unchanged.
  Result<LanguageProfile> language_profile() const;
  // True exactly when language_profile() succeeds: the language can be dictated.
  bool is_mvp_supported() const;

  friend bool operator==(const ZuvSettings&, const ZuvSettings&) = default;
};

}  // namespace zuv
