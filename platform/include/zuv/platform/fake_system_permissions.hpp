// Scriptable in-memory SystemPermissions: set the answers, hold the access request open until
// the test answers it, and read what was asked.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuv/platform/system_permissions.hpp"

namespace zuv::platform {

class FakeSystemPermissions final : public SystemPermissions {
 public:
  void set_microphone_authorization(long value);
  void set_process_trusted(bool trusted);
  void set_usage_description(std::optional<std::string> text);
  void set_active(bool active);
  void set_open_result(OpenUrl result);
  // Answers the pending access request, if any: the authorisation becomes authorised or denied
  // and the request's completion runs (on the calling thread). False when none is pending.
  bool answer_request(bool granted);

  std::size_t access_requests() const;
  std::size_t trust_prompts() const;
  std::size_t activations() const;
  std::vector<std::string> opened_urls() const;

  long microphone_authorization() override;
  bool process_trusted() override;
  void prompt_for_trust() override;
  std::optional<std::string> microphone_usage_description() override;
  void request_microphone_access(std::function<void(bool granted)> done) override;
  bool application_is_active() override;
  void activate_application() override;
  OpenUrl open_url(std::string_view url) override;

 private:
  mutable std::mutex mutex_;
  long authorization_ = 0;
  bool trusted_ = false;
  std::optional<std::string> usage_description_ = std::string("Zuv listens while you dictate.");
  bool active_ = false;
  OpenUrl open_result_ = OpenUrl::Opened;
  std::function<void(bool)> pending_;
  std::size_t access_requests_ = 0;
  std::size_t trust_prompts_ = 0;
  std::size_t activations_ = 0;
  std::vector<std::string> opened_;
};

}  // namespace zuv::platform
