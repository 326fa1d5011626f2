#include "zuv/app/dictation/semantic_runtime.hpp"

namespace zuv::app {

std::optional<semantic_repair::RepairDecision> SemanticRuntime::repair(std::string_view, std::string_view, const DictationControl&,
                                                      DictationHost&, const LearningTicket&) const {
  return std::nullopt;
}

}  // namespace zuv::app
