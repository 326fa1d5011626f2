#include "zuv/app/dictation/runtime_context.hpp"

namespace zuv::app {

RuntimeContextPaths RuntimeContextPaths::in(const std::filesystem::path& runtime_dir) {
  return {runtime_dir / kPersonalizationStateFile, runtime_dir / kContextGraphStateFile,
          runtime_dir / kRecentContextStateFile};
}

Result<LiveRuntimeContext> LiveRuntimeContext::load(const RuntimeContextPaths& paths, std::uint64_t now_ms) {
  LiveRuntimeContext context;
  context.paths_ = paths;
  context.personalized_ = true;
  // The count of changes is of no use here, and the projected graph is never saved.
  auto projected = context.learning_.apply_to_context_graph(context.graph_, now_ms);
  if (!projected) return fail(std::move(projected.error()));
  return context;
}

LiveRuntimeContext LiveRuntimeContext::without_personalization(const RuntimeContextPaths& paths) {
  LiveRuntimeContext context;
  context.paths_ = paths;
  return context;
}

ContextSnapshot LiveRuntimeContext::assemble_with_settings(const FocusedApplication& application,
                                                           const std::optional<std::string>& surrounding_text,
                                                           const ZuvSettings&, const std::string& language,
                                                           const std::optional<CompositionContext>& composition,
                                                           std::uint64_t) const {
  ContextSnapshot snapshot;
  snapshot.application_id = application.bundle_id;
  snapshot.application_name = application.app_name;
  snapshot.window_title = application.window_title;
  snapshot.surrounding_text = surrounding_text;
  snapshot.language = language;
  snapshot.composition = composition;
  return snapshot;
}

void LiveRuntimeContext::record_final(std::string_view text, const FocusedApplication& application,
                                      std::string_view language, const std::optional<std::string>& domain,
                                      std::uint64_t now_ms) {
  // A context without personalisation never remembers what was said.
  if (!personalized_) return;
  recent_.push_back(RecentContextHint{std::string(text), application.bundle_id, std::string(language), domain, now_ms});
}

Result<void> LiveRuntimeContext::persist_recent_context() const { return {}; }

NearbyContext read_nearby_context(bool, const FocusedApplication&, const LiveRuntimeContext&, std::uint64_t) {
  return {};
}

}  // namespace zuv::app
