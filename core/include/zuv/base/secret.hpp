// Containers for secrets (tokens, credentials, passwords, keys) that leave no copies behind.
//
// Every buffer is allocated through ZeroingAllocator, which wipes the whole allocation (the
// full capacity, not only the live elements) before handing it back, so growth, moves,
// assignment and destruction never leave secret bytes in freed memory. Moves hand the buffer
// over, so a moved-from container holds nothing. Never log, print or snapshot these values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zuv {

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot elide
// (sodium_memzero). A null `data` is allowed when `size` is 0.
void secure_zero(void* data, std::size_t size) noexcept;

// A standard allocator whose deallocate wipes the n elements it is given back (the whole
// allocation) before releasing the memory through `Upstream`. `Upstream` exists so tests can
// observe the memory at release time; production code uses the default.
template <class T, class Upstream = std::allocator<T>>
class ZeroingAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = typename std::allocator_traits<Upstream>::is_always_equal;

  template <class U>
  struct rebind {
    using other = ZeroingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };

  ZeroingAllocator() = default;
  explicit ZeroingAllocator(Upstream upstream) : upstream_(std::move(upstream)) {}
  template <class U, class UpstreamU>
  ZeroingAllocator(const ZeroingAllocator<U, UpstreamU>& other) : upstream_(other.upstream()) {}

  T* allocate(std::size_t n) { return std::allocator_traits<Upstream>::allocate(upstream_, n); }

  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    std::allocator_traits<Upstream>::deallocate(upstream_, p, n);
  }

  const Upstream& upstream() const { return upstream_; }

  template <class U, class UpstreamU>
  friend bool operator==(const ZeroingAllocator& a, const ZeroingAllocator<U, UpstreamU>& b) {
    return a.upstream_ == b.upstream();
  }

 private:
  [[no_unique_address]] Upstream upstream_;
};

// Secret binary data (keys, nonces, decrypted blobs). Moving transfers the buffer.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Secret text. The characters live in a zeroing heap buffer only: there is no small-string
// buffer inside the object, and no implicit conversion to std::string (which would copy the
// secret into memory nobody wipes). Not NUL-terminated: use view() / data() with size().
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : chars_(text.begin(), text.end()) {}
  SecretString(const SecretString& other) = default;
  // The moved-from string is left empty (its old buffer, if any, travels with the move).
  SecretString(SecretString&& other) noexcept : chars_(std::move(other.chars_)) { other.clear(); }
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString() = default;  // the allocator wipes the buffer

  std::string_view view() const { return {chars_.data(), chars_.size()}; }
  const char* data() const { return chars_.data(); }
  std::size_t size() const { return chars_.size(); }
  bool empty() const { return chars_.empty(); }

  void append(std::string_view text) { chars_.insert(chars_.end(), text.begin(), text.end()); }
  void push_back(char c) { chars_.push_back(c); }
  void reserve(std::size_t capacity) { chars_.reserve(capacity); }
  // Wipes the characters and empties the string; the capacity is kept.
  void clear() noexcept;

  // Constant-time in the contents (sodium_memcmp); only the lengths are compared in plain.
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept;

 private:
  std::vector<char, ZeroingAllocator<char>> chars_;
};

// Overwrites a std::string's whole buffer (data() up to capacity()) with zeros and clears it.
// For the rare place a library hands us a secret in a std::string. The buffer is kept.
void wipe(std::string& text) noexcept;

}  // namespace zuv
