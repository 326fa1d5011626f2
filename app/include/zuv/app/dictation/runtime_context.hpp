// The dictation's view of the account's personal context: the stores it would read (the
// personalisation state, the context graph and the recent dictations) and the snapshot that the
// recogniser and the text stages are given.
//
// This build keeps no personal context for a dictation yet: loading reads no store, so the
// learning memory, the legacy correction memory and the context graph start empty (the
// account's learning is still projected into the dictation's own copy of the graph, which is
// never saved), nothing near the focus is read and no message composition is recognised, so
// every snapshot holds only the application, the language and the writing preferences of the
// settings. The recent-context file is never written. The types and calls are the ones the
// worker uses, so a fuller context replaces this file without touching the worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zuv/base/error.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/personal_learning/personal_learning.hpp"
#include "zuv/personalization/personalization.hpp"
#include "zuv/speech/settings.hpp"

namespace zuv::app {

inline constexpr std::string_view kPersonalizationStateFile = "personalization.state";
inline constexpr std::string_view kContextGraphStateFile = "context-graph.state";
inline constexpr std::string_view kRecentContextStateFile = "recent-context.state";

// The three context files of one account.
struct RuntimeContextPaths {
  std::filesystem::path personalization;
  std::filesystem::path context_graph;
  std::filesystem::path recent_context;

  // runtime_dir joined with "personalization.state", "context-graph.state" and
  // "recent-context.state".
  static RuntimeContextPaths in(const std::filesystem::path& runtime_dir);
  friend bool operator==(const RuntimeContextPaths&, const RuntimeContextPaths&) = default;
};

class LiveRuntimeContext {
 public:
  // The account's context at `now_ms`: the active learning projected into the dictation's
  // copy of the graph. A failed projection fails the load, and callers treat that as the
  // dictation's error.
  static Result<LiveRuntimeContext> load(const RuntimeContextPaths& paths, std::uint64_t now_ms);
  // A context with nothing personal and recording of finals off; never fails.
  static LiveRuntimeContext without_personalization(const RuntimeContextPaths& paths);

  // The dictation's snapshot: the application's identity and window title, the surrounding
  // text, the language and the settings' writing preferences.
  ContextSnapshot assemble_with_settings(const FocusedApplication& application,
                                         const std::optional<std::string>& surrounding_text,
                                         const ZuvSettings& settings, const std::string& language,
                                         const std::optional<CompositionContext>& composition,
                                         std::uint64_t now_ms) const;

  // Records a delivered dictation among the recent ones; nothing while recording is off.
  void record_final(std::string_view text, const FocusedApplication& application, std::string_view language,
                    const std::optional<std::string>& domain, std::uint64_t now_ms);
  // Saves the recent list; nothing to save while recording is off.
  Result<void> persist_recent_context() const;

  const CorrectionMemoryView& correction_memory() const { return corrections_; }
  const PersonalLearningMemoryView& learning_memory() const { return learning_; }
  // The dictation's own copy of the account's graph, with the active learning projected in.
  const context_graph::ContextGraph& projected_graph() const { return graph_; }
  const RuntimeContextPaths& paths() const { return paths_; }
  bool personalized() const { return personalized_; }
  // The finals recorded by record_final and not yet saved.
  const std::vector<RecentContextHint>& pending_recent() const { return recent_; }

 private:
  RuntimeContextPaths paths_;
  bool personalized_ = false;
  // The account's legacy correction and learning memories; empty until the personalisation
  // store is loaded here.
  personalization::CorrectionMemory corrections_;
  personal_learning::PersonalLearningMemory learning_;
  context_graph::ContextGraph graph_;
  std::vector<RecentContextHint> recent_;
};

// The text near the focus and the message being composed, read for a dictation into another
// application. This build reads neither: both are absent.
struct NearbyContext {
  std::optional<std::string> surrounding_text;
  std::optional<CompositionContext> composition;
};

NearbyContext read_nearby_context(bool use_nearby_text, const FocusedApplication& application,
                                  const LiveRuntimeContext& context, std::uint64_t now_ms);

}  // namespace zuv::app
