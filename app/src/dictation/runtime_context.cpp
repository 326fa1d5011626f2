#include "zuv/app/dictation/runtime_context.hpp"

namespace zuv::app {

NearbyContext read_nearby_context(bool use_nearby_text, const FocusedApplication& application,
                                  const LiveRuntimeContext& context, std::uint64_t now_ms,
                                  const CompositionContextProvider* provider) {
  NearbyContext out;
  if (!use_nearby_text) return out;
  static const SystemCompositionContextProvider system_provider;
  const CompositionContextProvider& composition = provider ? *provider : system_provider;
  auto read = composition.composition_context(use_nearby_text, application, context, now_ms);
  if (read && *read) {
    out.composition = (*read)->composition;
    out.live_composition = std::move(**read);
  }
  return out;
}

}  // namespace zuv::app
