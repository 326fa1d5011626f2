#include "zuv/platform/fake_key_store.hpp"

namespace zuv::platform {

PlatformResult<KeyStoreBackend::Lookup> FakeKeyStore::find(std::string_view service, std::string_view account,
                                                           const DataSink& sink) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = before_lookup_;
  }
  if (hook) hook();
  std::vector<std::uint8_t> copy;
  {
    std::lock_guard lock(mutex_);
    ++lookups_;
    if (lookup_failure_) return std::unexpected(PlatformError{"fake key store lookup failed", *lookup_failure_});
    const auto it = items_.find(Name(service, account));
    if (it == items_.end()) return Lookup::NotFound;
    copy = it->second;
  }
  // The sink runs outside the lock, so it may call back into the store.
  sink(copy);
  return Lookup::Found;
}

PlatformResult<void> FakeKeyStore::add(std::string_view service, std::string_view account,
                                       std::span<const std::uint8_t> data) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = before_add_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  ++additions_;
  if (addition_failure_) return std::unexpected(PlatformError{"fake key store addition failed", *addition_failure_});
  const auto [it, inserted] = items_.try_emplace(Name(service, account), data.begin(), data.end());
  if (!inserted) {
    if (!keep_duplicates_) {
      return std::unexpected(PlatformError{"fake key store already holds this item", kAlreadyExistsStatus});
    }
    ++later_items_[Name(service, account)];
  }
  return {};
}

void FakeKeyStore::before_add(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  before_add_ = std::move(hook);
}

void FakeKeyStore::keep_duplicates(bool keep) {
  std::lock_guard lock(mutex_);
  keep_duplicates_ = keep;
}

std::size_t FakeKeyStore::count(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  const Name name(service, account);
  if (!items_.contains(name)) return 0;
  const auto later = later_items_.find(name);
  return 1 + (later == later_items_.end() ? 0 : later->second);
}

void FakeKeyStore::plant(std::string_view service, std::string_view account, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(Name(service, account), std::vector<std::uint8_t>(data.begin(), data.end()));
}

void FakeKeyStore::plant(std::string_view service, std::string_view account, std::string_view data) {
  plant(service, account, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

std::optional<std::vector<std::uint8_t>> FakeKeyStore::item(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(Name(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void FakeKeyStore::fail_lookups(std::optional<int> status) {
  std::lock_guard lock(mutex_);
  lookup_failure_ = status;
}

void FakeKeyStore::fail_additions(std::optional<int> status) {
  std::lock_guard lock(mutex_);
  addition_failure_ = status;
}

void FakeKeyStore::before_lookup(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  before_lookup_ = std::move(hook);
}

std::size_t FakeKeyStore::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

std::size_t FakeKeyStore::additions() const {
  std::lock_guard lock(mutex_);
  return additions_;
}

}  // namespace zuv::platform
