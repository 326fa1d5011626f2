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
#include "zuv/context/composition_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context/runtime_context.hpp"

namespace zuv::app {

inline constexpr std::string_view kPersonalizationStateFile = personalization::kPersonalizationFileName;
inline constexpr std::string_view kContextGraphStateFile = context_graph::kGraphFileName;
inline constexpr std::string_view kRecentContextStateFile = zuv::kRecentContextFileName;

using zuv::LiveRuntimeContext;
using zuv::RuntimeContextPaths;

// The text near the focus and the message being composed, read for a dictation into another
// application. This build reads no surrounding text. The composition is read when the user's
// nearby-text setting is on; `composition` is the part the assembler takes, `live_composition`
// what enriches the assembled snapshot with the bound recipients.
struct NearbyContext {
  std::optional<std::string> surrounding_text;
  std::optional<CompositionContext> composition;
  std::optional<LiveCompositionContext> live_composition;
};

// `provider` null: the system's. A composition that cannot be read is no composition: the
// dictation goes on without one.
NearbyContext read_nearby_context(bool use_nearby_text, const FocusedApplication& application,
                                  const LiveRuntimeContext& context, std::uint64_t now_ms,
                                  const CompositionContextProvider* provider = nullptr);

}  // namespace zuv::app
