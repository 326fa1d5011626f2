// The frontend snapshot: its default document, the copy that leaves the core for the interface,
// and the persistence of its lasting parts into the protected state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/app/core/app_state.hpp"
#include "zuv/base/command.hpp"

namespace zuv::app {

inline constexpr std::string_view kBuildNotice =
    "Unaccepted beta · Hindi/Hinglish functional and latency testing only. Speech accuracy has not passed "
    "acceptance.";
inline constexpr std::string_view kSnapshotSequenceExhausted = "frontend snapshot sequence exhausted";

// The default document of a fresh installation. `cloud_configured` turns on the cloud-dependent
// capabilities; `permission_adapter_available` is "/capabilities/permissionAdapterAvailable";
// `platform` is "/onboarding/platform". Reads ZUV_NEARBY_TEXT_AVAILABLE (the nearby-text switch)
// each time. Ends the process only when the compiled build provenance does not parse.
nlohmann::json initial_snapshot(bool cloud_configured, bool permission_adapter_available,
                                std::string_view platform = kPlatform);

// The build provenance record compiled into the program, as a JSON object.
nlohmann::json build_provenance();

// The process-wide counter of frontend copies; 0 at start.
extern std::atomic<std::uint64_t> FRONTEND_SNAPSHOT_CLOCK;

// Advances the clock by compare-and-swap and returns the new value; the first is 1. Reaching the
// largest 64-bit value ends the process with kSnapshotSequenceExhausted.
std::uint64_t next_snapshot_sequence();

// The copy of the snapshot sent to the interface: the stored document with the values computed
// now from the rest of the state, stamped with the next "snapshotSequence". The caller holds the
// state lock; the stored document is not changed.
nlohmann::json frontend_snapshot(const AppStateInner& state);

// Copies the lasting parts of the snapshot into the protected state ("/settings",
// "/transcripts", "/vocabulary", "/applications" whole; the first 500 entries of "/corrections"
// and "/learned"; the onboarding e-mail when it is at most kMaxEmailBytes long, and the setup
// step; with `include_onboarding_flags` also the completion and Recovery Kit deferral flags) and
// saves it through apply_secure_change. Fails as save_secure does (protected_state_unavailable,
// protected_state_save_failed). Copies that the state cannot save (a rule broken, the file
// over its size limit) are refused and the protected state stays as it was; copies that could
// be saved stay in memory even when the write fails. While "/privacyLocalReady" is false (the
// lists shown empty until the privacy journal verifies) the saved vocabulary, corrections and
// learned copies are kept as they were. The caller holds the state lock.
CommandResult<void> persist_snapshot(AppStateInner& state, bool include_onboarding_flags);

}  // namespace zuv::app
