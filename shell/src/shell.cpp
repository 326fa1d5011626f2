#include "zuv/shell/shell.hpp"

#include <cstdlib>
#include <system_error>

#include "bridge.hpp"
#include "zuv/base/env.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::shell {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  std::size_t at = 0;
  while (true) {
    const std::size_t hole = pattern.find("{}", at);
    if (hole == std::string_view::npos || next == values.end()) break;
    out.append(pattern.substr(at, hole - at));
    out.append(*next++);
    at = hole + 2;
  }
  out.append(pattern.substr(at));
  return out;
}

// --- replies ---------------------------------------------------------------------------------------

CommandReply CommandReply::value(std::string_view json_text) { return {true, SecretString(json_text)}; }

CommandReply CommandReply::value(SecretString json_text) { return {true, std::move(json_text)}; }

CommandReply CommandReply::null() { return value("null"); }

CommandReply CommandReply::failure(const CommandFailure& failure) {
  return {false, SecretString(failure.to_json_text())};
}

CommandReply CommandReply::error(std::string_view message) {
  std::string text;
  json::write_escaped(text, message);
  return {false, SecretString(text)};
}

// --- arguments -------------------------------------------------------------------------------------

const json::Value* CommandCall::arg(std::string_view key) const {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

CommandReply CommandCall::argument_error(std::string_view key, std::string_view reason) const {
  return CommandReply::error(fill(kErrorInvalidArg, {key, command, reason}));
}

std::expected<const json::Value*, CommandReply> CommandCall::required_arg(std::string_view key) const {
  const json::Value* value = arg(key);
  if (value == nullptr) return std::unexpected(argument_error(key, fill(kErrorMissingArg, {key})));
  return value;
}

std::expected<std::string_view, CommandReply> CommandCall::string_arg(std::string_view key) const {
  auto value = required_arg(key);
  if (!value) return std::unexpected(std::move(value.error()));
  auto text = json::read_string(**value);
  if (!text) return std::unexpected(argument_error(key, text.error().text()));
  return *text;
}

std::expected<std::optional<std::string_view>, CommandReply> CommandCall::optional_string_arg(
    std::string_view key) const {
  const json::Value* value = arg(key);
  if (value == nullptr) return std::optional<std::string_view>();
  auto text = json::read_string(*value);
  if (!text) return std::unexpected(argument_error(key, text.error().text()));
  return std::optional<std::string_view>(*text);
}

std::expected<std::optional<bool>, CommandReply> CommandCall::optional_bool_arg(std::string_view key) const {
  const json::Value* value = arg(key);
  if (value == nullptr) return std::optional<bool>();
  auto flag = json::read_bool(*value);
  if (!flag) return std::unexpected(argument_error(key, flag.error().text()));
  return std::optional<bool>(*flag);
}

// --- the shell ---------------------------------------------------------------------------------------

Shell::Shell(AppContext context)
    : context_(std::move(context)), bridge_(std::make_unique<CommandBridge>(context_.permissions)) {}

Shell::~Shell() = default;

bool Shell::register_command(std::string name, CommandMode mode, CommandBody body) {
  return bridge_->add(std::move(name), mode, std::move(body));
}

void Shell::set_deep_link_handler(DeepLinkHandler handler) {
  std::lock_guard lock(mutex_);
  deep_link_handler_ = std::move(handler);
}

void Shell::deliver_deep_links(const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  DeepLinkHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = deep_link_handler_;
  }
  if (handler) handler(*this, urls);
}

void Shell::set_global_shortcut_handler(ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  shortcut_handler_ = std::move(handler);
}

void Shell::dispatch_shortcut_event(ShortcutState state) {
  post_to_main([this, state] {
    ShortcutHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = shortcut_handler_;
    }
    if (handler) handler(*this, state);
  });
}

platform::GlobalShortcutListener Shell::shortcut_listener() {
  return [this](std::string_view, platform::KeyState state) {
    dispatch_shortcut_event(state == platform::KeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released);
  };
}

bool opens_externally(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = to_lower_ascii(url.substr(0, colon));
  if (scheme == "mailto") return colon + 1 < url.size();
  return (scheme == "http" || scheme == "https") && url.substr(colon).starts_with("://") && url.size() > colon + 3;
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  const std::string prefix = std::string(kDeepLinkScheme) + ":";
  for (const std::string& arg : args) {
    // URL parsing lower-cases the scheme, so "ZUV:" names the same scheme.
    if (arg.size() > prefix.size() && to_lower_ascii(std::string_view(arg).substr(0, prefix.size())) == prefix) {
      links.push_back(arg);
    }
  }
  return links;
}

std::optional<std::filesystem::path> default_app_data_dir(std::string_view identifier) {
  const auto data_home = env_var("XDG_DATA_HOME");
  // XDG base-directory rules ignore relative values.
  if (data_home && !data_home->empty() && data_home->front() == '/') {
    return std::filesystem::path(*data_home) / identifier;
  }
  const auto home = env_var("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share" / identifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe.parent_path();
}

}  // namespace zuv::shell
