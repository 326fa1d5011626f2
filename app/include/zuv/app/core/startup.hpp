// Start-up: builds the one application state from the protected desktop state, the environment
// and the platform. It never fails: every problem is shown in "/startupError" and in the
// capability flags, and the program starts in every case.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/models/models.hpp"
#include "zuv/app/models/speech_model_profile.hpp"
#include "zuv/app/models/translator.hpp"
#include "zuv/platform/audio_input.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

inline constexpr std::string_view kNoStorageMessage = "Zuv could not locate protected application storage.";
inline constexpr std::string_view kIdentityNotPersistedMessage =
    "Zuv could not persist its local analytics identity. Optional analytics is off.";
inline constexpr std::string_view kModelIncompatibleMessage = "The recovered speech model is incompatible with this build.";
inline constexpr std::string_view kStorageUnavailableMessage = "Protected local storage is unavailable.";
inline constexpr std::string_view kModelNotRestoredMessage =
    "Zuv found a speech model but could not safely restore its setup: ";  // + the reason
inline constexpr std::string_view kMfaRecoveryCodesNotice =
    "Two-step verification is on. Save these account recovery codes.";

// What start-up asks of the operating system: the key store of desktop-state.zuv and the audio
// host whose input devices are listed. The program uses the system's; tests bring fakes. The
// speech-model profile that discovery accepts is the one compiled into the build; tests bring
// one made for a generated model file.
struct StartupPlatform {
  StateKeyStore key_store;
  std::shared_ptr<platform::AudioInput> audio;
  std::optional<speech_model_profile::PinnedProfile> model_profile =
      speech_model_profile::compiled_profile();
  // The permission answers: this platform's unless a test brings the macOS branch's fake.
  NativePermissions permissions = {};
  // Builds the one cloud client (or the start-up message of why there is none). The program's is
  // CloudClient::from_env; the test launcher's trusts the fake cloud's test authority.
  std::function<std::expected<CloudClient, std::string>()> cloud_factory = [] { return CloudClient::from_env(); };
  // What locates the transliteration bundle: a candidate directory counts only when the translator
  // runtime is available and the directory verifies against this manifest. The program's are
  // this build's runtime (unavailable) and the compiled-in manifest; tests bring their own.
  TranslatorRuntime translator_runtime = system_translator_runtime();
  std::string roman_model_manifest = std::string(roman_runtime::bundled_manifest());
  // Whether the session's accessibility is switched on while the program runs, so browsers and
  // other toolkits expose the fields dictation writes into. Off only where a test measures the
  // desktop without it.
  bool session_accessibility = true;
};

// The Secret Service key store and the PortAudio host.
StartupPlatform system_startup_platform();

// Builds the application state (on the main thread, inside the shell's set-up hook, before the
// state is managed; takes no lock). Directories come from the shell: the application data
// directory holds desktop-state.zuv, the resource directory the bundled models. A protected
// state that cannot be opened leaves the state without a store for the whole run, so the
// unreadable file is never overwritten.
std::shared_ptr<AppState> initialise_state(shell::Shell& shell, const StartupPlatform& platform);

}  // namespace zuv::app
