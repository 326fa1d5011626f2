#include "zuv/app/dictation/runtime_context.hpp"

namespace zuv::app {

ContextSnapshot observation_context(const ContextSnapshot& snapshot) {
  ContextSnapshot reduced;
  reduced.application_id = snapshot.application_id;
  reduced.composition = snapshot.composition;
  return reduced;
}

NearbyContext read_nearby_context(bool, const FocusedApplication&, const LiveRuntimeContext&, std::uint64_t) {
  return {};
}

}  // namespace zuv::app
