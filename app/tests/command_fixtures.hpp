// An application as the command tests need it: a managed AppState on a headless shell (with its
// fake global-shortcut backend), the default snapshot, a fresh protected state whose saves go to
// a temporary directory under a fixed key, and helpers to sign in, break the saves and poison
// the state lock.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "secure_state_fixtures.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app::fixtures {

struct FixedKeyStore {
  Result<LocalStateKey> load_or_create_key() const {
    std::array<std::uint8_t, LocalStateKey::kSize> bytes{};
    bytes.fill(0x5A);
    return LocalStateKey(bytes);
  }
};

inline ZuvCommandRequest command(std::string action, nlohmann::json payload = nlohmann::json::object()) {
  return ZuvCommandRequest{.action = std::move(action), .payload = std::move(payload)};
}

inline CommandFailure value_required_failure(std::string_view key) {
  return CommandFailure("invalid_request", "The '" + std::string(key) + "' value is required.");
}

inline const CommandFailure kAuthCancelled("auth_cancelled", "This sign-in attempt was cancelled. Start again.");
inline const CommandFailure kStateUnavailable("state_unavailable", "Zuv could not read its current state.");
inline const CommandFailure kProtectedStateUnavailable(
    "protected_state_unavailable", "Zuv cannot safely save changes because protected local storage is unavailable.");

// The snapshot's value at the JSON pointer `pointer`, or "<absent>" where it has none.
inline nlohmann::json snapshot_at(AppState& state, std::string_view pointer) {
  auto inner = state.lock();
  const nlohmann::json* value = resolve_pointer(inner->snapshot, pointer);
  return value != nullptr ? *value : nlohmann::json("<absent>");
}

class AppFixture : public ::testing::Test {
 protected:
  AppFixture()
      : dir_(std::filesystem::temp_directory_path() / ("zuv-commands-" + new_session_generation())),
        shell_(shell::build_context()),
        state_(std::make_shared<AppState>()) {
    std::filesystem::create_directories(dir_);
    {
      auto inner = state_->lock();
      inner->snapshot = initial_snapshot(false, false);
      inner->secure = SecureState::create();
      inner->secure_store = AppSecureStateStore(dir_ / kSecureStateFileName, StateKeyStore(FixedKeyStore{}));
    }
    shell_.manage(state_);
  }
  ~AppFixture() override { std::filesystem::remove_all(dir_); }

  AppState::Guard lock() { return state_->lock(); }
  nlohmann::json snapshot() { return lock()->snapshot; }
  nlohmann::json at(std::string_view pointer) { return snapshot_at(*state_, pointer); }
  void put(std::string_view pointer, nlohmann::json value) {
    auto inner = lock();
    set_value(inner->snapshot, pointer, std::move(value));
  }

  // Signs an account in and answers the binding the interface would send for it.
  nlohmann::json sign_in(std::string email = "Ada@Example.com") {
    auto inner = lock();
    inner->secure.session = session("acct-1", email);
    return {{"expectedEmail", email}, {"expectedSession", inner->secure.session_generation}};
  }
  std::string token() { return std::string(lock()->secure.session->token.view()); }

  // Every later save fails with "protected_state_unavailable".
  void break_saves() { lock()->secure_store.reset(); }

  void poison() {
    try {
      auto inner = state_->lock();
      throw std::runtime_error("a holder died");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state_->is_poisoned());
  }

  std::filesystem::path dir_;
  shell::HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

// `binding` with `extra` members added.
inline nlohmann::json with(nlohmann::json binding, const nlohmann::json& extra) {
  for (const auto& [key, value] : extra.items()) binding[key] = value;
  return binding;
}

}  // namespace zuv::app::fixtures
