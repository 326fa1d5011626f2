#include "zuv/text/application_behavior_policy.hpp"

#include <vector>

#include "text_scan.hpp"
#include "zuv/text/application_formatting.hpp"
#include "zuv/text/literal_safety.hpp"
#include "zuv/text/rewrite.hpp"

namespace zuv {
namespace {

bool is_english(const std::optional<std::string>& language) {
  return language &&
         (text_scan::equals_ignore_ascii_case(*language, "en") || to_lower_ascii(*language).starts_with("en-"));
}

bool punctuation_preference_allows_question_mark(const ContextSnapshot& snapshot) {
  const auto value = application_formatting::writing_preference(snapshot, "punctuation");
  return !value || !(*value == "raw" || *value == "off" || *value == "preserve" || *value == "minimal" ||
                     *value == "literal");
}

// Every literal of the input, in order and byte for byte, somewhere in the output's literals.
bool literals_survive(std::string_view input, std::string_view output) {
  const auto expected = literal_safety::literals(input);
  const auto found = literal_safety::literals(output);
  std::size_t from = 0;
  for (std::string_view literal : expected) {
    while (from < found.size() && found[from] != literal) ++from;
    if (from == found.size()) return false;
    ++from;
  }
  return true;
}

}  // namespace

LiveRuntimeApplicationTransformer::LiveRuntimeApplicationTransformer(const CorrectionMemoryView& corrections,
                                                                     const PersonalLearningMemoryView& learning,
                                                                     std::uint64_t now_ms, bool format_for_application,
                                                                     bool application_scoped_learning)
    : normalizer_(corrections, learning, now_ms),
      behavior_{format_for_application, {}},
      application_scoped_learning_(application_scoped_learning) {}

LiveRuntimeApplicationTransformer LiveRuntimeApplicationTransformer::plain(std::uint64_t now_ms) {
  static const EmptyCorrectionMemory corrections;
  static const EmptyLearningMemory learning;
  return {corrections, learning, now_ms, false, false};
}

Result<LocalTransformReport> LiveRuntimeApplicationTransformer::transform_with_report(
    std::string_view text, const ContextSnapshot& snapshot) const {
  auto quantity = local_quantity_repair(text, snapshot);
  if (!quantity) return fail(std::move(quantity.error()));
  const std::string_view repaired = quantity->text();

  Result<std::string> output;
  if (ApplicationBehaviorEngine::resolve(snapshot).surface == SurfaceKind::Developer) {
    output = behavior_.transform(repaired, snapshot);
  } else {
    ContextSnapshot learning_view = snapshot;
    if (!application_scoped_learning_) learning_view.application_id.reset();
    const auto learned = normalizer_.transform(repaired, learning_view);
    if (!learned) return fail(learned.error());
    output = behavior_.transform(*learned, snapshot);
  }
  if (!output) return fail(std::move(output.error()));

  // A repaired transcript already passed the safe-baseline check in local_quantity_repair and
  // is delivered exactly as repaired; otherwise the output must keep every input literal.
  std::string result;
  if (!quantity->repairs.empty() || !literals_survive(repaired, *output)) {
    result = std::string(repaired);
  } else {
    result = std::move(*output);
  }
  return LocalTransformReport{std::move(result), std::move(*quantity)};
}

Result<std::string> LiveRuntimeApplicationTransformer::transform(std::string_view text,
                                                                 const ContextSnapshot& snapshot) const {
  auto report = transform_with_report(text, snapshot);
  if (!report) return fail(std::move(report.error()));
  return std::move(report->text);
}

Result<spoken_repair::QuantityRepairOutcome> local_quantity_repair(std::string_view text,
                                                                   const ContextSnapshot& snapshot) {
  const ApplicationBehavior behavior = ApplicationBehaviorEngine::resolve(snapshot);
  if (!is_english(snapshot.language) || behavior.literal || behavior.surface == SurfaceKind::Developer) {
    return spoken_repair::QuantityRepairOutcome{{}, text, std::nullopt};
  }
  std::vector<std::string_view> protected_terms;
  protected_terms.reserve(snapshot.vocabulary_hints.size() + snapshot.entity_hints.size());
  for (const auto& term : snapshot.vocabulary_hints) protected_terms.emplace_back(term);
  for (const auto& entity : snapshot.entity_hints) protected_terms.emplace_back(entity.canonical_name);

  auto outcome = spoken_repair::resolve_quantity_repairs_with_punctuation(
      text, protected_terms, punctuation_preference_allows_question_mark(snapshot));
  if (!outcome.repairs.empty()) {
    if (auto safe = rewrite::ensure_safe_baseline(outcome.text()); !safe) return fail(std::move(safe.error()));
  }
  return outcome;
}

}  // namespace zuv
