#include "zuv/app/dictation/correction_watch.hpp"

namespace zuv::app {

bool arm_desktop_correction_watch(std::string, std::optional<SystemInsertionTarget>, std::optional<std::string>, bool,
                                  LearningTicket, std::function<void(const ClassifiedCorrection&)>) {
  return false;
}

}  // namespace zuv::app
