#include "zuv/accessibility/system_wide.hpp"

namespace zuv {

namespace pf = platform;

std::optional<SystemWideElement> SystemWideElement::create() {
  auto element = AXUIElement::adopt(pf::ax_system_wide_create());
  if (!element) return std::nullopt;
  return SystemWideElement(std::move(*element));
}

AXResult<std::optional<AXUIElement>> SystemWideElement::focused_ui_element() const {
  pf::AxRef out = nullptr;
  const pf::AxStatus status = pf::ax_system_wide_copy_focused_ui_element(element_.raw(), &out);
  if (status == pf::kAxNoValue) return std::nullopt;
  if (status != pf::kAxSuccess) return std::unexpected(AXError::from_status(status, "system_wide"));
  return AXUIElement::adopt(out);
}

}  // namespace zuv
