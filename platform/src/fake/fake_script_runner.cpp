#include "zuv/platform/fake_script_runner.hpp"

namespace zuv::platform {

void FakeScriptRunner::answer(const std::string& script, ScriptOutput output) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(script, std::move(output));
}

void FakeScriptRunner::fail_to_start(const std::string& script, PlatformError error) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(script, std::move(error));
}

PlatformResult<ScriptOutput> FakeScriptRunner::run(std::string_view script) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(script);
  const auto found = answers_.find(script);
  if (found == answers_.end()) return std::unexpected(PlatformError{std::string(kFakeUnexpectedScript), 0});
  if (const auto* error = std::get_if<PlatformError>(&found->second)) return std::unexpected(*error);
  return std::get<ScriptOutput>(found->second);
}

std::vector<std::string> FakeScriptRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace zuv::platform
