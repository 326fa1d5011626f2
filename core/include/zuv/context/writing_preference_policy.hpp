// Which writing preferences of the personal context graph a dictation sees when per-application
// adaptation is off: only the user's global ones, so nothing learned for one application leaks
// into the text of another.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "zuv/context/context.hpp"
#include "zuv/context_graph/context_graph.hpp"

namespace zuv {

// The most writing preferences a snapshot carries.
inline constexpr std::size_t kMaxWritingPreferences = 16;

// A preference value as the text stages read it: a JSON string's own text, anything else as its
// compact JSON text (ill-formed UTF-8 inside is replaced, never thrown on).
std::string preference_value_text(const nlohmann::json& value);

// The global writing preferences at `now_ms`: unexpired, kind writing, scope global, visited in
// the graph's key order, one per trimmed and lower-cased key (a later one wins with a later
// last-seen time, or an equal one and at least the same current confidence), sorted by last-seen
// time (latest first), current confidence (highest first) and key (bytes); the first 16, keyed by
// the key as stored.
std::map<std::string, std::string> global_writing_preferences(const context_graph::ContextGraph& graph,
                                                              std::uint64_t now_ms);

// With adaptation on the snapshot keeps what assembly chose; otherwise its writing preferences
// are replaced whole by global_writing_preferences (an empty map included). Never fails.
void apply_writing_preference_policy(ContextSnapshot& snapshot, const context_graph::ContextGraph& graph,
                                     bool app_adaptation_enabled, std::uint64_t now_ms);

}  // namespace zuv
