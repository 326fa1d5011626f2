// The operating system's store of small secret items (on Linux, the Secret Service), each
// named by a service and an account. The core keeps its local-state key there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "zuv/platform/result.hpp"

namespace zuv::platform {

class KeyStoreBackend {
 public:
  enum class Lookup { Found, NotFound };
  // Receives a found item's data. The bytes are only valid during the call: copy them into
  // storage that is wiped on release.
  using DataSink = std::function<void(std::span<const std::uint8_t>)>;

  virtual ~KeyStoreBackend() = default;

  // Looks up the item. Found: `sink` has been called once with its data, exactly as stored.
  // NotFound: no such item exists. Any other outcome (no store reachable, a locked or
  // unreadable item, a refused request) is an error with the backend's message and status.
  virtual PlatformResult<Lookup> find(std::string_view service, std::string_view account, const DataSink& sink) = 0;

  // Adds a new item holding `data`. Never replaces: when an item already exists the call
  // fails and the existing item is left as it is. Errors carry the backend's message and
  // status.
  virtual PlatformResult<void> add(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data) = 0;
};

// The process-wide Secret Service backend (libsecret over the session bus). There is no
// fallback: without a reachable Secret Service every call fails and nothing is written.
KeyStoreBackend& system_key_store_backend();

}  // namespace zuv::platform
