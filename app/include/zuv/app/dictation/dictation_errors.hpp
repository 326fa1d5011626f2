// What a failed dictation shows and counts. The speech subsystems fail with ZuvError values whose
// lower-case messages are never shown as they are: error_code classifies them into five stable
// failure codes (for the completion and analytics) and error_message gives the one sentence the
// user sees. The classification reads case-sensitive substrings of those messages, so the
// messages of the capture and recognition code must not be reworded.
#pragma once

#include <string_view>

#include "zuv/base/error.hpp"

namespace zuv::app {

inline constexpr std::string_view kModelUnavailableCode = "model_unavailable";
inline constexpr std::string_view kNoSpeechDetectedCode = "no_speech_detected";
inline constexpr std::string_view kMicrophoneUnavailableCode = "microphone_unavailable";
inline constexpr std::string_view kSpeechRecognitionFailedCode = "speech_recognition_failed";
inline constexpr std::string_view kDictationFailedCode = "dictation_failed";

inline constexpr std::string_view kModelUnavailableMessage =
    "The selected speech model is unavailable.";
inline constexpr std::string_view kNoSpeechDetectedMessage = "Zuv did not hear any speech.";
inline constexpr std::string_view kMicrophoneUnavailableMessage =
    "Zuv cannot access the selected microphone.";
inline constexpr std::string_view kSpeechRecognitionFailedMessage =
    "Zuv could not recognise that speech. Try again.";
inline constexpr std::string_view kDictationFailedMessage =
    "Zuv could not complete this dictation.";

// Asr: speech_recognition_failed. InvalidInput naming "model": model_unavailable. Platform
// naming "microphone": microphone_unavailable. State naming "no speech" or "sustained speech":
// no_speech_detected. Everything else: dictation_failed.
std::string_view error_code(const ZuvError& error);
// The sentence of error_code(error).
std::string_view error_message(const ZuvError& error);

}  // namespace zuv::app
