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
#include "zuv/app/dictation/overlay_window.hpp"
#include "zuv/app/state/secure_state.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/platform/clipboard.hpp"
#include "zuv/platform/global_shortcut.hpp"
#include "zuv/platform/keyboard.hpp"
#include "zuv/shell/context.hpp"

#include <gio/gio.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zuv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DictationDesktop::DictationDesktop(const fs::path& test_window_executable) {
  start();
  if (!missing_.empty()) return;
  // Nothing here runs GTK's main loop: libatspi gets a thread of its own.
  platform::set_accessibility_backend(platform::make_atspi_accessibility(platform::AtspiThreading::OwnThread));
  backend_installed_ = true;
  window_ = std::make_unique<TestWindow>(test_window_executable, session_->environment(home_->path()));
  if (error_.empty() && !window_->ready()) error_ = "the test window did not start";
}

DictationDesktop::DictationDesktop() { start(); }

void DictationDesktop::start() {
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
  home_ = std::make_unique<TempHome>();
}

DictationDesktop::~DictationDesktop() {
  keyring_.reset();
  window_.reset();
  if (backend_installed_) platform::set_accessibility_backend(nullptr);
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

namespace {

// Whether `name` has an owner on the session bus at `address`.
bool bus_name_owned(const std::string& address, const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

}  // namespace

std::string DictationDesktop::start_keyring() {
  if (keyring_) return "";
  const auto daemon = find_program("gnome-keyring-daemon");
  if (!daemon) return "gnome-keyring-daemon is not installed";
  auto env = session_->environment(home_->path());
  env["ZUV_KEYRING_PASSWORD"] = "zuv-test-only";  // a throw-away key ring in the temporary home
  // In the foreground, in a process group of its own: it ends with the desktop, never outlives it.
  keyring_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "printf %s \"$ZUV_KEYRING_PASSWORD\" | exec \"$0\" --foreground --unlock "
                               "--components=secrets",
                               *daemon},
      env, 1, false, SpawnOptions{.own_group = true, .quiet = true});
  if (!keyring_->started()) return "gnome-keyring-daemon did not start";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (bus_name_owned(session_->bus_address(), "org.freedesktop.secrets")) return "";
    std::this_thread::sleep_for(100ms);
  }
  return "the key ring never appeared on the session bus";
}

std::expected<fs::path, std::string> install_speech_model(const fs::path& data_dir, const fs::path& model) {
  // Start-up finds the model under the pinned profile's store root.
  const fs::path model_dir = data_dir / "models" / std::string(app::speech_model_profile::kProfileName) /
                             "whisper-large-v3-turbo-q5_0" / "1";
  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (ec) return std::unexpected("cannot create " + model_dir.string() + ": " + ec.message());
  fs::copy_file(model, model_dir / "model.bin", fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("cannot install the model: " + ec.message());
  return model_dir / "model.bin";
}

std::string plant_signed_in_state(const fs::path& data_dir, const app::StateKeyStore& key_store,
                                  const std::optional<std::string>& setup_step) {
  using namespace zuv::app;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return "cannot create " + data_dir.string() + ": " + ec.message();
  SecureState secure = SecureState::create();
  secure.session = fixtures::session("acct-e2e", "ada@example.com");
  secure.onboarding_complete = !setup_step.has_value();
  secure.onboarding_step = setup_step;
  auto saved = AppSecureStateStore(data_dir / kSecureStateFileName, key_store).save(secure);
  return saved ? "" : saved.error();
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
  const auto model = install_speech_model(options.data_dir, options.model);
  if (!model) return std::unexpected(model.error());
  if (auto planted = plant_signed_in_state(options.data_dir, StateKeyStore(FixedKeyStore{})); !planted.empty()) {
    return std::unexpected(planted);
  }

  StartupPlatform platform{.key_store = StateKeyStore(FixedKeyStore{}),
                           .audio = platform::make_portaudio_input(),
                           .model_profile = model_fixtures::profile_for_file(*model)};
  platform.session_accessibility = options.session_accessibility;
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

DictationApp::~DictationApp() {
  // As the program's own run does: the overlay's watcher posts to this shell, so it ends first
  // (a dictation that ended asking for attention leaves the overlay up and its watcher running).
  if (shell_) {
    if (auto overlay = shell_->state<app::overlay_window::OverlayWindow>()) overlay->stop();
  }
}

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
