#include "zuv/shell/context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace zuv::shell {

namespace {

constexpr std::string_view kVersion = "0.1.21";
constexpr std::string_view kDevUrl = "http://localhost:1420/";

// The policy of every page. The shell's bridge is a script-message handler, so there is no
// HTTP fallback channel to allow in connect-src.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc:; font-src 'self'; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'";

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.center = true;
  w.width = 1180;
  w.height = 760;
  w.min_width = 760;
  w.min_height = 620;
  w.title = "Zuv";
  w.accept_first_mouse = true;
  return w;
}

// A small strip without frame or title bar that floats above other windows, stays out of the
// task bar, cannot be resized and never takes the keyboard focus. Hidden until a dictation
// shows it.
WindowConfig overlay_window() {
  WindowConfig w;
  w.label = "overlay";
  w.url = "index.html?surface=overlay";
  w.width = 280;
  w.height = 60;
  w.resizable = false;
  w.title = "Zuv dictation status";
  w.focus = false;
  w.focusable = false;
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

// The application icon at 32 × 32: a dark "Z" on the page's light theme colour #F5F3EF.
RgbaImage window_icon() {
  constexpr std::uint32_t kSize = 32;
  RgbaImage icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const bool bar = x >= 8 && x <= 23 && ((y >= 8 && y <= 10) || (y >= 21 && y <= 23));
      // The diagonal from the top bar's right end to the bottom bar's left end.
      const int diagonal = static_cast<int>(x) + static_cast<int>(y) - 31;
      const bool stroke = y > 10 && y < 21 && diagonal >= -1 && diagonal <= 1;
      const bool ink = bar || stroke;
      std::uint8_t* px = &icon.rgba[(y * kSize + x) * 4];
      px[0] = ink ? 0x18 : 0xF5;
      px[1] = ink ? 0x1A : 0xF3;
      px[2] = ink ? 0x1F : 0xEF;
      px[3] = 0xFF;
    }
  }
  return icon;
}

struct BuilderJob {
  const std::function<AppContext()>* builder;
  std::optional<AppContext> result;
  std::string failure;
};

void* run_builder(void* arg) {
  pthread_setname_np(pthread_self(), "zuv-context");
  auto* job = static_cast<BuilderJob*>(arg);
  try {
    job->result = (*job->builder)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return version;
}

bool is_valid_http_url(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else {
    return false;
  }
  const std::size_t authority_end = rest.find('/');
  if (authority_end == std::string_view::npos) return false;
  std::string_view authority = rest.substr(0, authority_end);
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return false;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return false;
  for (const char c : authority) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext build_context() {
  AppContext context;
  context.windows = {main_window(), overlay_window()};
  context.content_security_policy = std::string(kContentSecurityPolicy);
  if (!is_valid_http_url(kDevUrl)) throw std::logic_error("development URL does not parse");
  context.build = {std::string(kDevUrl), "../dist"};
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  context.plugins = {
      {"deep-link", {{"desktop", {{"schemes", {"zuv"}}}}}},
      {"updater", {{"endpoints", nlohmann::json::array()}, {"pubkey", ""}}},
  };
  const auto version = parse_semantic_version(kVersion);
  if (!version) throw std::logic_error("version does not parse");
  context.package = {"Zuv",        std::string(kVersion),     *version, "com.zuv.desktop", "Zuv",
                     "Zuv Contributors", "Zuv desktop application", "zuv-desktop"};
  context.permissions = core_default_grant();
  context.assets = &embedded_assets();
  context.default_window_icon = window_icon();
  return context;
}

AppContext build_context_on_builder_thread(const std::function<AppContext()>& builder) {
  BuilderJob job{&builder, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextBuilderStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, run_builder, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    std::fprintf(stderr, "%s: %s\n", kBuilderThreadFailed.data(), std::strerror(created));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "Zuv: %s: %s\n", kBuilderFailed.data(), job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace zuv::shell
