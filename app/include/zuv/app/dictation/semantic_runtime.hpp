// The local semantic repair of a dictation's words (a planner that may rewrite a transcript the
// user corrected while speaking). This build ships no planner: the capability is off and no
// repair is ever decided, so the text stages always fall through to the text transformer.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/text/semantic_repair.hpp"

namespace zuv::app {

class DictationControl;
class DictationHost;

class SemanticRuntime {
 public:
  virtual ~SemanticRuntime() = default;
  // Whether a planner is ready to be asked.
  virtual bool capability() const { return false; }
  // The planner's decision for the transcript, or none (no planner, busy, cancelled, failed).
  virtual std::optional<semantic_repair::RepairDecision> repair(std::string_view transcript, std::string_view language,
                                       const DictationControl& control, DictationHost& host,
                                       const LearningTicket& scope_ticket) const;
};

}  // namespace zuv::app
