// The dictation's view of the account's personal context. The context itself (the stores it
// reads, the recent dictations it remembers and the snapshot it assembles) lives in the core
// library; this header names it for the application and keeps what only the application reads
// near the focus.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zuv/base/error.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context/runtime_context.hpp"

namespace zuv::app {

inline constexpr std::string_view kPersonalizationStateFile = personalization::kPersonalizationFileName;
inline constexpr std::string_view kContextGraphStateFile = context_graph::kGraphFileName;
inline constexpr std::string_view kRecentContextStateFile = zuv::kRecentContextFileName;

using zuv::LiveRuntimeContext;
using zuv::RuntimeContextPaths;

// The text near the focus and the message being composed, read for a dictation into another
// application. This build reads neither: both are absent.
struct NearbyContext {
  std::optional<std::string> surrounding_text;
  std::optional<CompositionContext> composition;
};

NearbyContext read_nearby_context(bool use_nearby_text, const FocusedApplication& application,
                                  const LiveRuntimeContext& context, std::uint64_t now_ms);

}  // namespace zuv::app
