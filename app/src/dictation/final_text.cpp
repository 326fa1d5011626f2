#include "zuv/app/dictation/final_text.hpp"

#include <chrono>

#include "zuv/base/unicode.hpp"
#include "zuv/text/application_behavior.hpp"
#include "zuv/text/application_behavior_policy.hpp"
#include "zuv/text/application_formatting.hpp"
#include "zuv/text/brand_context.hpp"

namespace zuv::app {
namespace {

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

constexpr std::string_view kSnippetsStateFile = "snippets.state";
constexpr std::string_view kTargetUnavailableReason = "target_unavailable";
constexpr auto kTargetRecheckSpacing = std::chrono::milliseconds(100);

// The cloud clean-up's answer for the local prose. This build sends no clean-up request, so a
// request context never reaches here with anything to answer; it gives no selection.
std::optional<CleanupSelection> request_cleanup(const cloud_cleanup_flow::RequestContext&, std::string_view,
                                                std::string_view, const std::function<bool()>&) {
  return std::nullopt;
}

}  // namespace

Result<StageResult> run_text_stages(const DictationRequest& request, std::string_view rendered_transcript,
                                    const ContextSnapshot& snapshot, const std::string& language,
                                    const LiveRuntimeContext& runtime, const ZuvSettings& final_settings,
                                    DictationHost& host, const DictationControl& control,
                                    const DictationWorkerServices& services) {
  if (request.personalization_ticket.is_active()) {
    auto snippets = services.load_snippets(request.runtime_dir / kSnippetsStateFile);
    if (!snippets) return fail(std::move(snippets.error()));
    if (const std::string* expansion = snippets->resolve(rendered_transcript)) return StageResult{*expansion, true};
  }

  const ApplicationBehavior behavior = ApplicationBehaviorEngine::resolve(snapshot);
  if (behavior.surface != SurfaceKind::Developer && !behavior.literal && host.semantic &&
      host.semantic->capability()) {
    if (auto decision = host.semantic->repair(rendered_transcript, language, control, host, request.scope_ticket);
        decision && decision->repaired) {
      return StageResult{std::move(decision->text), false};
    }
  }

  const std::uint64_t now_ms = unix_now_ms();
  // The ticket is read again here: personal data may have been turned off while recognising.
  Result<std::string> transformed =
      request.privacy_ready && request.personalization_ticket.is_active()
          ? LiveRuntimeApplicationTransformer(runtime.correction_memory(), runtime.learning_memory(), now_ms,
                                              final_settings.app_adaptation_enabled,
                                              final_settings.app_adaptation_enabled)
                .transform(rendered_transcript, snapshot)
          : LiveRuntimeApplicationTransformer::plain(now_ms).transform(rendered_transcript, snapshot);
  if (!transformed) return fail(std::move(transformed.error()));
  return StageResult{std::move(*transformed), false};
}

std::string finalize_local_in_app_prose(std::string_view text, DictationDestination destination,
                                        bool snippet_applied, const ContextSnapshot& snapshot) {
  if (destination.kind == DictationDestination::Kind::InApp && !snippet_applied) {
    return SafeApplicationFormatter::complete_in_app_prose(text, snapshot);
  }
  return std::string(text);
}

std::optional<std::string> quantity_repair_fallback(std::string_view rendered_transcript,
                                                    DictationDestination destination, bool snippet_applied,
                                                    const ContextSnapshot& snapshot, bool personalization_active) {
  if (snippet_applied || !personalization_active) return std::nullopt;
  auto repaired = local_quantity_repair(rendered_transcript, snapshot);
  // The repair never blocks a dictation: a text it cannot vouch for simply gives no fallback.
  if (!repaired || repaired->repairs.empty()) return std::nullopt;
  return finalize_local_in_app_prose(repaired->text(), destination, false, snapshot);
}

std::string select_final_dictation_text(std::string a, const std::optional<std::string>& cleaned, bool use_it) {
  if (cleaned && use_it) return *cleaned;
  return a;
}

std::string normalize_product_name(std::string_view text, std::string_view language, bool in_own_window,
                                   const std::vector<std::string>& vocabulary, bool personal_vocabulary_allowed) {
  const auto normalized = brand_context::normalize_product_reference_with_privacy(text, language, in_own_window,
                                                                                  vocabulary, personal_vocabulary_allowed);
  return std::string(normalized.text());
}

std::string final_normalization(std::string_view text, const FinalTexts& texts, const LearningTicket& ticket) {
  const bool active = ticket.is_active();
  if (active && text == texts.b && texts.q) return *texts.q;
  if (texts.snippet_applied) return std::string(text);
  return normalize_product_name(text, texts.language, texts.in_own_window, texts.vocabulary, active);
}

CleanupChoice choose_cleanup(const DictationRequest& request, std::string_view b, std::string_view language,
                             bool snippet_applied, DictationHost& host,
                             const std::shared_ptr<DictationControl>& control,
                             const DictationWorkerServices& services) {
  CleanupChoice choice;
  if (!request.cleanup) return choice;
  const bool external = request.destination.kind == DictationDestination::Kind::Normal;
  const SystemInsertionTarget* target =
      request.target && request.target->has_value() ? &**request.target : nullptr;
  auto report = [&](StageOutcome outcome, std::optional<std::string> reason) {
    if (services.stage_finished) {
      services.stage_finished(StageReport{DictationStage::Cleanup, outcome, std::nullopt, std::move(reason)});
    }
  };

  if (external) {
    if (target == nullptr || !target->is_current_editor()) {
      choice.target_changed = true;
      return choice;
    }
    if (!target->snapshot) {
      report(StageOutcome::NotRun, std::string(kTargetUnavailableReason));
      return choice;
    }
    if (!target->validate_unchanged()) {
      choice.target_changed = true;
      return choice;
    }
  }

  // Starts one spacing in the past so that the first check re-validates at once.
  auto last_check = std::chrono::steady_clock::now() - kTargetRecheckSpacing;
  auto still_wanted = [&]() -> bool {
    if (control->cancelled.load() || !request.scope_ticket.is_active() || !host.is_current(control) ||
        choice.target_changed) {
      return false;
    }
    if (external) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_check >= kTargetRecheckSpacing) {
        last_check = now;
        if (target == nullptr || !target->validate_unchanged()) {
          choice.target_changed = true;
          return false;
        }
      }
    }
    return true;
  };

  if (!snippet_applied && still_wanted()) {
    choice.selection = request_cleanup(*request.cleanup, b, language, still_wanted);
    report(StageOutcome::Completed,
           choice.selection ? std::optional<std::string>(choice.selection->reason) : std::nullopt);
  }
  return choice;
}

}  // namespace zuv::app
