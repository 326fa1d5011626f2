// An in-memory key store for tests. It behaves like the real store (an item is found, or not
// found; adding never replaces) and lets a test plant any bytes as an item, make lookups or
// additions fail with a chosen status, and count the calls. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuv/platform/key_store.hpp"

namespace zuv::platform {

class FakeKeyStore final : public KeyStoreBackend {
 public:
  // The status an addition fails with when the item already exists.
  static constexpr int kAlreadyExistsStatus = 4;

  PlatformResult<Lookup> find(std::string_view service, std::string_view account, const DataSink& sink) override;
  PlatformResult<void> add(std::string_view service, std::string_view account,
                           std::span<const std::uint8_t> data) override;

  // Stores `data` as the item, replacing any item (only tests replace).
  void plant(std::string_view service, std::string_view account, std::span<const std::uint8_t> data);
  void plant(std::string_view service, std::string_view account, std::string_view data);
  // The item's bytes, or nullopt when there is none.
  std::optional<std::vector<std::uint8_t>> item(std::string_view service, std::string_view account) const;

  // From now on every lookup (or addition) fails with this status; nullopt restores success.
  void fail_lookups(std::optional<int> status);
  void fail_additions(std::optional<int> status);

  // Runs at the start of every lookup, before the store is read (outside the fake's lock), so a
  // test can hold lookups back to line up concurrent callers.
  void before_lookup(std::function<void()> hook);
  // Runs at the start of every addition, outside the fake's lock (a test plants a competing
  // item there, as another process racing for the same name would).
  void before_add(std::function<void()> hook);

  // Makes additions behave like a store whose add is not atomic with its search (the Secret
  // Service): an addition beside an existing item succeeds and keeps a second item, while
  // lookups go on returning the oldest one.
  void keep_duplicates(bool keep);
  // How many items carry this name (more than one only with keep_duplicates).
  std::size_t count(std::string_view service, std::string_view account) const;

  std::size_t lookups() const;
  std::size_t additions() const;  // attempted additions, failed ones included

 private:
  using Name = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<Name, std::vector<std::uint8_t>> items_;    // the oldest item of each name
  std::map<Name, std::size_t> later_items_;             // further items kept beside it
  std::function<void()> before_lookup_;
  std::function<void()> before_add_;
  bool keep_duplicates_ = false;
  std::optional<int> lookup_failure_;
  std::optional<int> addition_failure_;
  std::size_t lookups_ = 0;
  std::size_t additions_ = 0;
};

}  // namespace zuv::platform
