// The body of one dictation, run on the thread "zuv-dictation" that the start spawns: what the
// start hands over (DictationRequest) and the worker's entry point. The worker loads the context
// and the speech model, records and recognises, shapes the final text and delivers it; its
// result goes to the completion on the same thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/dictation/app_adaptation.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_control.hpp"
#include "zuv/app/dictation/dictation_outcome.hpp"
#include "zuv/app/dictation/recognition_progress.hpp"
#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/base/error.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/speech/capture.hpp"
#include "zuv/speech/settings.hpp"

namespace zuv::app {

// A correction the correction watch classified after a delivered dictation.
struct ClassifiedCorrection;

// Everything one dictation needs, built by the start and moved into the dictation thread.
struct DictationRequest {
  ProductionObservability observability;
  ZuvSettings settings;
  DictationDestination destination;
  FocusedApplication focused_application;
  std::filesystem::path runtime_dir;  // the account's runtime directory
  // Use of the account's personal stores for this dictation.
  LearningTicket personalization_ticket = LearningTicket::disabled();
  // Whether the dictation is still current; lapses when the application ends the generation.
  LearningTicket scope_ticket = LearningTicket::disabled();
  // The correction watch and the graph observation after delivery.
  LearningTicket correction_ticket = LearningTicket::disabled();
  bool privacy_ready = true;
  bool use_nearby_text = false;
  // The insertion target captured at the start: a failed capture, no target, or the target.
  Result<std::optional<SystemInsertionTarget>> target = std::optional<SystemInsertionTarget>();
  std::vector<std::string> vocabulary;               // every vocabulary word, in order
  std::vector<PronunciationHint> pronunciations;     // at most 32
  std::vector<std::string> recognition_vocabulary;   // manual words, at most 32
  std::filesystem::path model_path;
  std::optional<std::filesystem::path> roman_model_dir;
  std::optional<WakeCapture> wake_capture;
  std::optional<std::string> input_device_id;
  app_adaptation::AdaptationCheck app_adaptation;
  std::optional<cloud_cleanup_flow::RequestContext> cleanup;
  std::function<void(const ClassifiedCorrection&)> on_correction;
  std::function<void(const ContextSnapshot&)> on_graph_observation;
};

// Runs the whole dictation; blocks until it ends. A cancelled, superseded or no longer current
// dictation ends Cancelled, never with an error.
DictationResult run(DictationHost& host, const std::shared_ptr<DictationControl>& control, DictationRequest request,
                    DictationCallbacks& callbacks);

}  // namespace zuv::app
