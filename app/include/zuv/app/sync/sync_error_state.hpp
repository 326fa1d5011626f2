// The sync error fields of the frontend snapshot: one slot per scope ("syncLocalError",
// "syncPrivacyError", "syncCloudError") and the one error the interface shows ("syncError" with
// "syncErrorScope"), the first slot, in that order, that holds a JSON string. The caller holds
// the state lock and emits the snapshot afterwards; nothing here emits or saves.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuv::app::sync_error_state {

// Shows the first slot that holds a text as "syncError" with its scope and "syncStatus"
// "needs_attention"; with no such slot both visible fields become null and "syncStatus" becomes
// `fallback` when one is given (otherwise it stays). A slot holding anything but a string counts
// as empty.
void project(nlohmann::json& snapshot, std::optional<std::string_view> fallback = std::nullopt);

// Keep `message` in the cloud or privacy slot, then project without a fallback: a slot of higher
// priority that is set keeps being the one shown.
void record_cloud(nlohmann::json& snapshot, std::string_view message);
void record_privacy(nlohmann::json& snapshot, std::string_view message);
void record_local(nlohmann::json& snapshot, std::string_view message);

// One scope was verified: its slot (`slot_key`, for instance "syncLocalError") becomes null.
// When that slot held a text, or the visible error came from `scope` ("local", "privacy" or
// "cloud"), the errors are projected again with the fallback "local_only"; otherwise nothing
// else changes.
void verified(nlohmann::json& snapshot, std::string_view scope, const char* slot_key);

// The account is gone: all five error fields null and "syncStatus" "local_only".
void clear_account(nlohmann::json& snapshot);

}  // namespace zuv::app::sync_error_state
