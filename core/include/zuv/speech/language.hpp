// The language a dictation is spoken in and how whisper.cpp decodes it. Exactly three
// profiles exist: English ("en"), Hindi ("hi") and Hinglish ("hi-en", Hindi and English mixed
// in one utterance, decoded as Hindi). The rest of the system stores and compares a profile by
// its `id`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"

namespace zuv {

inline constexpr std::string_view kUnsupportedLanguageProfileMessage =
    "unsupported language profile `{}`; supported profiles are en, hi, and hi-en";

struct LanguageProfile {
  std::string id = "en";               // "en", "hi" or "hi-en"
  std::string decode_language = "en";  // the two-letter code whisper.cpp decodes with
  std::vector<std::string> additional_languages;  // further languages in the speech ("en" for Hinglish)
  bool code_mixed = false;  // Hinglish only: needs a multilingual model although it holds English

  // The profile of one language: id and decoding language both `code`. Used for "en" and "hi".
  static LanguageProfile monolingual(std::string_view code);
  // Equal to a default-constructed profile.
  static LanguageProfile english();
  static LanguageProfile hinglish();

  // Trims Unicode white space, lower-cases ASCII letters and accepts "en", "en-in", "english",
  // "hi", "hi-in", "hindi", "hi-en", "en-hi" and "hinglish". Anything else fails with
  // InvalidInput "unsupported language profile `{}`; supported profiles are en, hi, and hi-en",
  // quoting the text exactly as given.
  static Result<LanguageProfile> parse_supported(std::string_view text);

  friend bool operator==(const LanguageProfile&, const LanguageProfile&) = default;
};

}  // namespace zuv
