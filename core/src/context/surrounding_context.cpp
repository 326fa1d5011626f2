#include "zuv/context/surrounding_context.hpp"

#include <algorithm>

#include "zuv/base/unicode.hpp"
#include "zuv/context/application_context.hpp"

namespace zuv {

SystemSurroundingTextProvider::SystemSurroundingTextProvider() : runner_(&system_script_runner()) {}

Result<std::optional<std::string>> SystemSurroundingTextProvider::surrounding_text(bool enabled) const {
  if (!enabled) return std::nullopt;
  auto ran = runner_->run(kSurroundingTextScript);
  if (!ran) return fail(ZuvError::platform(fill_message(kSurroundingTextStartFailed, ran.error().message)));
  if (ran->exit_status != 0) return std::nullopt;
  std::string text = decode_script_output(ran->standard_output);
  std::optional<std::string> out;
  if (const std::string_view trimmed = trim_white_space(text); !trimmed.empty()) out = std::string(trimmed);
  std::fill(text.begin(), text.end(), '\0');
  return out;
}

}  // namespace zuv
