#include "zuv/store/key_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "zuv/platform/fake_key_store.hpp"

namespace zuv {
namespace {

static_assert(LocalKeyStore<SystemLocalKeyStore>);

constexpr std::string_view kLowerHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr std::string_view kUpperHex = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";

LocalStateKey counting_key() {
  LocalStateKey key;
  for (std::size_t i = 0; i < LocalStateKey::kSize; ++i) key.mutable_bytes()[i] = static_cast<std::uint8_t>(i);
  return key;
}

std::string stored_text(const platform::FakeKeyStore& backend) {
  const auto item = backend.item(kLocalKeyService, kLocalKeyAccount);
  return item ? std::string(item->begin(), item->end()) : std::string("<none>");
}

TEST(KeyStoreTest, HexFormIsLowerCaseAndBothCasesDecode) {
  EXPECT_EQ(key_to_hex(counting_key()).view(), kLowerHex);
  ASSERT_TRUE(key_from_hex(kLowerHex).has_value());
  EXPECT_EQ(*key_from_hex(kLowerHex), counting_key());
  EXPECT_EQ(*key_from_hex(kUpperHex), counting_key());
}

TEST(KeyStoreTest, FirstCallCreatesTheItemAndLaterCallsReadItBack) {
  platform::FakeKeyStore backend;
  const auto created = load_or_create(backend);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_NE(*created, LocalStateKey{});
  EXPECT_EQ(stored_text(backend), key_to_hex(*created).view());
  EXPECT_EQ(backend.additions(), 1u);

  const std::size_t lookups_before = backend.lookups();
  for (int i = 0; i < 3; ++i) {
    const auto again = load_or_create(backend);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *created);
  }
  EXPECT_EQ(backend.lookups(), lookups_before + 3) << "every call asks the store again";
  EXPECT_EQ(backend.additions(), 1u);
}

TEST(KeyStoreTest, AcceptedStoredForms) {
  const std::string hex(kLowerHex);
  const std::string upper(kUpperHex);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"exact", hex},
      {"trailing line break", hex + "\n"},
      {"spaces around", "  " + hex + "  "},
      {"tabs and CRLF", "\t" + hex + "\r\n"},
      {"Unicode white space (U+3000, U+0085)", "\u3000" + hex + "\u0085"},
      {"upper case", upper},
      {"mixed case", hex.substr(0, 32) + upper.substr(32)},
  };
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(name);
    platform::FakeKeyStore backend;
    backend.plant(kLocalKeyService, kLocalKeyAccount, stored);
    const auto key = load_or_create(backend);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(*key, counting_key());
    EXPECT_EQ(stored_text(backend), stored);
    EXPECT_EQ(backend.additions(), 0u);
  }
}

TEST(KeyStoreTest, RefusedStoredFormsAreReportedAndLeftUnchanged) {
  const std::string hex(kLowerHex);
  const std::string invalid = "secure key store returned an invalid local-state key";
  const std::string not_utf8 = "Keychain value was not UTF-8";
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"63 digits", hex.substr(0, 63), invalid},
      {"65 digits", hex + "0", invalid},
      {"one non-hex character", "g" + hex.substr(1), invalid},
      {"white space inside", hex.substr(0, 32) + " " + hex.substr(33), invalid},
      {"empty", "", invalid},
      {"only white space", " \n", invalid},
      {"0x prefix", "0x" + hex.substr(2), invalid},
      {"zero-width space is not trimmed", hex + "\u200b", invalid},
      {"not UTF-8", hex.substr(0, 63) + "\xff", not_utf8},
      {"lone continuation byte", "\x80" + hex, not_utf8},
  };
  for (const auto& [name, stored, message] : cases) {
    SCOPED_TRACE(name);
    platform::FakeKeyStore backend;
    backend.plant(kLocalKeyService, kLocalKeyAccount, stored);
    for (int call = 0; call < 2; ++call) {  // reported again, never repaired
      const auto key = load_or_create(backend);
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error(), ZuvError::state(message));
    }
    EXPECT_EQ(stored_text(backend), stored);
    EXPECT_EQ(backend.additions(), 0u);
  }
}

TEST(KeyStoreTest, LookupFailureCreatesNothing) {
  platform::FakeKeyStore backend;
  backend.fail_lookups(-25308);
  const auto key = load_or_create(backend);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().display(),
            "platform error: macOS Keychain lookup failed (status -25308); existing keys were not changed");
  EXPECT_EQ(backend.additions(), 0u);
  EXPECT_FALSE(backend.item(kLocalKeyService, kLocalKeyAccount).has_value());
}

TEST(KeyStoreTest, CreationFailureReportsTheStatusAndStoresNothing) {
  platform::FakeKeyStore backend;
  backend.fail_additions(-61);
  const auto key = load_or_create(backend);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(),
            ZuvError::platform(
                "macOS Keychain could not create Zuv's local-state key (status -61); existing keys were not changed"));
  EXPECT_FALSE(backend.item(kLocalKeyService, kLocalKeyAccount).has_value());

  backend.fail_additions(std::nullopt);
  EXPECT_TRUE(load_or_create(backend).has_value()) << "the next call creates the key";
}

TEST(KeyStoreTest, ConcurrentFirstCallsAgreeOnOneKey) {
  platform::FakeKeyStore backend;
  constexpr int kThreads = 8;
  // Every thread's first lookup answers "not found" only once all threads have asked.
  std::latch all_asked(kThreads);
  std::atomic<int> first_lookups{0};
  backend.before_lookup([&] {
    if (first_lookups.fetch_add(1) < kThreads) all_asked.arrive_and_wait();
  });
  std::vector<Result<LocalStateKey>> results(kThreads, fail(ZuvError::state("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { results[i] = load_or_create(backend); });
  for (auto& t : threads) t.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, *results[0]);
  }
  EXPECT_EQ(backend.additions(), 1u);
  EXPECT_EQ(stored_text(backend), key_to_hex(*results[0]).view());
}

// Another process adds its own item between our search and our add, and the store keeps both
// (its search and add are not one atomic step). Lookups return the oldest: the call must use
// that key, or it would seal files under a key nobody finds again.
TEST(KeyStoreTest, ACreationRaceLostToAnotherProcessUsesTheStoredKey) {
  platform::FakeKeyStore backend;
  backend.keep_duplicates(true);
  const std::string competitor(kLowerHex);
  backend.before_add([&] { backend.plant(kLocalKeyService, kLocalKeyAccount, competitor); });
  const auto key = load_or_create(backend);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(backend.count(kLocalKeyService, kLocalKeyAccount), 2u);
  EXPECT_EQ(*key, counting_key());
  backend.before_add(nullptr);
  EXPECT_EQ(load_or_create(backend).value(), *key) << "later calls agree";
}

// A store that accepts the addition and then cannot give the item back.
class VanishingStore final : public platform::KeyStoreBackend {
 public:
  explicit VanishingStore(bool locked_after_add) : locked_after_add_(locked_after_add) {}
  platform::PlatformResult<Lookup> find(std::string_view, std::string_view, const DataSink&) override {
    if (added_ && locked_after_add_) return std::unexpected(platform::PlatformError{"item is locked", -25308});
    return Lookup::NotFound;
  }
  platform::PlatformResult<void> add(std::string_view, std::string_view, std::span<const std::uint8_t>) override {
    added_ = true;
    return {};
  }

 private:
  bool locked_after_add_;
  bool added_ = false;
};

TEST(KeyStoreTest, AKeyThatCannotBeReadBackIsAnErrorNotTheKeyMadeHere) {
  VanishingStore lost(false);
  EXPECT_EQ(load_or_create(lost).error(), ZuvError::platform(key_create_failed_message(-25300)));
  VanishingStore locked(true);
  EXPECT_EQ(load_or_create(locked).error(), ZuvError::platform(key_lookup_failed_message(-25308)));
}

TEST(KeyStoreTest, MovedFromKeyIsWiped) {
  LocalStateKey key = counting_key();
  LocalStateKey taken(std::move(key));
  EXPECT_EQ(taken, counting_key());
  EXPECT_EQ(key, LocalStateKey{});  // NOLINT(bugprone-use-after-move): the wipe is the point
}

}  // namespace
}  // namespace zuv
