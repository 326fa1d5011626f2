// The text already in the focused text control, when the user allows it to help recognition
// and formatting: the selection when there is one, else the whole value. Read by running the
// surrounding-text script through the script runner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/platform/script_runner.hpp"

namespace zuv {

// The surrounding-text script (1305 bytes). Secure text fields give nothing; only text fields,
// text areas and combo boxes are read.
inline constexpr std::string_view kSurroundingTextScript =
    "\n"
    "        tell application \"System Events\"\n"
    "            set p to first application process whose frontmost is true\n"
    "            try\n"
    "                set focusedElement to value of attribute \"AXFocusedUIElement\" of p\n"
    "            on error\n"
    "                return \"\"\n"
    "            end try\n"
    "            set roleName to \"\"\n"
    "            set subroleName to \"\"\n"
    "            try\n"
    "                set roleName to value of attribute \"AXRole\" of focusedElement\n"
    "            end try\n"
    "            try\n"
    "                set subroleName to value of attribute \"AXSubrole\" of focusedElement\n"
    "            end try\n"
    "            if subroleName is \"AXSecureTextField\" then return \"\"\n"
    "            if roleName is not \"AXTextField\" and roleName is not \"AXTextArea\" and roleName is not "
    "\"AXComboBox\" then return \"\"\n"
    "            try\n"
    "                set selectedText to value of attribute \"AXSelectedText\" of focusedElement\n"
    "                if selectedText is not missing value and (selectedText as text) is not \"\" then\n"
    "                    return selectedText as text\n"
    "                end if\n"
    "            end try\n"
    "            try\n"
    "                set controlValue to value of attribute \"AXValue\" of focusedElement\n"
    "                if controlValue is not missing value then return controlValue as text\n"
    "            end try\n"
    "        end tell\n"
    "        return \"\"\n"
    "    ";

// "{}": the runner's own text of why it could not start.
inline constexpr std::string_view kSurroundingTextStartFailed = "could not query macOS surrounding text: {}";

class SurroundingTextProvider {
 public:
  virtual ~SurroundingTextProvider() = default;
  // `enabled` false: no text at once, nothing run. Otherwise the script's output trimmed of
  // white space; empty output or a non-zero exit status is no text. The only error is a run
  // that cannot start (or exceeds the runner's time limit): Platform
  // kSurroundingTextStartFailed. No length limit here.
  virtual Result<std::optional<std::string>> surrounding_text(bool enabled) const = 0;
};

class SystemSurroundingTextProvider final : public SurroundingTextProvider {
 public:
  SystemSurroundingTextProvider();
  explicit SystemSurroundingTextProvider(platform::ScriptRunner& runner) : runner_(&runner) {}

  Result<std::optional<std::string>> surrounding_text(bool enabled) const override;

 private:
  platform::ScriptRunner* runner_;
};

}  // namespace zuv
