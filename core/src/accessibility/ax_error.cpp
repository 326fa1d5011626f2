#include "zuv/accessibility/ax_error.hpp"

#include "zuv/base/unicode.hpp"

namespace zuv {

AXError AXError::from_status(std::int32_t status, std::string_view name) {
  struct Variant {
    Kind kind;
    bool named;
  };
  static constexpr Variant kVariants[] = {
      {Kind::Failure, false},
      {Kind::IllegalArgument, true},
      {Kind::InvalidUIElement, false},
      {Kind::InvalidUIElementObserver, false},
      {Kind::CannotComplete, false},
      {Kind::AttributeUnsupported, true},
      {Kind::ActionUnsupported, true},
      {Kind::NotificationUnsupported, false},
      {Kind::NotImplemented, false},
      {Kind::NotificationAlreadyRegistered, false},
      {Kind::NotificationNotRegistered, false},
      {Kind::ApiDisabled, false},
      {Kind::NoValue, false},
      {Kind::ParameterizedAttributeUnsupported, true},
      {Kind::NotEnoughPrecision, false},
  };
  if (status > -25200 || status < -25214) return AXError(Kind::Unknown, status, std::nullopt);
  const Variant& variant = kVariants[-25200 - status];
  if (!variant.named) return AXError(variant.kind, status, std::nullopt);
  std::string text;
  for (const char32_t c : decode_utf8_lossy(name)) append_utf8(text, c);
  return AXError(variant.kind, status, std::move(text));
}

}  // namespace zuv
