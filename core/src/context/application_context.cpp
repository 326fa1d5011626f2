#include "zuv/context/application_context.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "zuv/base/unicode.hpp"
#include "zuv/context/composition_context.hpp"
#include "zuv/context/surrounding_context.hpp"

namespace zuv {
namespace {

std::optional<std::string> field(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string decode_script_output(std::string_view bytes) {
  std::u32string scalars = decode_utf8_lossy(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (const char32_t c : scalars) append_utf8(out, c);
  // The output may be another application's text.
  std::fill(scalars.begin(), scalars.end(), U'\0');
  return out;
}

platform::ScriptRunner& system_script_runner() {
  static const std::unique_ptr<platform::ScriptRunner> runner = [] {
    platform::LinuxScriptRunnerConfig config;
    config.scripts = {{std::string(kFocusedApplicationScript), platform::NativeScript::FocusedWindow},
                      {std::string(kSurroundingTextScript), platform::NativeScript::FocusedText},
                      {std::string(kCompositionScript), platform::NativeScript::Composition}};
    return platform::make_linux_script_runner(std::move(config));
  }();
  return *runner;
}

SystemFocusedApplicationProvider::SystemFocusedApplicationProvider() : runner_(&system_script_runner()) {}

Result<FocusedApplication> SystemFocusedApplicationProvider::focused_application() const {
  auto ran = runner_->run(kFocusedApplicationScript);
  if (!ran) return fail(ZuvError::platform(fill_message(kFocusedApplicationStartFailed, ran.error().message)));
  if (ran->exit_status != 0) return fail(ZuvError::platform(std::string(kFocusedApplicationQueryFailed)));
  const std::string text = decode_script_output(ran->standard_output);

  // Lines end at "\n"; a "\r" before it goes with the trimming. Lines after the third are ignored.
  std::array<std::optional<std::string>, 3> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < fields.size() && start < text.size(); ++i) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    fields[i] = field(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  FocusedApplication out{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
  if (!out.bundle_id && !out.app_name) return fail(ZuvError::platform(std::string(kFocusedApplicationNoIdentity)));
  return out;
}

}  // namespace zuv
