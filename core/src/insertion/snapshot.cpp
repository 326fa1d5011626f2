#include "zuv/insertion/snapshot.hpp"

#include "zuv/base/secret.hpp"

namespace zuv {

Snapshot::Snapshot(Snapshot&& other) noexcept
    : value(std::move(other.value)), location(other.location), length(other.length) {
  wipe(other.value);
}

Snapshot& Snapshot::operator=(const Snapshot& other) {
  if (this != &other) {
    wipe(value);
    value = other.value;
    location = other.location;
    length = other.length;
  }
  return *this;
}

Snapshot& Snapshot::operator=(Snapshot&& other) noexcept {
  if (this != &other) {
    wipe(value);
    value = std::move(other.value);
    wipe(other.value);
    location = other.location;
    length = other.length;
  }
  return *this;
}

Snapshot::~Snapshot() { wipe(value); }

}  // namespace zuv
