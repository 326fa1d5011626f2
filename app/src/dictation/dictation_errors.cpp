#include "zuv/app/dictation/dictation_errors.hpp"

namespace zuv::app {
namespace {

bool names(const ZuvError& error, std::string_view part) {
  return error.message.find(part) != std::string::npos;
}

}  // namespace

std::string_view error_code(const ZuvError& error) {
  switch (error.kind) {
    case ZuvError::Kind::Asr: return kSpeechRecognitionFailedCode;
    case ZuvError::Kind::InvalidInput:
      return names(error, "model") ? kModelUnavailableCode : kDictationFailedCode;
    case ZuvError::Kind::Io: return kDictationFailedCode;
    case ZuvError::Kind::Platform:
      return names(error, "microphone") ? kMicrophoneUnavailableCode : kDictationFailedCode;
    case ZuvError::Kind::State:
      return names(error, "no speech") || names(error, "sustained speech") ? kNoSpeechDetectedCode
                                                                           : kDictationFailedCode;
  }
  return kDictationFailedCode;
}

std::string_view error_message(const ZuvError& error) {
  const std::string_view code = error_code(error);
  if (code == kModelUnavailableCode) return kModelUnavailableMessage;
  if (code == kNoSpeechDetectedCode) return kNoSpeechDetectedMessage;
  if (code == kMicrophoneUnavailableCode) return kMicrophoneUnavailableMessage;
  if (code == kSpeechRecognitionFailedCode) return kSpeechRecognitionFailedMessage;
  return kDictationFailedMessage;
}

}  // namespace zuv::app
