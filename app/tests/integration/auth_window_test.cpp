// Account creation in the real program's window, by keyboard only: a fresh home, the program
// (the test launcher, whose cloud client trusts the fake Zuv Cloud) signed out at its welcome
// screen, and a user who moves with Tab and Shift+Tab, types with XTest and confirms with
// Return. The fake cloud's mailbox gives the e-mailed code; its account store shows the result,
// and a sign-in with the password ends at the first setup step.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "zuv/testing/fake_cloud.hpp"

// Last: X11's macros (Bool, Status, None) would break headers that follow them.
#include "program_window.hpp"

namespace zuv::app::window_test {
namespace {

using zuv::testing::FakeCloud;
using zuv::testing::FakeMail;

// The heading of the first setup step after a sign-in.
constexpr const char* kFirstSetupTitle = "Allow microphone access";

class AuthWindowTest : public ProgramWindowTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramWindowTest::SetUp());
    if (IsSkipped()) return;
    cloud_ = std::make_unique<FakeCloud>();
    anchor_ = desktop_->home() / "cloud-anchor.pem";
    cloud_->write_trust_anchor(anchor_);
  }

  void TearDown() override {
    ProgramWindowTest::TearDown();
    if (cloud_) cloud_->release();
  }

  void launch_signed_out() {
    ASSERT_FALSE(std::filesystem::exists(data_dir())) << "the home is not fresh";
    ASSERT_NO_FATAL_FAILURE(
        launch({"--cloud-trust-anchor", anchor_.string()}, environment(cloud_->base_url()), "Create account"));
  }

  void press_return() { ASSERT_TRUE(zuv::testing::press_key(display_, "Return")); }

  std::unique_ptr<FakeCloud> cloud_;
  std::filesystem::path anchor_;
};

TEST_F(AuthWindowTest, ANewAccountIsCreatedVerifiedAndSignedInWithTheKeyboardAlone) {
  ASSERT_NO_FATAL_FAILURE(launch_signed_out());
  const std::string email = "grace@example.com";
  const std::string password = "Correct-Horse-9";

  ASSERT_NO_FATAL_FAILURE(move_focus_to("Create account"));
  ASSERT_NO_FATAL_FAILURE(press_return());
  ASSERT_TRUE(eventually_shows("Create your account")) << shown_text();

  ASSERT_NO_FATAL_FAILURE(move_focus_to("Name"));
  ASSERT_NO_FATAL_FAILURE(type("Grace Hopper"));
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Email"));
  ASSERT_NO_FATAL_FAILURE(type(email));
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Password"));
  ASSERT_NO_FATAL_FAILURE(type(password));
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Confirm password"));
  ASSERT_NO_FATAL_FAILURE(type(password + "x"));

  // A confirmation that differs is caught in the form: nothing reaches the cloud.
  ASSERT_NO_FATAL_FAILURE(press_return());
  EXPECT_TRUE(eventually_shows("Passwords don’t match.")) << shown_text();
  EXPECT_EQ(cloud_->request_count("POST", "v1/auth/email-code/request"), 0u);

  // Back to the confirmation (Shift+Tab from wherever the focus stayed), retyped.
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Confirm password", "Shift_L+Tab"));
  ASSERT_TRUE(zuv::testing::press_chord(display_, {"Control_L", "a"}));
  ASSERT_NO_FATAL_FAILURE(type(password));
  ASSERT_NO_FATAL_FAILURE(press_return());

  // The code view takes the focus to its field; the code comes from the fake's mailbox.
  ASSERT_TRUE(eventually_shows("Verify your email", 30s)) << shown_text();
  EXPECT_EQ(cloud_->request_count("POST", "v1/auth/email-code/request"), 1u);
  const auto mail = cloud_->last_mail(email, FakeMail::Kind::EmailCode);
  ASSERT_TRUE(mail) << "the fake mailed no code";
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Email code"));
  ASSERT_NO_FATAL_FAILURE(type(mail->secret));
  ASSERT_NO_FATAL_FAILURE(press_return());

  // The fake holds a verified account with the name and password exactly as typed.
  ASSERT_TRUE(zuv::testing::eventually(
      [&] {
        const auto account = cloud_->account(email);
        return account && account->email_verified;
      },
      30s))
      << "the account was never verified; the window shows:\n"
      << shown_text();
  const auto account = cloud_->account(email);
  EXPECT_EQ(account->display_name.value_or(""), "Grace Hopper");
  EXPECT_EQ(account->password, password);
  EXPECT_EQ(account->email, email);

  // The verified address then signs in with the password it was created with: the walk ends
  // signed in, at the first setup step, with one session issued and this computer enrolled.
  ASSERT_TRUE(eventually_shows(kFirstSetupTitle, 30s)) << shown_text();
  EXPECT_FALSE(shows("Verify your email")) << shown_text();
  EXPECT_EQ(cloud_->request_count("POST", "v1/auth/login"), 1u);
  EXPECT_EQ(cloud_->issued_session_tokens().size(), 1u);
  EXPECT_EQ(cloud_->request_count("POST", "v1/devices"), 1u);
}

TEST_F(AuthWindowTest, AWrongPasswordIsRefusedAndTheRightOneLogsIn) {
  const std::string email = "ada@example.com";
  const std::string password = "Correct-Horse-9";
  cloud_->seed_account("acct-ada", email, password);
  ASSERT_NO_FATAL_FAILURE(launch_signed_out());

  ASSERT_NO_FATAL_FAILURE(move_focus_to("Log in"));
  ASSERT_NO_FATAL_FAILURE(press_return());
  ASSERT_TRUE(eventually_shows("Log in to Zuv")) << shown_text();
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Email"));
  ASSERT_NO_FATAL_FAILURE(type(email));
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Password"));
  ASSERT_NO_FATAL_FAILURE(type("Wrong-Horse-9"));
  ASSERT_NO_FATAL_FAILURE(press_return());

  // The cloud refuses: the form says so, stays, and no session exists.
  ASSERT_TRUE(eventually_shows("Incorrect email or password.", 30s)) << shown_text();
  EXPECT_EQ(cloud_->request_count("POST", "v1/auth/login"), 1u);
  EXPECT_TRUE(cloud_->issued_session_tokens().empty());
  EXPECT_TRUE(shows("Log in to Zuv")) << shown_text();
  EXPECT_FALSE(shows(kFirstSetupTitle)) << shown_text();

  // The password retyped (Shift+Tab back to it from wherever the focus went) logs in.
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Password", "Shift_L+Tab"));
  ASSERT_TRUE(zuv::testing::press_chord(display_, {"Control_L", "a"}));
  ASSERT_NO_FATAL_FAILURE(type(password));
  ASSERT_NO_FATAL_FAILURE(press_return());
  ASSERT_TRUE(eventually_shows(kFirstSetupTitle, 30s)) << shown_text();
  EXPECT_EQ(cloud_->request_count("POST", "v1/auth/login"), 2u);
  EXPECT_EQ(cloud_->issued_session_tokens().size(), 1u);
  EXPECT_FALSE(shows("Incorrect email or password.")) << shown_text();
}

}  // namespace
}  // namespace zuv::app::window_test
