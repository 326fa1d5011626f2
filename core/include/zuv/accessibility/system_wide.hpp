// The system-wide accessibility element: where the keyboard focus is, whatever application
// holds it.
#pragma once

#include <optional>

#include "zuv/accessibility/ax_ui_element.hpp"

namespace zuv {

class SystemWideElement {
 public:
  // Nothing when no accessibility service is set up.
  static std::optional<SystemWideElement> create();

  // The focused element; nothing for "no value". Errors are named "system_wide".
  AXResult<std::optional<AXUIElement>> focused_ui_element() const;

  const AXUIElement& element() const { return element_; }

 private:
  explicit SystemWideElement(AXUIElement element) : element_(std::move(element)) {}
  AXUIElement element_;
};

}  // namespace zuv
