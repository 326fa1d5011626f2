// The local text pipeline of one dictation, from the recognised transcript to the text the
// focused application receives:
//   1. spoken quantity self-repair (English, non-literal, non-developer surfaces);
//   2. learned replacements, skipped on developer and terminal surfaces;
//   3. the behaviour transform for the surface, with optional safe formatting;
//   4. the safety net: a quantity-repaired transcript is delivered exactly as repaired;
//      otherwise every literal of the input must survive in order, else the (repaired) input
//      is delivered unchanged.
// Built for one dictation from borrowed memories and plain flags, called, dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zuv/text/application_behavior.hpp"
#include "zuv/context/context.hpp"
#include "zuv/base/error.hpp"
#include "zuv/text/learning_memory.hpp"
#include "zuv/text/spoken_repair.hpp"
#include "zuv/text/text.hpp"

namespace zuv {

struct LocalTransformReport {
  std::string text;  // the text to deliver
  // The quantity self-repair's outcome. It borrows the text passed to the transform: keep
  // that alive while reading `quantity.source` or `quantity.text()`.
  spoken_repair::QuantityRepairOutcome quantity;
};

class LiveRuntimeApplicationTransformer {
 public:
  // `format_for_application` switches the safe per-application formatting on; without
  // `application_scoped_learning` the learned-replacement stage does not see the focused
  // application, so only global learned items apply. The memories are borrowed and must
  // outlive the transformer; `now_ms` is used by every lookup of learned items.
  LiveRuntimeApplicationTransformer(const CorrectionMemoryView& corrections, const PersonalLearningMemoryView& learning,
                                    std::uint64_t now_ms, bool format_for_application,
                                    bool application_scoped_learning);

  // The pipeline without personal learning: empty memories, both flags false.
  static LiveRuntimeApplicationTransformer plain(std::uint64_t now_ms);

  // The text to deliver and the quantity repair's outcome; the first error of a stage,
  // unchanged (always InvalidInput).
  Result<LocalTransformReport> transform_with_report(std::string_view text, const ContextSnapshot& snapshot) const;

  // The `text` of transform_with_report, or its error.
  Result<std::string> transform(std::string_view text, const ContextSnapshot& snapshot) const;

 private:
  PersonalLearningNormalizer normalizer_;
  RuntimeApplicationBehaviorTransformer behavior_;
  bool application_scoped_learning_;
};

// The spoken quantity self-repair as the pipeline runs it: only for an English snapshot
// language ("en" or "en-…", ASCII case ignored) on a surface that is neither literal nor
// Developer, protecting the vocabulary hints and entity names, and adding a polite request's
// "?" unless the "punctuation" preference asks for raw, off, preserve, minimal or literal
// punctuation. Fails only when a repaired text is not a safe baseline (InvalidInput).
Result<spoken_repair::QuantityRepairOutcome> local_quantity_repair(std::string_view text,
                                                                   const ContextSnapshot& snapshot);

}  // namespace zuv
