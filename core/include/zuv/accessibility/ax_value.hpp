// An owned reference to one accessibility value of any kind: text, attributed text, URL,
// number, boolean, point, size, rectangle, range, error code, element, array, dictionary, data,
// text marker, text marker range or null. Dropping it gives the reference back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zuv/platform/accessibility.hpp"

namespace zuv {

class AXUIElement;

class AXValue {
 public:
  // Takes over one reference; nothing for null.
  static std::optional<AXValue> adopt(platform::AxRef retained);
  // A range value (UTF-16 location and length); nothing when it cannot be made.
  static std::optional<AXValue> from_range(std::int64_t location, std::int64_t length);

  AXValue(AXValue&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }
  AXValue& operator=(AXValue&& other) noexcept;
  AXValue(const AXValue&) = delete;
  AXValue& operator=(const AXValue&) = delete;
  ~AXValue();

  platform::AxValueKind kind() const;
  // The text, the plain text of attributed text, or a URL's absolute string; nothing for any
  // other kind and for text that is not valid UTF-8.
  std::optional<std::string> as_string() const;
  // A retained element; nothing unless the value is an element.
  std::optional<AXUIElement> as_element() const;
  // The entries of an array (null entries skipped); nothing unless the value is an array.
  std::optional<std::vector<AXValue>> as_array() const;

  // Borrowed; stays owned by this value.
  platform::AxRef raw() const { return ref_; }

 private:
  explicit AXValue(platform::AxRef retained) : ref_(retained) {}
  platform::AxRef ref_;
};

// Reads a bridge string handle (and releases it): its UTF-8 bytes up to the first zero, only
// when they are valid UTF-8. Nothing for null or any failure.
std::optional<std::string> take_ax_string(platform::AxRef string);

}  // namespace zuv
