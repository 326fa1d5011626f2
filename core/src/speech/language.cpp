#include "zuv/speech/language.hpp"

#include <array>
#include <utility>

#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

enum class Profile { English, Hindi, Hinglish };

constexpr std::array<std::pair<std::string_view, Profile>, 9> kAcceptedIds{{
    {"en", Profile::English},
    {"en-in", Profile::English},
    {"english", Profile::English},
    {"hi", Profile::Hindi},
    {"hi-in", Profile::Hindi},
    {"hindi", Profile::Hindi},
    {"hi-en", Profile::Hinglish},
    {"en-hi", Profile::Hinglish},
    {"hinglish", Profile::Hinglish},
}};

}  // namespace

LanguageProfile LanguageProfile::monolingual(std::string_view code) {
  LanguageProfile profile;
  profile.id = std::string(code);
  profile.decode_language = std::string(code);
  return profile;
}

LanguageProfile LanguageProfile::english() { return monolingual("en"); }

LanguageProfile LanguageProfile::hinglish() {
  LanguageProfile profile;
  profile.id = "hi-en";
  profile.decode_language = "hi";
  profile.additional_languages = {"en"};
  profile.code_mixed = true;
  return profile;
}

Result<LanguageProfile> LanguageProfile::parse_supported(std::string_view text) {
  const std::string normalized = to_lower_ascii(trim_white_space(text));
  for (const auto& [accepted, profile] : kAcceptedIds) {
    if (normalized != accepted) continue;
    switch (profile) {
      case Profile::English: return english();
      case Profile::Hindi: return monolingual("hi");
      case Profile::Hinglish: return hinglish();
    }
  }
  return fail(ZuvError::invalid_input(fill_message(kUnsupportedLanguageProfileMessage, text)));
}

}  // namespace zuv
