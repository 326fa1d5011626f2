// The confirmation rule of a display-name change: the answer must describe exactly the signed-in
// account with exactly the requested name.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/dispatch/profile_actions.hpp"

namespace zuv::app {
namespace {

using fixtures::AppFixture;

class NameConfirmation : public AppFixture {};

TEST_F(NameConfirmation, OnlyAnExactAnswerChangesTheStoredName) {
  const CommandFailure not_confirmed("invalid_cloud_response", "Zuv could not confirm the name change. Try again.");
  sign_in("Ada@Example.com");
  const CloudAccount exact{.id = "acct-1", .email = "Ada@Example.com", .display_name = "Grace"};
  struct Case {
    const char* what;
    CloudAccount answer;
  };
  const std::vector<Case> refused = {
      {"another id", CloudAccount{.id = "acct-2", .email = exact.email, .display_name = "Grace"}},
      {"the e-mail in another case", CloudAccount{.id = "acct-1", .email = "ada@example.com", .display_name = "Grace"}},
      {"no name", CloudAccount{.id = "acct-1", .email = exact.email}},
      {"the name in another case", CloudAccount{.id = "acct-1", .email = exact.email, .display_name = "grace"}},
      {"a disabled account",
       CloudAccount{.id = "acct-1", .email = exact.email, .display_name = "Grace", .disabled = true}},
  };
  const SecretString token(this->token());
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto staged = profile_name::stage_name_update(*lock(), token, c.answer, "Grace");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), not_confirmed);
    EXPECT_EQ(lock()->secure.session->account.display_name, "Ada");
  }

  // A token of another session: the answer came too late for this one.
  auto stale = profile_name::stage_name_update(*lock(), SecretString("another-token"), exact, "Grace");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), fixtures::kAuthCancelled);

  auto staged = profile_name::stage_name_update(*lock(), token, exact, "Grace");
  ASSERT_TRUE(staged);
  EXPECT_EQ(*staged, std::optional<std::string>("Ada"));
  EXPECT_EQ(lock()->secure.session->account.display_name, "Grace");

  lock()->secure.session.reset();
  auto signed_out = profile_name::stage_name_update(*lock(), token, exact, "Grace");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), fixtures::kAuthCancelled);
}

}  // namespace
}  // namespace zuv::app
