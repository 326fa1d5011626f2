#include "zuv/base/secret.hpp"

#include <sodium.h>

namespace zuv {

void secure_zero(void* data, std::size_t size) noexcept {
  if (size != 0) sodium_memzero(data, size);
}

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    // Wipe first: assigning a shorter value would otherwise leave the old tail in capacity.
    clear();
    chars_ = other.chars_;
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    clear();
    chars_ = std::move(other.chars_);  // propagating allocator: the buffer moves, ours is released
    other.clear();
  }
  return *this;
}

void SecretString::clear() noexcept {
  secure_zero(chars_.data(), chars_.size());
  chars_.clear();
}

bool operator==(const SecretString& a, const SecretString& b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::string& text) noexcept {
  secure_zero(text.data(), text.capacity());
  text.clear();
}

}  // namespace zuv
