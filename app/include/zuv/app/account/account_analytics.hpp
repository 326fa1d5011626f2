// The signed-in account's analytics state as the protected state carries it in memory: which
// account it belongs to, that account's consent as verified with the cloud, and a message
// still to be shown. It is never written to disk; the account analytics commands fill and
// clear it, and the protected-state save reads it to decide which analytics identity to bind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zuv::app::account_analytics {

// The parts of an account's verified analytics consent that the protected state relies on.
struct Consent {
  bool enabled = false;
  std::optional<std::string> analytics_subject_id;  // UUID text
  std::optional<std::string> consent_epoch;         // UUID text
  std::uint64_t consent_revision = 0;               // shown to the interface

  friend bool operator==(const Consent&, const Consent&) = default;
};

// Empty (all three absent) in a freshly created or freshly decoded protected state.
struct State {
  std::optional<std::string> account_id;
  std::optional<Consent> consent;
  std::optional<std::string> message;

  friend bool operator==(const State&, const State&) = default;
};

}  // namespace zuv::app::account_analytics
