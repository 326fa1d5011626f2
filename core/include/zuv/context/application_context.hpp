// Which application the user is dictating into: its identifier, name and front-window title,
// read by running the focused-application script through the script runner and parsing the
// three lines it prints.
//
// The script text is fixed byte for byte: on Linux the script runner never runs it but
// recognises it by its exact text and answers natively (script_runner.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/platform/script_runner.hpp"

namespace zuv {

// Each field is absent when its line was empty after trimming. A record with both `bundle_id`
// and `app_name` absent is never produced by a provider; callers that get no record use one
// with every field absent.
struct FocusedApplication {
  std::optional<std::string> bundle_id;
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;

  friend bool operator==(const FocusedApplication&, const FocusedApplication&) = default;
};

// The focused-application script (528 bytes): prints the identifier, the name and the front
// window's title (empty without a front window), separated by line feeds.
inline constexpr std::string_view kFocusedApplicationScript =
    "\n"
    "        tell application \"System Events\"\n"
    "            set p to first application process whose frontmost is true\n"
    "            set appName to name of p\n"
    "            try\n"
    "                set windowTitle to name of front window of p\n"
    "            on error\n"
    "                set windowTitle to \"\"\n"
    "            end try\n"
    "        end tell\n"
    "        tell application \"System Events\" to set bundleId to bundle identifier of first application process "
    "whose frontmost is true\n"
    "        return bundleId & linefeed & appName & linefeed & windowTitle\n"
    "    ";

// Error texts ("{}": the runner's own text of why it could not start).
inline constexpr std::string_view kFocusedApplicationStartFailed = "could not query focused macOS app: {}";
inline constexpr std::string_view kFocusedApplicationQueryFailed = "macOS focused-application query failed";
inline constexpr std::string_view kFocusedApplicationNoIdentity =
    "focused-application query returned no application identity";

class FocusedApplicationProvider {
 public:
  virtual ~FocusedApplicationProvider() = default;
  // Runs the focused-application script and parses its output. Platform errors:
  //   - the run cannot start (or exceeds the runner's time limit): kFocusedApplicationStartFailed;
  //   - a non-zero exit status: kFocusedApplicationQueryFailed;
  //   - no identifier and no name: kFocusedApplicationNoIdentity.
  virtual Result<FocusedApplication> focused_application() const = 0;
};

// Holds no state: each call runs the script anew. Safe from several threads at once.
class SystemFocusedApplicationProvider final : public FocusedApplicationProvider {
 public:
  // The program's own script runner (system_script_runner).
  SystemFocusedApplicationProvider();
  explicit SystemFocusedApplicationProvider(platform::ScriptRunner& runner) : runner_(&runner) {}

  Result<FocusedApplication> focused_application() const override;

 private:
  platform::ScriptRunner* runner_;
};

// Standard output as text: UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string decode_script_output(std::string_view bytes);

// The program's script runner: on Linux, the native backend that recognises the
// focused-application and the surrounding-text scripts. Made on first use, kept for the life of
// the process.
platform::ScriptRunner& system_script_runner();

}  // namespace zuv
