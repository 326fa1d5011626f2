// A script runner for tests: canned answers keyed by the exact script text, and a record of
// every script it was asked to run.
//
//   FakeScriptRunner runner;
//   runner.answer(expected_script, {0, "com.example\nExample\nTitle\n"});
//   runner.fail_to_start(other_script, {"no such program"});
//
// A script that was not registered byte for byte fails to start with kFakeUnexpectedScript, so
// a caller that sends a script differing by one byte from the expected one sees a failure.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuv/platform/script_runner.hpp"

namespace zuv::platform {

inline constexpr std::string_view kFakeUnexpectedScript = "unexpected script";

class FakeScriptRunner final : public ScriptRunner {
 public:
  // Later registrations of the same text replace earlier ones.
  void answer(const std::string& script, ScriptOutput output);
  void fail_to_start(const std::string& script, PlatformError error);

  PlatformResult<ScriptOutput> run(std::string_view script) override;

  // Every script run so far, in order.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::variant<ScriptOutput, PlatformError>, std::less<>> answers_;
  std::vector<std::string> calls_;
};

}  // namespace zuv::platform
