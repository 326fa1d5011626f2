// The one value that holds all controller state: AppState, a mutex with a poisoned flag around
// AppStateInner. It is built once at start-up, handed to the shell as managed state and kept
// until the process ends; every change happens under its lock. Lock order: this lock first,
// then the wake host's, the dictation host's or the analytics state's mutex. Routines that take
// this lock themselves (emit_snapshot, reconcile_wake, begin/finish_observed_operation,
// update_app_progress) are never called with it held.
#pragma once

#include <atomic>
#include <concepts>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "zuv/app/services/cleanup.hpp"
#include "zuv/app/account/cloud.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/account/recovery_restore.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_threads.hpp"
#include "zuv/app/models/model_job.hpp"
#include "zuv/app/models/models.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/app/state/secure_state.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/concurrency.hpp"
#include "zuv/shell/runtime.hpp"


namespace zuv::app {

inline constexpr std::string_view kAppVersion = "0.1.21";
// The platform this program runs on; onboarding and analytics name it. Tests that need the
// macOS behaviour pass "macos" where a platform is a parameter.
inline constexpr std::string_view kPlatform = "linux";

// How callers report a poisoned state lock.
inline constexpr std::string_view kStateUnavailableCode = "state_unavailable";
inline constexpr std::string_view kStateUnavailableMessage = "Zuv could not read its current state.";
inline CommandFailure state_unavailable_failure() {
  return CommandFailure(kStateUnavailableCode, kStateUnavailableMessage);
}
inline std::unexpected<CommandFailure> state_unavailable_error() {
  return std::unexpected(state_unavailable_failure());
}

// The key store of the protected-state store the application keeps: the system's Secret Service
// in the program, any LocalKeyStore (a fake) in tests.
class StateKeyStore {
 public:
  StateKeyStore();
  template <LocalKeyStore K>
    requires(!std::same_as<std::remove_cvref_t<K>, StateKeyStore>)
  explicit StateKeyStore(K store)
      : load_([store = std::move(store)] { return store.load_or_create_key(); }) {}

  Result<LocalStateKey> load_or_create_key() const { return load_(); }

 private:
  std::function<Result<LocalStateKey>()> load_;
};

using AppSecureStateStore = SecureStateStore<StateKeyStore>;

// A task running on the async runtime that can be asked to stop: it checks the shared flag at
// its own checkpoints. `finished` is set by the task as its very last step, after which it
// touches neither the state nor the shell.
struct AsyncTaskHandle {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

  void abort() const { cancelled->store(true); }
  bool is_finished() const { return finished->load(); }
};

struct AppStateInner {
  ShareState diagnostic_share;
  CleanupState cleanup;
  CloudCleanupState cloud_cleanup;
  ExplicitRewriteState explicit_rewrite;
  nlohmann::json snapshot = nlohmann::json::object();
  SecureState secure;
  // Absent when the protected state file could not be used at start-up: nothing is saved then.
  std::optional<AppSecureStateStore> secure_store;
  std::optional<CloudClient> cloud;
  NativeRuntime native;
  // Where the permission answers come from: kPlatform's own in the program.
  NativePermissions permissions;
  std::optional<std::filesystem::path> app_data_dir;
  // "models/website-test-turbo-beta" in the data directory: the pinned speech-model profile's.
  std::optional<std::filesystem::path> pinned_model_dir;
  // The speech-model file restored at start-up.
  std::optional<std::filesystem::path> speech_model_path;
  // The speech-model download of the language selection.
  ModelDownload model_download;  // Idle
  // The current speech-model preparation job; null when none runs. A job is current while this
  // is its very record (model_job.hpp).
  std::shared_ptr<ModelJob> model_progress;
  // The task that runs the current job.
  std::optional<AsyncTaskHandle> model_job;
  // How background tasks such as the preparation job are started: on the shell's asynchronous
  // runtime; tests wrap it to know when every task they started has ended.
  std::function<void(std::function<void()>)> spawn_task = shell::spawn;
  // The model-store lock: serialises the speech-model preparation's blocking steps.
  std::shared_ptr<std::mutex> job_lock = std::make_shared<std::mutex>();
  // The pinned speech-model profile preparation and discovery use: the build's own in the
  // program; tests pin a file of their own.
  std::optional<speech_model_profile::PinnedProfile> model_profile = speech_model_profile::compiled_profile();
  std::optional<std::filesystem::path> roman_model_dir;
  ProductionObservability observability;
  DictationHost dictation;
  ShortcutRecording shortcut;
  // The audio layer start-up listed the input devices from; dictations open the microphone on it.
  std::shared_ptr<platform::AudioInput> audio_input;
  // How the dictation start and the shortcut start their threads and read the time.
  DictationThreads threads;
  // The accelerator the global-shortcut add-on holds for us; none until a registration succeeds.
  // A change of shortcut releases the previous one only when it was really registered.
  std::optional<std::string> registered_shortcut;
  WakeHost wake;
  std::optional<std::filesystem::path> wake_model_dir;
  // The token of the last reset-password link; wiped by every sign-in attempt, the local
  // sign-out and the screens that leave the password reset.
  std::optional<SecretString> reset_link_token;
  PasswordResetFlows password_reset;
  AuthFlows auth_flows;
  recovery_restore::Running recovery_running;
  // Issues the learning tickets of dictations and synchronisation runs; every local learning or
  // graph command, a change of "learnFromCorrections", privacy replay, cloud clean-up undo and
  // the transient dictation reset invalidate it.
  LearningScope learning_scope;
  // Renewed only with the learning scope, by the transient dictation reset and when an
  // interrupted authenticator confirmation is resumed: a dictation's tickets on it tell whether
  // its results still belong to the current session.
  LearningScope session_scope;

  // Handed to the overlay placement with every emitted snapshot.
  std::optional<OverlayPlacement> overlay_placement;
  std::uint64_t overlay_generation = 0;  // only grows, stops at its maximum
  // Second-factor requests made this run; the local sign-out moves it on too, so a request in
  // flight before it is no longer current.
  std::uint64_t mfa_request_counter = 0;
  // Cleared by the reset of transient dictation state.
  std::uint64_t transient_dictation_marker = 0;
  // Set by a dictation start, cleared by its progress, its completion and the transient reset.
  bool preparing = false;
  // Keeps beta_installed_model out of the language catalogue; cleared when a prepared model is
  // activated.
  bool withhold_beta_model = false;
};

struct AppState : Poisonable<AppStateInner> {
  using Poisonable<AppStateInner>::Poisonable;
};

// One product-analytics event with the common context: version kAppVersion, the identifier of
// beta_installed_model, the language profile of the runtime's core-settings language, platform
// kPlatform, and `code` and `detail` unchanged (detail 255 means absent). The caller holds the
// lock. Records at most one event.
void record_analytics(AppStateInner& state, std::uint8_t kind, std::optional<std::string_view> code,
                      std::uint8_t detail);

}  // namespace zuv::app
