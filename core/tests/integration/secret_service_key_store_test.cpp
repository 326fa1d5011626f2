// The local-state key over the real Secret Service backend.
//
// Each test re-runs itself inside its own session (zuv/testing/keyring_session.hpp): a private
// D-Bus session bus with an unlocked throw-away keyring, or no bus at all, and HOME and the XDG
// directories in a fresh temporary directory, so the user's own keyring is never touched. The
// child process runs the test body and its exit status is the verdict.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "zuv/store/key_store.hpp"
#include "zuv/testing/keyring_session.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using platform::KeyStoreBackend;

constexpr const char* kChildVariable = "ZUV_SECRET_SERVICE_TEST_CHILD";

bool in_child() { return std::getenv(kChildVariable) != nullptr; }

using zuv::testing::PrivateSession;

// Runs the current test again in a child process inside `session`; returns its exit status
// (-1 when it did not exit normally). `home` receives HOME and the XDG directories.
int run_test_in_child(PrivateSession session, const fs::path& home) {
  const std::string test = std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  return zuv::testing::run_in_private_session(session, {self, "--gtest_filter=" + test}, home,
                                              {std::string(kChildVariable) + "=1"});
}

class SecretServiceKeyStoreTest : public ::testing::Test {
 protected:
  // In the parent: skips when a tool is missing, else runs the test in a child session; the
  // test then returns. In the child this does nothing and the test runs its body.
  void run_in(PrivateSession session) {
    if (in_child()) return;
    if (session == PrivateSession::UnlockedKeyring) {
      if (const auto tool = zuv::testing::missing_keyring_tool()) {
        GTEST_SKIP_(("the Secret Service test needs " + *tool + ", which is not installed").c_str());
      }
    }
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-secret-service-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot create a temporary HOME";
    home_ = pattern;
    const int status = run_test_in_child(session, home_);
    EXPECT_EQ(status, 0) << "the test failed inside its session (output above)";
    if (session == PrivateSession::UnlockedKeyring) {
      EXPECT_TRUE(fs::exists(home_ / "data" / "keyrings")) << "the keyring did not live in the temporary HOME";
    }
  }

  // The keyring daemon outlives its bus for a moment and removes its own sockets meanwhile, so
  // removing the temporary HOME can race with it: retry until the tree is gone.
  void TearDown() override {
    if (home_.empty()) return;
    if (!zuv::testing::remove_private_home(home_)) ADD_FAILURE() << "could not remove the temporary HOME " << home_;
  }

  static std::optional<std::string> stored_item() {
    std::optional<std::string> data;
    const auto found = platform::system_key_store_backend().find(
        kLocalKeyService, kLocalKeyAccount,
        [&data](std::span<const std::uint8_t> bytes) { data.emplace(bytes.begin(), bytes.end()); });
    EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().message);
    return data;
  }

  fs::path home_;
};

TEST_F(SecretServiceKeyStoreTest, FirstCallCreatesTheKeyAndLaterCallsReadItBack) {
  run_in(PrivateSession::UnlockedKeyring);
  if (!in_child()) return;
  ASSERT_EQ(stored_item(), std::nullopt) << "the session's keyring starts empty";

  const auto created = load_or_create(platform::system_key_store_backend());
  ASSERT_TRUE(created.has_value()) << created.error();
  const auto stored = stored_item();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, key_to_hex(*created).view()) << "64 lower-case hex digits, nothing else";

  const auto again = SystemLocalKeyStore{}.load_or_create_key();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *created);

  // The backend never replaces an existing item.
  const std::string other(64, 'a');
  const auto replaced = platform::system_key_store_backend().add(
      kLocalKeyService, kLocalKeyAccount, {reinterpret_cast<const std::uint8_t*>(other.data()), other.size()});
  EXPECT_FALSE(replaced.has_value());
  EXPECT_EQ(stored_item(), stored);
}

TEST_F(SecretServiceKeyStoreTest, PlantedBadItemIsReportedAndLeftUnchanged) {
  run_in(PrivateSession::UnlockedKeyring);
  if (!in_child()) return;
  const std::string bad = std::string(63, 'a') + "\n";
  const auto planted = platform::system_key_store_backend().add(
      kLocalKeyService, kLocalKeyAccount, {reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()});
  ASSERT_TRUE(planted.has_value()) << planted.error().message;

  for (int call = 0; call < 2; ++call) {
    const auto key = SystemLocalKeyStore{}.load_or_create_key();
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), ZuvError::state("secure key store returned an invalid local-state key"));
  }
  EXPECT_EQ(stored_item(), bad);
}

// Locks the default collection (the user's keyring locking itself, as after a time-out).
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  GList only{collection, nullptr, nullptr};
  secret_service_lock_sync(service, &only, nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  EXPECT_TRUE(secret_collection_get_locked(collection));
  if (error) g_error_free(error);
  g_object_unref(collection);
  g_object_unref(service);
}

// How many items carry the key's name, locked ones included (nothing is unlocked to count).
std::size_t stored_item_count() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_NE(service, nullptr);
  if (service == nullptr) return 0;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  const std::string service_name(kLocalKeyService);
  const std::string account(kLocalKeyAccount);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  const std::size_t count = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
  g_object_unref(service);
  return count;
}

// A locked keyring that cannot be unlocked (no one can answer the prompt) is an error, both
// when the key exists and when it would be created: never a second key.
TEST_F(SecretServiceKeyStoreTest, ALockedCollectionIsAnErrorNeverASecondKey) {
  run_in(PrivateSession::UnlockedKeyring);
  if (!in_child()) return;
  lock_default_collection();
  for (int call = 0; call < 2; ++call) {
    const auto key = SystemLocalKeyStore{}.load_or_create_key();
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, ZuvError::Kind::Platform) << key.error();
  }
  EXPECT_EQ(stored_item_count(), 0u) << "nothing was created while locked";
}

TEST_F(SecretServiceKeyStoreTest, AKeyInALockedCollectionIsAnErrorNeverASecondKey) {
  run_in(PrivateSession::UnlockedKeyring);
  if (!in_child()) return;
  const auto created = load_or_create(platform::system_key_store_backend());
  ASSERT_TRUE(created.has_value()) << created.error();
  lock_default_collection();
  for (int call = 0; call < 2; ++call) {
    const auto key = SystemLocalKeyStore{}.load_or_create_key();
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, ZuvError::Kind::Platform) << key.error();
    EXPECT_TRUE(key.error().message.starts_with("macOS Keychain lookup failed (status ")) << key.error();
  }
  EXPECT_EQ(stored_item_count(), 1u) << "the locked key stays the only one";
}

TEST_F(SecretServiceKeyStoreTest, WithoutASecretServiceTheKeyStoreFailsAndWritesNothing) {
  run_in(PrivateSession::WithoutBus);
  if (!in_child()) return;
  const auto key = SystemLocalKeyStore{}.load_or_create_key();
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind, ZuvError::Kind::Platform);
  EXPECT_TRUE(key.error().message.starts_with("macOS Keychain lookup failed (status ")) << key.error();
  // Nothing anywhere in HOME: no plaintext fallback.
  for (const auto& entry : fs::recursive_directory_iterator(std::getenv("HOME"))) {
    EXPECT_TRUE(entry.is_directory()) << "unexpected file " << entry.path();
  }
}

}  // namespace
}  // namespace zuv
