#include "zuv/platform/fake_system_permissions.hpp"

#include <utility>

namespace zuv::platform {

void FakeSystemPermissions::set_microphone_authorization(long value) {
  std::lock_guard lock(mutex_);
  authorization_ = value;
}

void FakeSystemPermissions::set_process_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void FakeSystemPermissions::set_usage_description(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  usage_description_ = std::move(text);
}

void FakeSystemPermissions::set_active(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
}

void FakeSystemPermissions::set_open_result(OpenUrl result) {
  std::lock_guard lock(mutex_);
  open_result_ = result;
}

bool FakeSystemPermissions::answer_request(bool granted) {
  std::function<void(bool)> done;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return false;
    done = std::exchange(pending_, nullptr);
    authorization_ = granted ? 3 : 2;
  }
  done(granted);
  return true;
}

std::size_t FakeSystemPermissions::access_requests() const {
  std::lock_guard lock(mutex_);
  return access_requests_;
}

std::size_t FakeSystemPermissions::trust_prompts() const {
  std::lock_guard lock(mutex_);
  return trust_prompts_;
}

std::size_t FakeSystemPermissions::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

std::vector<std::string> FakeSystemPermissions::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

long FakeSystemPermissions::microphone_authorization() {
  std::lock_guard lock(mutex_);
  return authorization_;
}

bool FakeSystemPermissions::process_trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

void FakeSystemPermissions::prompt_for_trust() {
  std::lock_guard lock(mutex_);
  ++trust_prompts_;
}

std::optional<std::string> FakeSystemPermissions::microphone_usage_description() {
  std::lock_guard lock(mutex_);
  return usage_description_;
}

void FakeSystemPermissions::request_microphone_access(std::function<void(bool granted)> done) {
  std::lock_guard lock(mutex_);
  ++access_requests_;
  pending_ = std::move(done);
}

bool FakeSystemPermissions::application_is_active() {
  std::lock_guard lock(mutex_);
  return active_;
}

void FakeSystemPermissions::activate_application() {
  std::lock_guard lock(mutex_);
  ++activations_;
  active_ = true;
}

SystemPermissions::OpenUrl FakeSystemPermissions::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  if (open_result_ != OpenUrl::InvalidUrl) opened_.emplace_back(url);
  return open_result_;
}

}  // namespace zuv::platform
