// The system's privacy permissions for audio capture and accessibility, as the native runtime
// asks for them on macOS: the audio-capture authorisation, the process's accessibility trust,
// the access request with the system's prompt, the privacy panes of the system settings, and
// bringing the application to the front. Linux has neither permission for a native program, so
// there is no Linux backend: the runtime answers for Linux itself and uses this interface only
// on "macos". Tests use FakeSystemPermissions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::platform {

class SystemPermissions {
 public:
  virtual ~SystemPermissions() = default;

  // The audio-capture authorisation as the system codes it: 0 not determined, 1 restricted,
  // 2 denied, 3 authorised; other values may appear and mean nothing known.
  virtual long microphone_authorization() = 0;
  // Whether the process is trusted for accessibility, without a prompt.
  virtual bool process_trusted() = 0;
  // Asks for accessibility trust with the system's own prompt; the answer comes later.
  virtual void prompt_for_trust() = 0;
  // The application's stated reason for using the microphone; none when missing or not text.
  virtual std::optional<std::string> microphone_usage_description() = 0;
  // Starts the system's access request. `done` runs once, on a queue of the system's, when the
  // user has answered.
  virtual void request_microphone_access(std::function<void(bool granted)> done) = 0;
  virtual bool application_is_active() = 0;
  // Brings the application to the front, ahead of other applications.
  virtual void activate_application() = 0;

  enum class OpenUrl { Opened, InvalidUrl, Refused };
  // Opens `url` with its default handler: InvalidUrl when no link can be made of it, Refused
  // when the system would not open it.
  virtual OpenUrl open_url(std::string_view url) = 0;
};

}  // namespace zuv::platform
