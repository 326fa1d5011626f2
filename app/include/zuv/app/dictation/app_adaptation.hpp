// Per-application adaptation: the global switch "/settings/appBehaviour", the catalog of
// well-known applications that the interface shows in "/applications" (one switch each), and
// the decision, for one dictation, whether its text may be shaped for the focused application.
// That decision becomes the dictation's ZuvSettings::app_adaptation_enabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/context/application_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/speech/settings.hpp"

namespace zuv::app {
struct AppState;
}

namespace zuv::app::app_adaptation {

// Makes "/applications" an array (a missing or non-array member becomes an empty one) and
// appends each built-in row ("slack", "mail", "terminal", "notion", in that order) that no
// element carries as its exact text "id". Existing elements are never changed, reordered or
// removed. Does nothing when the snapshot is not an object.
void ensure_catalog(nlohmann::json& snapshot);

// ensure_catalog, then sets "enabled" on the first element whose "id" is exactly `id`. False
// when there is none (the catalog repair has still happened).
bool set_enabled(nlohmann::json& snapshot, std::string_view id, bool enabled);

// Whether the rows with this "id" (ASCII case ignored) are switched on: true only when every
// such row with a boolean "enabled" is. No answer when "/applications" is not a non-empty
// array or no such row has a boolean "enabled".
std::optional<bool> row_enabled(const nlohmann::json& snapshot, std::string_view id);

// Whether the text of a dictation into `application` may be adapted to it. The global switch
// off (the boolean false) decides false. Otherwise a row whose "id" is the trimmed identifier
// decides; else a known alias of the identifier (or, without one, of the name) picks its
// catalog row, which decides when it answers; anything else is adapted.
bool enabled(const nlohmann::json& snapshot, const FocusedApplication& application);

// A check without arguments: true, false, or no answer.
using AdaptationCheck = std::function<std::optional<bool>()>;

// A copy of `settings` with app_adaptation_enabled set to the check's answer; nothing when the
// check gives no answer (the dictation is then cancelled).
std::optional<ZuvSettings> final_settings(const ZuvSettings& settings, const AdaptationCheck& check);

// The dictation worker's check: `enabled` for the state's snapshot and the dictation's focused
// application, under the state lock. No answer when the state is poisoned or the dictation's
// learning ticket is no longer current. Takes the state lock itself: never call it with the
// lock held.
AdaptationCheck dictation_adaptation_check(std::shared_ptr<AppState> state, FocusedApplication application,
                                           std::shared_ptr<std::atomic<bool>> learning_ticket);

// Context assembly with the writing-preference policy applied (the runtime context's
// `assemble_with_settings`): focused application, surrounding text, settings, language profile
// identifier, composition and the time in Unix milliseconds in, the dictation's snapshot out.
// The dictation worker binds it to the dictation's loaded runtime context.
using AssembleWithSettings = std::function<ContextSnapshot(
    const FocusedApplication& application, const std::optional<std::string>& surrounding_text,
    const ZuvSettings& settings, const std::string& language, const std::optional<CompositionContext>& composition,
    std::uint64_t now_ms)>;

// The writing preferences of the final transform: empty when `use` is false (nothing is
// assembled); otherwise those of the snapshot assembled now from the dictation's inputs.
std::map<std::string, std::string> final_writing_preferences(
    bool use, const AssembleWithSettings& assemble_with_settings, const FocusedApplication& application,
    const std::optional<std::string>& surrounding_text, const ZuvSettings& settings, const std::string& language,
    const std::optional<CompositionContext>& composition);

}  // namespace zuv::app::app_adaptation
