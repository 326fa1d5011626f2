// The signed-in account's analytics state as the protected state carries it in memory: which
// account it belongs to, that account's consent as verified with the cloud, and a message
// still to be shown. It is never written to disk; the account analytics commands fill and
// clear it, and the protected-state save reads it to decide which analytics identity to bind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zuv/base/json.hpp"

namespace zuv::app::account_analytics {

// An account's analytics consent as the cloud keeps it (GET and PUT v1/privacy/analytics), in
// the order of its wire members. Read by the cloud records' rules: unknown keys are skipped, a
// key given twice or a required key missing fails, types are strict; only
// `analytics_subject_id` may be null (as absent).
struct Consent {
  bool enabled = false;                               // analytics is linked to the account
  bool analytics_enabled = false;                     // the account's analytics preference
  std::string identity_scope{};                       // "account" when linked, "none" when not
  std::optional<std::string> analytics_subject_id{};  // UUID text
  std::string consent_version{};                      // "2" for this client
  std::optional<std::string> consent_epoch{};         // UUID text
  std::uint64_t consent_revision = 0;                 // shown to the interface

  static json::Read<Consent> read(const json::Value& value);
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
