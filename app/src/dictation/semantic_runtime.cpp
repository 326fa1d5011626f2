#include "zuv/app/dictation/semantic_runtime.hpp"

#include <utility>

#include "zuv/app/dictation/dictation_control.hpp"

namespace zuv::app {

SemanticRuntime::SemanticRuntime() : SemanticRuntime(std::make_shared<PlannerSlot>()) {}

SemanticRuntime::SemanticRuntime(std::shared_ptr<PlannerSlot> slot, semantic_repair::MonotonicClock clock)
    : slot_(slot ? std::move(slot) : std::make_shared<PlannerSlot>()), clock_(std::move(clock)) {}

bool SemanticRuntime::capability() const {
  auto guard = slot_->try_lock();
  if (!guard || guard->poisoned()) return false;
  return **guard != nullptr;
}

std::optional<semantic_repair::RepairDecision> SemanticRuntime::repair(std::string_view transcript,
                                                                       std::string_view language,
                                                                       const DictationControl& control,
                                                                       DictationHost& host,
                                                                       const LearningTicket& scope_ticket) const {
  // Stop once the dictation is cancelled or superseded, or may no longer be learned from.
  const semantic_repair::CancelCheck cancelled = [&control, &host, &scope_ticket] {
    return control.cancelled.load() || !host.is_current_control(control) || !scope_ticket.is_active();
  };
  if (cancelled()) return std::nullopt;

  auto guard = slot_->try_lock();
  if (!guard || guard->poisoned()) return std::nullopt;
  std::unique_ptr<semantic_repair::LocalRepairPlanner>& planner = **guard;
  if (!planner) return std::nullopt;

  try {
    return semantic_repair::plan_local_repair(transcript, language, planner.get(), cancelled,
                                              semantic_repair::kRepairBudget, clock_);
  } catch (...) {
    // A planner that faulted once is not trusted again in this process. Caught here, inside the
    // guard, so the slot is emptied rather than poisoned.
    planner.reset();
    return std::nullopt;
  }
}

}  // namespace zuv::app
