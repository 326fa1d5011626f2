#include "zuv/app/dictation/runtime_context.hpp"

namespace zuv::app {

NearbyContext read_nearby_context(bool, const FocusedApplication&, const LiveRuntimeContext&, std::uint64_t) {
  return {};
}

}  // namespace zuv::app
