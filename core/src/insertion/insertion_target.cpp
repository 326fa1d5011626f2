#include "zuv/insertion/insertion_target.hpp"

namespace zuv {

SystemInsertionTarget SystemInsertionTarget::make(AXUIElement element, std::int32_t pid,
                                                  std::optional<SelectionRange> selection,
                                                  std::optional<WindowFrame> window_frame,
                                                  std::optional<Snapshot> snapshot,
                                                  RouteCheck<void> capture_safety,
                                                  EditorRoute route, RouteDiagnostic diagnostic) {
  const bool verified = capture_safety.has_value();
  return SystemInsertionTarget{
      std::move(element),
      pid,
      selection,
      window_frame,
      std::move(snapshot),
      std::make_shared<Poisonable<RouteDiagnostic>>(std::move(diagnostic)),
      std::move(capture_safety),
      verified,
      route,
  };
}

std::optional<RouteDiagnostic> SystemInsertionTarget::insertion_route_diagnostic() const {
  if (!route_diagnostic) return std::nullopt;
  auto guard = route_diagnostic->lock();
  if (guard.poisoned()) return std::nullopt;
  const bool capture_passed = !guard->capture.failure.has_value();
  const bool current_passed = !guard->current || !guard->current->failure.has_value();
  if (capture_passed && current_passed) return std::nullopt;
  return *guard;
}

}  // namespace zuv
