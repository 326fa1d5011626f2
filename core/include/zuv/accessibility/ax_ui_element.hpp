// An owned reference to one accessibility element: the only way the program reads and writes
// other applications' fields. Copies share the element object, and with it the messaging
// time-out; dropping the last copy gives the reference back. Any thread.
//
// The convention every caller relies on: a missing value is not an error. When the element
// answers "no value" (-25212), the readers return success with nothing, and
// is_attribute_settable returns false. Typed readers give nothing for a value of another kind.
// Every call blocks for at most the element's time-out.
//
// Names are passed as zero-terminated UTF-8: a name with a zero byte fails with
// IllegalArgument naming the byte's position, without any accessibility call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/accessibility/ax_error.hpp"
#include "zuv/accessibility/ax_value.hpp"
#include "zuv/platform/accessibility.hpp"

namespace zuv {

using AXPoint = platform::AxPoint;
using AXSize = platform::AxSize;
using AXRange = platform::AxRange;

class AXUIElement {
 public:
  // Takes over one reference; nothing for null.
  static std::optional<AXUIElement> adopt(platform::AxRef retained);
  // The application element of a process.
  static std::optional<AXUIElement> from_pid(std::int32_t pid);

  AXUIElement(const AXUIElement& other);
  AXUIElement& operator=(const AXUIElement& other);
  AXUIElement(AXUIElement&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }
  AXUIElement& operator=(AXUIElement&& other) noexcept;
  ~AXUIElement();

  // The value; nothing for "no value" or a null answer.
  AXResult<std::optional<AXValue>> attribute(std::string_view name) const;
  // Text, the plain text of attributed text, or a URL's absolute string; nothing otherwise.
  AXResult<std::optional<std::string>> string_attribute(std::string_view name) const;
  // Only a boolean value counts (a number does not).
  AXResult<std::optional<bool>> bool_attribute(std::string_view name) const;
  // Only a number that is neither boolean nor floating counts.
  AXResult<std::optional<std::int64_t>> i64_attribute(std::string_view name) const;
  AXResult<std::optional<AXPoint>> point_attribute(std::string_view name) const;
  AXResult<std::optional<AXSize>> size_attribute(std::string_view name) const;
  AXResult<std::optional<AXRange>> range_attribute(std::string_view name) const;
  AXResult<std::optional<AXUIElement>> element_attribute(std::string_view name) const;
  AXResult<std::optional<AXValue>> parameterized_attribute(std::string_view name,
                                                           const AXValue& parameter) const;
  // Entries that are not text are skipped. Errors are named "attribute_names" and
  // "parameterized_attribute_names".
  AXResult<std::vector<std::string>> attribute_names() const;
  AXResult<std::vector<std::string>> parameterized_attribute_names() const;
  // False for "no value".
  AXResult<bool> is_attribute_settable(std::string_view name) const;
  AXResult<void> set_attribute(std::string_view name, const AXValue& value) const;
  // Failure when the value cannot be made.
  AXResult<void> set_string_attribute(std::string_view name, std::string_view text) const;
  AXResult<void> set_range_attribute(std::string_view name, std::int64_t location,
                                     std::int64_t length) const;
  // Error named "AXUIElementGetPid".
  AXResult<std::int32_t> pid() const;
  // The time-out of every later call through this element and its copies; 0 restores the
  // default. Error named "set_timeout".
  AXResult<void> set_timeout(float seconds) const;

  // Borrowed; stays owned by this element.
  platform::AxRef raw() const { return ref_; }

 private:
  explicit AXUIElement(platform::AxRef retained) : ref_(retained) {}
  platform::AxRef ref_;
};

}  // namespace zuv
