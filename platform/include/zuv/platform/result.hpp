// The result of a platform service call. Platform backends sit below the core library, so
// they report their own plain error; the core turns it into a ZuvError at its call site.
#pragma once

#include <expected>
#include <string>

namespace zuv::platform {

struct PlatformError {
  std::string message;  // the backend's own display text
  int status = 0;       // the backend's status code, when it has one

  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

template <class T>
using PlatformResult = std::expected<T, PlatformError>;

}  // namespace zuv::platform
