// A password sign-in shows the account's learned rows from its own protected stores, and a store
// that cannot be read hides every personal list and says why: through the program's set-up hook
// and command entry against the fake Zuv Cloud.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "command_reply.hpp"
#include "headless_computer.hpp"
#include "learning_fixtures.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/personal_lists.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;

const std::string kEmail = "Ada@Example.test";
const std::string kPassword = "Correct-Horse-9";

class SignInLists : public ::testing::Test {
 protected:
  SignInLists() {
    cloud_.seed_account("acct-1", kEmail, kPassword);
    computer_ = std::make_unique<fixtures::HeadlessComputer>(cloud_);
  }
  ~SignInLists() override { cloud_.release(); }

  fs::path account_dir() const { return account_runtime_dir(computer_->data_dir, "acct-1"); }

  // Learns a spelling and a term into the account's personalisation store, sealed under `keys`;
  // answers the rows its lists must show.
  nlohmann::json plant_learning(const testing::FakeLocalKeyStore& keys) {
    return fixtures::plant_learning(account_dir(), "acct-1", keys);
  }

  fixtures::Reply login() {
    return computer_->action("auth.login", {{"email", kEmail}, {"password", kPassword}, {"flowId", "flow-1"}});
  }

  testing::FakeCloud cloud_;
  std::unique_ptr<fixtures::HeadlessComputer> computer_;
};

TEST_F(SignInLists, TheAccountsLearnedRowsShowAfterSigningIn) {
  const nlohmann::json rows = plant_learning(computer_->keys);
  ASSERT_FALSE(rows["learned"].empty());
  ASSERT_FALSE(rows["corrections"].empty());
  ASSERT_EQ(computer_->at("/learned"), nlohmann::json::array());

  const fixtures::Reply reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(computer_->at("/learned"), rows["learned"]);
  EXPECT_EQ(computer_->at("/corrections"), rows["corrections"]);
  EXPECT_EQ(computer_->at("/privacyLocalReady"), true);
  EXPECT_EQ(computer_->at("/syncError"), nullptr);
  // The reply carries the same lists the window is shown.
  EXPECT_EQ(reply.value["snapshot"]["learned"], rows["learned"]);
}

TEST_F(SignInLists, AStoreFromAnotherComputerHidesEveryListAfterSigningIn) {
  plant_learning(testing::FakeLocalKeyStore());  // a key this computer does not have

  const fixtures::Reply reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;  // the sign-in itself succeeds
  EXPECT_EQ(computer_->at("/account/authenticated"), true);
  for (const char* list : {"/vocabulary", "/corrections", "/learned", "/contextGraph", "/snippets"}) {
    EXPECT_EQ(computer_->at(list), nlohmann::json::array()) << list;
  }
  EXPECT_EQ(computer_->at("/privacyLocalReady"), false);
  EXPECT_EQ(computer_->at("/syncLocalError"), std::string(kRuntimePersonalizationUnavailableMessage));
  EXPECT_EQ(computer_->at("/syncError"), std::string(kRuntimePersonalizationUnavailableMessage));
  EXPECT_EQ(computer_->at("/syncErrorScope"), "local");
  EXPECT_EQ(computer_->at("/syncStatus"), "needs_attention");
}

}  // namespace
}  // namespace zuv::app
