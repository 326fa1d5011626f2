// A failed accessibility call: one variant per accessibility status, four of them carrying the
// name of the attribute or action that failed (or a fixed label for calls without a name).
// Callers record status() (route diagnostics); the variant is for deciding.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zuv {

class AXError {
 public:
  enum class Kind {
    Failure,                            // -25200
    IllegalArgument,                    // -25201, named
    InvalidUIElement,                   // -25202
    InvalidUIElementObserver,           // -25203
    CannotComplete,                     // -25204
    AttributeUnsupported,               // -25205, named
    ActionUnsupported,                  // -25206, named
    NotificationUnsupported,            // -25207
    NotImplemented,                     // -25208
    NotificationAlreadyRegistered,      // -25209
    NotificationNotRegistered,          // -25210
    ApiDisabled,                        // -25211
    NoValue,                            // -25212
    ParameterizedAttributeUnsupported,  // -25213, named
    NotEnoughPrecision,                 // -25214
    Unknown,                            // any other status, kept as it is
  };

  // The variant of `status`; `name` is kept only by the named variants, and text that is not
  // valid UTF-8 is kept with U+FFFD in place of each ill-formed sequence. Status 0 is not an
  // error and gives Unknown with code 0.
  static AXError from_status(std::int32_t status, std::string_view name);

  Kind kind() const { return kind_; }
  // The accessibility status code of the variant.
  std::int32_t status() const { return status_; }
  // The name carried by IllegalArgument, AttributeUnsupported, ActionUnsupported and
  // ParameterizedAttributeUnsupported; nothing for the other variants.
  const std::optional<std::string>& name() const { return name_; }

  friend bool operator==(const AXError&, const AXError&) = default;

 private:
  AXError(Kind kind, std::int32_t status, std::optional<std::string> name)
      : kind_(kind), status_(status), name_(std::move(name)) {}

  Kind kind_;
  std::int32_t status_;
  std::optional<std::string> name_;
};

template <class T>
using AXResult = std::expected<T, AXError>;

}  // namespace zuv
