// The watch that follows a confirmed insertion into another application to notice the user's
// corrections. This build observes no corrections: the watch is never armed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "zuv/app/learning/correction_learning.hpp"
#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/insertion/insertion_target.hpp"

namespace zuv::app {


// Arms the watch for the delivered text; answers whether a watch now runs (never in this build).
bool arm_desktop_correction_watch(std::string text, std::optional<SystemInsertionTarget> target,
                                  std::optional<std::string> bundle_id, bool adaptation_enabled,
                                  LearningTicket correction_ticket,
                                  std::function<void(const ClassifiedCorrection&)> on_correction);

}  // namespace zuv::app
