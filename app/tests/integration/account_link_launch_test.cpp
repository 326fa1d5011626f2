// The account links as the desktop delivers them: the running program (the test launcher, whose
// cloud client trusts the fake Zuv Cloud) under Xvfb with a session bus of its own, and a second
// zuv-desktop started with a link, directly or by xdg-open through the installed desktop entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/fake_cloud.hpp"

// Last: X11's macros (Bool, Status, None) would break headers that follow them.
#include "program_window.hpp"

namespace {

using namespace std::chrono_literals;
using zuv::testing::ChildProcess;
using zuv::testing::eventually;
using zuv::testing::FakeCloud;
using zuv::testing::FakeMail;
using zuv::testing::page_of;
using zuv::testing::PageView;
using zuv::testing::toplevels_titled;

class AccountLinkLaunch : public zuv::app::window_test::SessionWindowTest {
 protected:
  void SetUp() override {
    SessionWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cloud_ = std::make_unique<FakeCloud>();
    anchor_ = home_->path() / "anchor.pem";
    cloud_->write_trust_anchor(anchor_);
  }
  void TearDown() override {
    if (cloud_) cloud_->release();
  }

  std::map<std::string, std::string> environment() const {
    auto env = zuv::app::window_test::program_environment(*session_, home_->path());
    // No desktop of the machine's own: xdg-mime takes its generic, file-based path.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
      env.erase(name);
    }
    env["ZUV_CLOUD_BASE_URL"] = cloud_->base_url();
    return env;
  }

  // The first instance, once its window shows a page that applied a snapshot.
  std::unique_ptr<ChildProcess> launch_first() {
    auto app = std::make_unique<ChildProcess>(
        std::vector<std::string>{ZUV_TEST_LAUNCHER_EXECUTABLE, "--cloud-trust-anchor", anchor_.string()},
        environment());
    if (!app->started()) return app;
    std::optional<PageView> shown;
    eventually(
        [&] {
          shown = page_of(app->pid());
          return shown && shown->title.starts_with("Zuv · ");
        },
        90s);
    if (!shown || !shown->title.starts_with("Zuv · ")) return nullptr;
    return app;
  }

  // A pending account of the fake and the verification token it mailed.
  std::string registered_token(const std::string& email) {
    zuv::testing::FakeCloudRequest request;
    request.method = "POST";
    request.path = "v1/auth/register";
    request.body = nlohmann::json{{"email", email}, {"password", "Correct-Horse-9"}}.dump();
    (void)cloud_->builtin_answer(request);
    const auto mail = cloud_->last_mail(email, FakeMail::Kind::VerificationLink);
    return mail ? mail->secret : std::string();
  }

  std::size_t requests_to(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& r : cloud_->requests()) count += r.path == path ? 1 : 0;
    return count;
  }

  std::unique_ptr<FakeCloud> cloud_;
  std::filesystem::path anchor_;
};

TEST_F(AccountLinkLaunch, ASecondLaunchHandsItsLinkToTheRunningProgram) {
  auto first = launch_first();
  ASSERT_TRUE(first) << "the first launch never showed its page";
  const std::string token = registered_token("grace@example.com");
  ASSERT_EQ(token.size(), 43u);

  ChildProcess second({ZUV_DESKTOP_EXECUTABLE, "zuv://auth/verify-email?token=" + token}, environment());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(30s), 0) << "the second launch should hand its link over and end";
  // The running program verified the address with the fake.
  EXPECT_TRUE(eventually([&] { return cloud_->account("grace@example.com")->email_verified; }, 20s));
  EXPECT_EQ(requests_to("v1/auth/verify"), 1u);

  // A reset link (scheme in capitals) hands over the same way and sends nothing.
  ChildProcess reset({ZUV_DESKTOP_EXECUTABLE, "ZUV://auth/reset-password?token=" + std::string(40, 'r')},
                     environment());
  ASSERT_TRUE(reset.started());
  EXPECT_EQ(reset.wait(30s), 0);
  const auto mains = toplevels_titled(display_, "Zuv");
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(mains[0].second, static_cast<unsigned long>(first->pid()));
  EXPECT_FALSE(first->wait(200ms).has_value()) << "the first instance ended";
}

TEST_F(AccountLinkLaunch, TheDesktopEntryOpensLinksInZuv) {
  const auto env = environment();
  std::vector<std::string> install = {"/bin/bash", ZUV_SOURCE_DIR "/scripts/install-desktop-entry", ZUV_DESKTOP_EXECUTABLE};
  ChildProcess installer(install, env);
  ASSERT_TRUE(installer.started());
  ASSERT_EQ(installer.wait(30s), 0);

  const std::filesystem::path entry = home_->path() / "data" / "applications" / "zuv-desktop.desktop";
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\nMimeType=x-scheme-handler/zuv;\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nExec=\"" + std::filesystem::canonical(ZUV_DESKTOP_EXECUTABLE).string() + "\" %u\n"),
            std::string::npos)
      << text.str();

  ChildProcess query({"/bin/sh", "-c", "xdg-mime query default x-scheme-handler/zuv"}, env);
  ASSERT_TRUE(query.started());
  EXPECT_EQ(query.line(20s), "zuv-desktop.desktop");
  EXPECT_EQ(query.wait(20s), 0);

  // The whole path: the desktop opens the link with the entry, which hands it to the running
  // program.
  auto first = launch_first();
  ASSERT_TRUE(first) << "the first launch never showed its page";
  const std::string token = registered_token("ada@example.com");
  // As on a GNOME desktop, where xdg-open hands links to gio, which reads the entry and the
  // default set above (xdg-open's generic path only knows web browsers).
  auto desktop_env = env;
  desktop_env["XDG_CURRENT_DESKTOP"] = "GNOME";
  ChildProcess open({"/bin/sh", "-c", "exec xdg-open \"$0\"", "zuv://auth/verify-email?token=" + token}, desktop_env);
  ASSERT_TRUE(open.started());
  EXPECT_EQ(open.wait(30s), 0);
  EXPECT_TRUE(eventually([&] { return cloud_->account("ada@example.com")->email_verified; }, 30s));
}

}  // namespace
