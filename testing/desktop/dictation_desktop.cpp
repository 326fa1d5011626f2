#include "zuv/testing/dictation_desktop.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <thread>

#include "models/model_profile_fixtures.hpp"
#include "secure_state_fixtures.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/startup.hpp"
#include "zuv/app/state/secure_state.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/platform/clipboard.hpp"
#include "zuv/platform/global_shortcut.hpp"
#include "zuv/platform/keyboard.hpp"
#include "zuv/shell/context.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zuv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DictationDesktop::DictationDesktop(const fs::path& test_window_executable) {
  for (const char* tool : {"pulseaudio", "pactl", "paplay", "espeak-ng", "sox"}) {
    if (!on_path(tool)) {
      missing_ = std::string(tool) + " is not installed";
      return;
    }
  }
  session_ = std::make_unique<DesktopSession>();
  if (!session_->has_display()) {
    missing_ = "Xvfb is not installed (or did not start)";
    return;
  }
  if (!session_->has_accessibility_bus()) {
    missing_ = "no session bus with the AT-SPI bus launcher";
    return;
  }
  session_->join();
  pulse_ = std::make_unique<PulseServer>();
  error_ = pulse_->start();
  if (error_.empty()) pulse_->join();
  // Nothing here runs GTK's main loop: libatspi gets a thread of its own.
  platform::set_accessibility_backend(platform::make_atspi_accessibility(platform::AtspiThreading::OwnThread));
  home_ = std::make_unique<TempHome>();
  window_ = std::make_unique<TestWindow>(test_window_executable, session_->environment(home_->path()));
  if (error_.empty() && !window_->ready()) error_ = "the test window did not start";
}

DictationDesktop::~DictationDesktop() {
  window_.reset();
  if (home_) platform::set_accessibility_backend(nullptr);
  home_.reset();
  pulse_.reset();
  session_.reset();
}

std::string DictationDesktop::focus_empty_field(const std::string& field) {
  if (!window_->set_text(field, "")) return "the test window did not empty " + field;
  if (!window_->focus(field)) return "the test window did not focus " + field;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto target = SystemInsertionTarget::capture_for_dictation(false);
    if (target && *target && (*target)->safety_verified && (*target)->route != EditorRoute::unknown) return "";
    std::this_thread::sleep_for(100ms);
  }
  return "AT-SPI never showed the focused " + field;
}

std::string DictationDesktop::play(const fs::path& wav, const std::function<void()>& meanwhile) {
  const pid_t player = spawn({"paplay", "--device=zuv_sink", wav.string()}, pulse_->env(), pulse_->dir() / "paplay.log");
  if (player <= 0) return "paplay did not start";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int status = 0;
  while (waitpid(player, &status, WNOHANG) != player) {
    if (std::chrono::steady_clock::now() >= deadline) {
      reap(player, 1s, true);
      return "paplay did not finish";
    }
    meanwhile();
  }
  return "";
}

std::string DictationDesktop::field_text(const std::string& field) {
  auto report = window_->report(field);
  return report ? report->text : std::string("<no report>");
}

std::expected<X11Input, std::string> X11Input::install(const std::string& display) {
  auto clipboard = platform::make_x11_clipboard(display);
  if (!clipboard) return std::unexpected(clipboard.error().message);
  auto keys = platform::make_x11_key_events(display);
  if (!keys) return std::unexpected(keys.error().message);
  auto modifiers = platform::make_x11_modifier_source(display);
  if (!modifiers) return std::unexpected(modifiers.error().message);
  auto layout = platform::make_x11_keyboard_layout_source(display);
  if (!layout) return std::unexpected(layout.error().message);
  platform::set_general_clipboard(*clipboard);
  platform::set_key_events(*keys);
  platform::set_modifier_source(*modifiers);
  platform::set_keyboard_layout_source(*layout);
  return X11Input();
}

X11Input::~X11Input() {
  if (!installed_) return;
  platform::set_keyboard_layout_source(nullptr);
  platform::set_modifier_source(nullptr);
  platform::set_key_events(nullptr);
  platform::set_general_clipboard(nullptr);
}

namespace {

void send_key(void* display, KeySym key, Bool press) {
  auto* d = static_cast<Display*>(display);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), press, CurrentTime);
  XSync(d, False);
}

// The protected state's key for the program's data directory: fixed, so no key ring is needed.
struct FixedKeyStore {
  Result<LocalStateKey> load_or_create_key() const {
    std::array<std::uint8_t, LocalStateKey::kSize> bytes{};
    bytes.fill(0x3C);
    return LocalStateKey(bytes);
  }
};

}  // namespace

ShortcutKeyboard::ShortcutKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

ShortcutKeyboard::~ShortcutKeyboard() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void ShortcutKeyboard::hold_shortcut() {
  send_key(display_, XK_Super_L, True);
  send_key(display_, XK_Shift_L, True);
  send_key(display_, XK_space, True);
}

void ShortcutKeyboard::release_shortcut() {
  send_key(display_, XK_space, False);
  send_key(display_, XK_Shift_L, False);
  send_key(display_, XK_Super_L, False);
}

std::expected<std::unique_ptr<DictationApp>, std::string> DictationApp::launch(const DictationAppOptions& options) {
  using namespace zuv::app;
  // Start-up finds the model under the pinned profile's store root.
  const fs::path model_dir = options.data_dir / "models" / "website-test-turbo-beta" / "whisper-large-v3-turbo-q5_0" / "1";
  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (ec) return std::unexpected("cannot create " + model_dir.string() + ": " + ec.message());
  fs::copy_file(options.model, model_dir / "model.bin", fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("cannot install the model: " + ec.message());
  // A signed-in account whose set-up is complete.
  SecureState secure = SecureState::create();
  secure.session = fixtures::session("acct-e2e", "ada@example.com");
  secure.onboarding_complete = true;
  auto saved =
      AppSecureStateStore(options.data_dir / kSecureStateFileName, StateKeyStore(FixedKeyStore{})).save(secure);
  if (!saved) return std::unexpected(saved.error());

  StartupPlatform platform{.key_store = StateKeyStore(FixedKeyStore{}),
                           .audio = platform::make_portaudio_input(),
                           .model_profile = model_fixtures::profile_for_file(model_dir / "model.bin")};
  platform.cloud_factory = [] { return std::expected<CloudClient, std::string>(std::unexpected("no cloud")); };

  shell::HeadlessOptions shell_options;
  shell_options.app_data_dir = options.data_dir;
  shell_options.global_shortcut = platform::make_x11_global_shortcut(options.display);
  std::unique_ptr<DictationApp> app(new DictationApp());
  app->shell_.emplace(shell::build_context(), std::move(shell_options));
  register_add_ons(*app->shell_);
  register_commands(*app->shell_);
  app->shell_->run([&](shell::Shell& s) { set_up(s, platform); });
  return app;
}

DictationApp::~DictationApp() = default;

nlohmann::json DictationApp::latest() {
  auto reply = shell_->invoke("get_app_snapshot");
  if (!reply || !reply->ok) return nlohmann::json::object();
  return nlohmann::json::parse(reply->json.view());
}

nlohmann::json DictationApp::last_emitted() {
  const auto events = shell_->events();
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->event == app::kSnapshotEvent) return nlohmann::json::parse(it->payload);
  }
  return nlohmann::json::object();
}

}  // namespace zuv::testing
