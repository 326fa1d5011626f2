#include "zuv/app/dictation/delivery.hpp"

#include "zuv/base/unicode.hpp"
#include "zuv/insertion/observed_insertion.hpp"

namespace zuv::app {
namespace {

std::unexpected<ZuvError> platform_failure(std::string_view message) {
  return fail(ZuvError::platform(std::string(message)));
}

// The commit action: the insertion by the target captured at the start, as one analytics stage.
Result<void> commit_insertion(const std::string& text, CommitContext& commit) {
  const Result<std::optional<SystemInsertionTarget>>& captured = *commit.target;
  if (!captured) {
    // Only a Platform failure of the capture speaks to the user; anything else is internal.
    return platform_failure(captured.error().kind == ZuvError::Kind::Platform ? std::string_view(captured.error().message)
                                                                             : kInsertionUnconfirmedMessage);
  }
  if (!captured->has_value()) return platform_failure(kNoTargetCapturedMessage);
  const SystemInsertionTarget& target = **captured;
  if (commit.target_changed) return platform_failure(kTargetChangedWhileCleaningMessage);

  const CleanupSelection* selection =
      commit.selection != nullptr && commit.selection->has_value() ? &**commit.selection : nullptr;
  if (selection == nullptr) return insert_final_text(target, text, commit.attempted);

  if (!target.validate_unchanged()) return platform_failure(kTargetChangedWhileCleaningMessage);
  if (selection->applied) {
    const cloud_cleanup_flow::Lease* lease =
        commit.cleanup != nullptr && commit.cleanup->has_value() ? &(*commit.cleanup)->cleanup_lease : nullptr;
    Result<void> inserted;
    // The lease's own lock keeps a revocation from landing between its check and the insertion.
    const bool ran = lease != nullptr && lease->commit([&] {
      inserted = insert_observed(target, text, /*cleanup_delivery=*/true, commit.attempted);
    });
    if (!ran) {
      commit.cleanup_turned_off = true;
      return platform_failure(kCleanupTurnedOffMessage);
    }
    return inserted;
  }
  return insert_observed(target, text, /*cleanup_delivery=*/true, commit.attempted);
}

}  // namespace

Result<void> insert_final_text(const SystemInsertionTarget& target, std::string_view text, bool& attempted) {
  return insert_observed(target, text, /*cleanup_delivery=*/false, attempted);
}

DictationResult deliver_final_text(DictationControl& control, DictationDestination destination,
                                   const std::string& text, const std::string& application_label,
                                   std::uint64_t duration_seconds, CommitContext& commit) {
  if (control.cancelled.load()) return DictationOutcome{DictationOutcome::Cancelled{}};
  if (trim_white_space(text).empty()) return fail(ZuvError::state(std::string(kDeliveryNoSpeechMessage)));
  switch (destination.kind) {
    case DictationDestination::Kind::InApp:
      return DictationOutcome{DictationOutcome::InAppResult{text, duration_seconds}};
    case DictationDestination::Kind::Test: return DictationOutcome{DictationOutcome::TestResult{text}};
    case DictationDestination::Kind::Normal: break;
  }

  // Runs under the control's state mutex: a stop or cancel arriving now waits for the insertion.
  auto committed = control.commit([&]() -> Result<void> {
    Result<void> inserted = commit_insertion(text, commit);
    if (commit.stage_finished) {
      commit.stage_finished(
          inserted ? StageReport{DictationStage::Insertion, StageOutcome::Completed, std::nullopt, std::nullopt}
                   : StageReport{DictationStage::Insertion, StageOutcome::Failed,
                                 std::string(kTextInsertionFailedCode), std::nullopt});
    }
    return inserted;
  });
  if (!committed) return DictationOutcome{DictationOutcome::Cancelled{}};
  if (*committed) return DictationOutcome{DictationOutcome::Delivered{text, application_label, duration_seconds}};
  const ZuvError& error = committed->error();
  DictationOutcome::Recovery recovery;
  recovery.text = text;
  recovery.application = application_label;
  recovery.message =
      error.kind == ZuvError::Kind::Platform ? error.message : std::string(kInsertionUnconfirmedMessage);
  recovery.duration_seconds = duration_seconds;
  return DictationOutcome{std::move(recovery)};
}

DictationOutcome rendering_recovery(std::string transcript, std::string application_label) {
  DictationOutcome::Recovery recovery;
  recovery.text = std::move(transcript);
  recovery.application = std::move(application_label);
  recovery.message = std::string(kRenderingRecoveryMessage);
  recovery.duration_seconds = 0;
  recovery.rendering = true;
  recovery.history_eligible = false;
  recovery.not_attempted = true;
  return DictationOutcome{std::move(recovery)};
}

void complete_recovery(DictationOutcome::Recovery& recovery, DictationDestination destination,
                       const Result<std::optional<SystemInsertionTarget>>& target, bool attempted) {
  const SystemInsertionTarget* captured = target && target->has_value() ? &**target : nullptr;
  recovery.route_diagnostic = captured != nullptr ? captured->insertion_route_diagnostic() : std::nullopt;
  recovery.not_attempted = !attempted;
  recovery.history_eligible = destination.kind == DictationDestination::Kind::Normal && captured != nullptr &&
                              captured->permits_failed_dictation_history();
}

}  // namespace zuv::app
