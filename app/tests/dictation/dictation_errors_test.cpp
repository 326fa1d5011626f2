#include "zuv/app/dictation/dictation_errors.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zuv::app {
namespace {

TEST(DictationErrorsTest, ClassifiesInternalMessagesIntoCodesAndSentences) {
  struct Case {
    ZuvError error;
    std::string_view code;
    std::string_view sentence;
  };
  const std::vector<Case> cases = {
      {ZuvError::asr("whisper decode failed"), "speech_recognition_failed",
       "Zuv could not recognise that speech. Try again."},
      {ZuvError::asr("no speech detected"), "speech_recognition_failed",
       "Zuv could not recognise that speech. Try again."},
      {ZuvError::asr(""), "speech_recognition_failed",
       "Zuv could not recognise that speech. Try again."},
      {ZuvError::invalid_input("speech model file is missing"), "model_unavailable",
       "The selected speech model is unavailable."},
      {ZuvError::invalid_input(
           "speech-capture timing and VAD thresholds must be positive and valid"),
       "dictation_failed", "Zuv could not complete this dictation."},
      {ZuvError::invalid_input("Model path is empty"), "dictation_failed",
       "Zuv could not complete this dictation."},
      {ZuvError::io("microphone model disk full"), "dictation_failed",
       "Zuv could not complete this dictation."},
      {ZuvError::platform("microphone stream failed"), "microphone_unavailable",
       "Zuv cannot access the selected microphone."},
      {ZuvError::platform("Microphone stream failed"), "dictation_failed",
       "Zuv could not complete this dictation."},
      {ZuvError::platform("clipboard unavailable"), "dictation_failed",
       "Zuv could not complete this dictation."},
      {ZuvError::state("no speech detected in the onboarding test"), "no_speech_detected",
       "Zuv did not hear any speech."},
      {ZuvError::state("no sustained speech before the start timeout"), "no_speech_detected",
       "Zuv did not hear any speech."},
      {ZuvError::state("No speech detected"), "dictation_failed",
       "Zuv could not complete this dictation."},
      {ZuvError::state("dictation was cancelled before microphone capture"), "dictation_failed",
       "Zuv could not complete this dictation."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_code(c.error), c.code) << c.error.debug();
    EXPECT_EQ(error_message(c.error), c.sentence) << c.error.debug();
  }
}

}  // namespace
}  // namespace zuv::app
