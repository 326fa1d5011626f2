#include "zuv/platform/script_runner.hpp"

#include <algorithm>

namespace zuv::platform {
namespace {

void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

ScriptOutput::ScriptOutput(ScriptOutput&& other) noexcept
    : exit_status(other.exit_status), standard_output(std::move(other.standard_output)) {
  wipe(other.standard_output);
}

ScriptOutput& ScriptOutput::operator=(ScriptOutput&& other) noexcept {
  if (this != &other) {
    wipe(standard_output);
    exit_status = other.exit_status;
    standard_output = std::move(other.standard_output);
    wipe(other.standard_output);
  }
  return *this;
}

ScriptOutput::~ScriptOutput() { wipe(standard_output); }

}  // namespace zuv::platform
