// Turns a dictation's loaded runtime context and what is known about the focused window into
// its ContextSnapshot: which recent dictations, vocabulary terms, people and terms of the graph
// and writing preferences the recogniser and the text stages are offered, and in which order.
// Every list is bounded: 6 recent dictations within 2000 characters, 32 vocabulary terms, 16
// entities, 16 writing preferences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zuv/context/application_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context/runtime_context.hpp"
#include "zuv/context_graph/context_graph.hpp"

namespace zuv {

inline constexpr std::size_t kMaxRecentHints = 6;
inline constexpr std::size_t kMaxRecentHintChars = 2000;
inline constexpr std::size_t kMaxSurroundingChars = 4000;
inline constexpr std::size_t kMaxVocabularyHints = 32;
inline constexpr std::size_t kMaxEntityHints = 16;
// Mentions within this age count for an entity (one hour).
inline constexpr std::uint64_t kMentionWindowMs = 3'600'000;

// Borrowed inputs of one assembly; lives only for the call.
struct RuntimeContextAssembler {
  const FocusedApplication& focused_application;
  const personalization::PersonalLexicon::Entries& lexicon;
  const std::vector<RecentContextRecord>& recent;  // oldest first
  const std::optional<std::string>& surrounding_text;
  const std::optional<std::string>& language;
  const context_graph::ContextGraph* graph;  // none: no entities, no writing preferences
  const std::optional<CompositionContext>& composition;
  std::uint64_t now_ms;

  // Never fails. Pronunciation hints stay empty (the worker adds them).
  ContextSnapshot assemble() const;
};

}  // namespace zuv
