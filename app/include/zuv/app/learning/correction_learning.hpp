// What a correction that the user made after an insertion teaches personal learning.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace zuv::app {

// What a classified post-insertion correction teaches.
struct CorrectionLearning {
  // A word or phrase was corrected: `inserted` -> `corrected`.
  struct Spelling {
    std::string inserted, corrected;
  };
  // A span was replaced by a term: heard `inserted`, meant `corrected`.
  struct Terminology {
    std::string inserted, corrected;
  };
  // Another wording is preferred, in one application when per-application adaptation is on.
  struct PhrasePreference {
    std::optional<std::string> application_id;
    std::string inserted, corrected;
  };
  // A formatting habit of one application ("punctuation" "complete", …).
  struct FormattingPreference {
    std::string key, value, application_id;
  };
  std::variant<Spelling, Terminology, PhrasePreference, FormattingPreference> value;
};

// What the correction watch hands to the dictation.
using ClassifiedCorrection = CorrectionLearning;

}  // namespace zuv::app
