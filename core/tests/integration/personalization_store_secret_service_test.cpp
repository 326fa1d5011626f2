// The personalisation file with the local-state key held by the real Secret Service.
//
// The test re-runs itself inside a session of its own (zuv/testing/keyring_session.hpp): a
// private D-Bus session bus with an unlocked throw-away keyring and HOME in a fresh temporary
// directory, so the user's own keyring is never touched. The child runs the body; its exit
// status is the verdict.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zuv/personalization/personalization_store.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/testing/fake_local_key_store.hpp"
#include "zuv/testing/keyring_session.hpp"

namespace zuv::personalization {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "ZUV_PERSONALIZATION_KEYRING_TEST_CHILD";

bool in_child() { return std::getenv(kChildVariable) != nullptr; }

TEST(PersonalizationStoreSecretService, SavesAndLoadsUnderTheKeyringsKey) {
  if (!in_child()) {
    if (const auto tool = zuv::testing::missing_keyring_tool()) {
      GTEST_SKIP() << "the Secret Service test needs " << *tool << ", which is not installed";
    }
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-personalization-keyring-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot create a temporary HOME";
    const fs::path home = pattern;
    const std::string test = std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const int status = zuv::testing::run_in_private_session(
        zuv::testing::PrivateSession::UnlockedKeyring,
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test}, home,
        {std::string(kChildVariable) + "=1"});
    EXPECT_EQ(status, 0) << "the test failed inside its session (output above)";
    EXPECT_TRUE(fs::exists(home / "data" / "keyrings")) << "the keyring did not live in the temporary HOME";
    EXPECT_TRUE(zuv::testing::remove_private_home(home)) << "could not remove the temporary HOME " << home;
    return;
  }

  const fs::path account = fs::path(std::getenv("HOME")) / "account";
  const fs::path path = account / std::string(kPersonalizationFileName);
  PersonalizationState state;
  state.lexicon.add("Zuv");
  state.vocabulary_sync.remove("Old");
  ASSERT_TRUE(state.learning.observe_spelling("teh", "the", 1'700'000'000'000).has_value());
  state.corrections.record("adress", "address");
  state.acknowledge_correction("adress");
  state.vocabulary_sync.deletion_fences.restore_privacy(
      LocalFenceProjection(PrivacyDomain::Vocabulary, PrivacyIndexKey{}));

  // No file yet: the empty state, and nothing is created.
  auto fresh = PersonalizationStore<>(path).load_or_default();
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(*fresh, PersonalizationState{});
  EXPECT_FALSE(fs::exists(account));

  // The first save creates the key in the keyring; each store made afterwards fetches it again.
  ASSERT_TRUE(PersonalizationStore<>(path).save(state).has_value());
  auto loaded = PersonalizationStore<>(path).load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, state);
  auto again = PersonalizationStore<>(path).load_or_default();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, state);

  // The file is sealed under the keyring's key, not any other.
  const auto key = SystemLocalKeyStore{}.load_or_create_key();
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_TRUE(read_decrypt(path, *key).has_value());
  EXPECT_EQ(PersonalizationStore<zuv::testing::FakeLocalKeyStore>(path).load().error(),
            ZuvError::state(std::string(kAuthenticationFailed)));
}

}  // namespace
}  // namespace zuv::personalization
