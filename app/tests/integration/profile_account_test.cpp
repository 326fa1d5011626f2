// The signed-in account's own details against the fake Zuv Cloud, through the program's command
// entry on an application built by the set-up hook from a planted signed-in state: the display
// name, the e-mail change (request, cancel, verify) and the deletion of the account.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_reply.hpp"
#include "headless_computer.hpp"
#include "secure_state_fixtures.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/core/startup.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dispatch/account_deletion.hpp"
#include "zuv/app/sync/runtime_personalisation.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/dictation_desktop.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/fake_local_key_store.hpp"
#include "zuv/testing/totp.hpp"

namespace zuv::app {
namespace {

using fixtures::Gate;
using fixtures::read_reply;
using fixtures::Reply;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;
using testing::FakeMail;
using testing::FakeProfileSwitches;

// What plant_signed_in_state writes.
const std::string kAccountId = "acct-e2e";
const std::string kEmail = "ada@example.com";
const std::string kToken(40, 't');
const std::string kPassword = "Correct-Horse-9";
const std::string kNewEmail = "ada.new@example.com";

nlohmann::json failure(std::string_view code, std::string_view message) {
  return {{"code", code}, {"message", message}};
}
const nlohmann::json kAuthCancelled = failure("auth_cancelled", "This sign-in attempt was cancelled. Start again.");
const nlohmann::json kInvalidName = failure("invalid_display_name", "Enter a name with 1–100 characters.");
const nlohmann::json kNameNotConfirmed =
    failure("invalid_cloud_response", "Zuv could not confirm the name change. Try again.");
const nlohmann::json kChangeNotConfirmed = failure(
    "invalid_cloud_response", "Zuv could not confirm the email change. Sign in again to check your account.");
const nlohmann::json kSixDigits = failure("invalid_or_expired_code", "Enter the six-digit code sent to your new email.");
const nlohmann::json kSaveFailed =
    failure("protected_state_unavailable",
            "Zuv cannot safely save changes because protected local storage is unavailable.");
const std::string kChangedNotice =
    "Email changed. All sessions were signed out. Sign in with your new email and existing password.";

class AccountProfile : public fixtures::HeadlessAppTest {
 protected:
  AccountProfile() : HeadlessAppTest("profile") {
    if (const std::string planted = zuv::testing::plant_signed_in_state(data_dir_, StateKeyStore(keys_));
        !planted.empty()) {
      throw std::runtime_error(planted);
    }
    cloud_.seed_account(kAccountId, kEmail, kPassword);
    cloud_.seed_session(kToken, kAccountId);
    cloud_.seed_account("acct-other", "grace@example.com", kPassword);
    start();
    if (!state_) throw std::runtime_error("the set-up made no state");
    auto inner = state_->lock();
    if (!inner->cloud || !inner->secure.session) throw std::runtime_error("the set-up did not restore the account");
  }
  static nlohmann::json with(nlohmann::json payload, const nlohmann::json& extra) {
    for (const auto& [key, value] : extra.items()) payload[key] = value;
    return payload;
  }

  Reply update_name(const nlohmann::json& name) { return action("profile.update_name", with(binding(), {{"displayName", name}})); }
  nlohmann::json change_request(std::string new_email = kNewEmail) {
    return with(binding(), {{"newEmail", new_email}, {"currentPassword", kPassword}});
  }
  Reply request_change(std::string new_email = kNewEmail) {
    return action("profile.request_email_change", change_request(std::move(new_email)));
  }
  Reply cancel_change() { return action("profile.cancel_email_change", binding()); }
  Reply verify_change(std::string_view code, std::string_view challenge) {
    return action("profile.verify_email_change", with(binding(), {{"code", code}, {"challengeId", challenge}}));
  }
  std::string change_code(std::string_view address = kNewEmail) {
    const auto mail = cloud_.last_mail(address, FakeMail::Kind::EmailChangeCode);
    if (!mail) throw std::runtime_error("no code was mailed");
    return mail->secret;
  }

  std::vector<nlohmann::json> bodies_to(std::string_view path) {
    std::vector<nlohmann::json> out;
    for (const auto& request : requests_to(path)) out.push_back(nlohmann::json::parse(request.body));
    return out;
  }

  bool signed_in() { return state_->lock()->secure.session.has_value(); }
  std::optional<std::string> stored_name() { return state_->lock()->secure.session->account.display_name; }
  void break_saves() { state_->lock()->secure_store.reset(); }
  // A dictation registered in the host, as the dictation thread would hold it.
  std::shared_ptr<DictationControl> register_dictation() {
    auto control = state_->lock()->dictation.begin();
    if (!control) throw std::runtime_error("no dictation slot");
    return *control;
  }
  std::optional<nlohmann::json> last_emitted_snapshot() {
    std::optional<nlohmann::json> last;
    for (const auto& event : shell_->events()) {
      if (event.event == kSnapshotEvent) last = nlohmann::json::parse(event.payload);
    }
    return last;
  }
};

// ----- display name ---------------------------------------------------------------------------

TEST_F(AccountProfile, NamesAreNormalisedBeforeTheyAreSent) {
  std::string accented_100;
  for (int i = 0; i < 50; ++i) accented_100 += "é";
  accented_100 += std::string(50, 'a');
  struct Case {
    nlohmann::json name;
    std::optional<std::string> stored;  // none: refused with invalid_display_name
  };
  const std::vector<Case> cases = {
      {"  Ada Lovelace  ", "Ada Lovelace"},
      {accented_100, accented_100},
      {accented_100 + "b", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"Ada\t", std::nullopt},
      {"Ada\n", std::nullopt},
      {"Ada\u00A0Lovelace", "Ada\u00A0Lovelace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump());
    cloud_.clear_requests();
    const std::optional<std::string> before = stored_name();
    const Reply reply = update_name(c.name);
    if (!c.stored) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, kInvalidName);
      EXPECT_TRUE(requests_to("v1/auth/profile/name").empty());
      EXPECT_EQ(stored_name(), before);
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.text;
    const auto bodies = bodies_to("v1/auth/profile/name");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], nlohmann::json({{"display_name", *c.stored}}));
    EXPECT_EQ(requests_to("v1/auth/profile/name")[0].header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(stored_name(), c.stored);
    EXPECT_EQ(at("/account/displayName"), *c.stored);
    EXPECT_EQ(saved().session->account.display_name, c.stored);
  }
}

TEST_F(AccountProfile, PayloadAndCloudAreCheckedBeforeTheAccount) {
  // No name and no binding: the payload answers first.
  Reply reply = action("profile.update_name", {{"expectedEmail", "someone@else.org"}});
  EXPECT_EQ(reply.value, failure("invalid_request", "The 'displayName' value is required."));
  reply = action("profile.update_name", {{"displayName", "Ada"}, {"expectedEmail", "someone@else.org"}});
  EXPECT_EQ(reply.value, kAuthCancelled);
  reply = action("profile.update_name", {{"displayName", 7}});
  EXPECT_EQ(reply.value, failure("invalid_request", "The 'displayName' value is required."));
  EXPECT_TRUE(requests_to("v1/auth/profile/name").empty());
}

TEST_F(AccountProfile, AnAnswerThatDoesNotConfirmTheNameChangesNothing) {
  struct Case {
    const char* what;
    FakeProfileSwitches switches;
  };
  const std::vector<Case> cases = {
      {"another letter case", {.name_in_other_case = true}},
      {"another account", {.name_for_other_account = true}},
      {"a disabled account", {.name_account_disabled = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.set_profile_switches(c.switches);
    const Reply reply = update_name("Grace Hopper");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, kNameNotConfirmed);
    EXPECT_EQ(stored_name(), "Ada");
    EXPECT_EQ(saved().session->account.display_name, "Ada");
    EXPECT_EQ(at("/account/displayName"), "Ada");
  }
}

TEST_F(AccountProfile, AFailedSavePutsThePreviousNameBack) {
  break_saves();
  const Reply reply = update_name("Grace Hopper");
  EXPECT_EQ(reply.value, kSaveFailed);
  EXPECT_EQ(stored_name(), "Ada");
  EXPECT_EQ(at("/account/displayName"), "Ada");
}

TEST_F(AccountProfile, ASignOutWhileTheNameIsOnTheWayWins) {
  Gate gate;
  cloud_.route("POST", "v1/auth/profile/name", [&](const FakeCloudRequest& request) {
    gate.wait();
    return cloud_.builtin_answer(request);
  });
  const auto pending = send_action("profile.update_name", with(binding(), {{"displayName", "Grace"}}));
  await_requests("v1/auth/profile/name", 1);
  ASSERT_TRUE(action("auth.sign_out", binding()).ok);
  gate.open();
  const Reply reply = await(pending);
  EXPECT_EQ(reply.value, kAuthCancelled);
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(saved().session.has_value());
}

// ----- e-mail change ----------------------------------------------------------------------------

TEST_F(AccountProfile, ARequestShowsItsChallengeAndSendsTheCodeToTheNewAddress) {
  set_value(state_->lock()->snapshot, "/security", "not an object");
  const Reply reply = request_change();
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto bodies = bodies_to("v1/auth/email/change/request");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], nlohmann::json({{"new_email", kNewEmail}, {"current_password", kPassword}, {"totp", nullptr}}));
  const nlohmann::json pending = at("/security/pendingEmailChange");
  EXPECT_EQ(pending["newEmail"], kNewEmail);
  EXPECT_TRUE(pending["challengeId"].is_string());
  EXPECT_TRUE(pending["expiresAt"].is_string());
  EXPECT_EQ(pending["resendAfterSeconds"], 30);
  const nlohmann::json request_id = at("/security/emailChangeRequestId");
  ASSERT_TRUE(request_id.is_string());
  EXPECT_EQ(request_id.get<std::string>().size(), 36u);
  EXPECT_EQ(change_code().size(), 6u);
  EXPECT_FALSE(cloud_.last_mail(kEmail, FakeMail::Kind::EmailChangeCode).has_value());
  expect_nowhere_shown(kPassword);
}

TEST_F(AccountProfile, TheAuthenticatorCodeTravelsOnlyWhenGiven) {
  const std::vector<std::uint8_t> secret(20, 0x3C);
  cloud_.set_totp_secret(kAccountId, secret);
  // A blank code is no code: the factor then refuses.
  Reply reply = action("profile.request_email_change", with(change_request(), {{"totp", "   "}}));
  EXPECT_EQ(bodies_to("v1/auth/email/change/request").back()["totp"], nullptr);
  EXPECT_EQ(reply.value["code"], "mfa_required");
  const std::string code = zuv::testing::totp_code_now(secret);
  reply = action("profile.request_email_change", with(change_request(), {{"totp", code}}));
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(bodies_to("v1/auth/email/change/request").back()["totp"], code);
  expect_nowhere_shown(code);
}

TEST_F(AccountProfile, RequestRefusals) {
  struct Case {
    const char* what;
    nlohmann::json payload;
    nlohmann::json answer;
    bool sent;
  };
  const nlohmann::json base = change_request();
  const std::vector<Case> cases = {
      {"no password", with(binding(), {{"newEmail", kNewEmail}}),
       failure("invalid_request", "The 'currentPassword' value is required."), false},
      {"an empty password", with(base, {{"currentPassword", ""}}),
       failure("invalid_request", "The 'currentPassword' value is required."), false},
      {"an address that is no text", with(base, {{"newEmail", 5}}),
       failure("invalid_request", "The 'newEmail' value is required."), false},
      {"another session", with(base, {{"expectedSession", "old"}}), kAuthCancelled, false},
      {"the same address", with(base, {{"newEmail", "ADA@example.com"}}),
       failure("email_unchanged", "Enter a different email address."), true},
      {"another account's address", with(base, {{"newEmail", "grace@example.com"}}),
       failure("email_unavailable", "That email cannot be used. Choose another address."), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.clear_requests();
    const Reply reply = action("profile.request_email_change", c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.answer);
    EXPECT_EQ(requests_to("v1/auth/email/change/request").size(), c.sent ? 1u : 0u);
    EXPECT_TRUE(at("/security/pendingEmailChange").is_null() || at("/security/pendingEmailChange") == "<absent>");
  }
  // An empty address is sent as given; the cloud judges it.
  cloud_.clear_requests();
  const Reply empty = request_change("");
  EXPECT_FALSE(empty.ok);
  ASSERT_EQ(bodies_to("v1/auth/email/change/request").size(), 1u);
  EXPECT_EQ(bodies_to("v1/auth/email/change/request")[0]["new_email"], "");
}

TEST_F(AccountProfile, OnlyTheLatestRequestShowsItsChallenge) {
  Gate gate;
  std::promise<std::string> first_answer;
  int calls = 0;
  cloud_.route("POST", "v1/auth/email/change/request", [&](const FakeCloudRequest& request) {
    const bool first = ++calls == 1;
    if (first) gate.wait();
    FakeCloudResponse answer = cloud_.builtin_answer(request);
    if (first) first_answer.set_value(answer.body);
    return answer;
  });
  const auto held = send_action("profile.request_email_change", change_request());
  await_requests("v1/auth/email/change/request", 1);
  const Reply second = request_change("ada.second@example.com");
  ASSERT_TRUE(second.ok) << second.text;
  const nlohmann::json shown = at("/security/pendingEmailChange");
  gate.open();
  const Reply first = await(held);
  EXPECT_EQ(first.value, kAuthCancelled);
  const std::string first_id = nlohmann::json::parse(first_answer.get_future().get())["data"]["challenge_id"];
  const auto cancels = bodies_to("v1/auth/email/change/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0], nlohmann::json({{"challenge_id", first_id}}));
  EXPECT_EQ(at("/security/pendingEmailChange"), shown);
  EXPECT_EQ(shown["newEmail"], "ada.second@example.com");
  EXPECT_NE(shown["challengeId"], first_id);
}

TEST_F(AccountProfile, ACancelWhileARequestIsHeldClearsBothKeysAndCancelsTheLateChallenge) {
  Gate gate;
  std::promise<std::string> late_answer;
  cloud_.route("POST", "v1/auth/email/change/request", [&](const FakeCloudRequest& request) {
    gate.wait();
    FakeCloudResponse answer = cloud_.builtin_answer(request);
    late_answer.set_value(answer.body);
    return answer;
  });
  const auto held = send_action("profile.request_email_change", change_request());
  await_requests("v1/auth/email/change/request", 1);
  EXPECT_TRUE(at("/security/emailChangeRequestId").is_string());
  ASSERT_TRUE(cancel_change().ok);
  EXPECT_TRUE(at("/security/emailChangeRequestId").is_null());
  EXPECT_TRUE(at("/security/pendingEmailChange").is_null());
  // Nothing was pending yet, so the cancel itself sent nothing.
  EXPECT_TRUE(requests_to("v1/auth/email/change/cancel").empty());
  gate.open();
  EXPECT_EQ(await(held).value, kAuthCancelled);
  const std::string late_id = nlohmann::json::parse(late_answer.get_future().get())["data"]["challenge_id"];
  EXPECT_EQ(bodies_to("v1/auth/email/change/cancel"), std::vector<nlohmann::json>({{{"challenge_id", late_id}}}));
  EXPECT_TRUE(at("/security/pendingEmailChange").is_null());
}

TEST_F(AccountProfile, CancelSucceedsWhateverTheCloudSays) {
  // Nothing pending: nothing sent.
  ASSERT_TRUE(cancel_change().ok);
  EXPECT_TRUE(requests_to("v1/auth/email/change/cancel").empty());
  // A pending challenge is cancelled at the cloud; a failing cancel still succeeds here.
  ASSERT_TRUE(request_change().ok);
  const std::string id = at("/security/pendingEmailChange/challengeId");
  cloud_.fault("POST", "v1/auth/email/change/cancel", FakeCloudFault::status(500, R"({"error":"internal"})"));
  const Reply reply = cancel_change();
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(bodies_to("v1/auth/email/change/cancel"), std::vector<nlohmann::json>({{{"challenge_id", id}}}));
  EXPECT_TRUE(at("/security/emailChangeRequestId").is_null());
  EXPECT_TRUE(at("/security/pendingEmailChange").is_null());
  // And the binding still holds for a cancel.
  EXPECT_EQ(action("profile.cancel_email_change", {{"expectedEmail", kEmail}}).value, kAuthCancelled);
}

TEST_F(AccountProfile, AVerifiedChangeSignsOutWithTheNewAddress) {
  ASSERT_TRUE(request_change().ok);
  const std::string challenge = at("/security/pendingEmailChange/challengeId");
  const std::string code = change_code();
  // A running dictation of this session is stopped before the code is sent.
  const auto dictation = register_dictation();
  std::thread dictation_thread([&] {
    for (int i = 0; i < 4000 && !dictation->cancelled.load(); ++i) std::this_thread::sleep_for(5ms);
    state_->lock()->dictation.finish(dictation);
  });
  const Reply reply = verify_change(code, challenge);
  dictation_thread.join();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(bodies_to("v1/auth/email/change/verify"),
            std::vector<nlohmann::json>({{{"challenge_id", challenge}, {"code", code}}}));
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(at("/security").is_null());
  EXPECT_EQ(at("/account/authenticated"), false);
  EXPECT_EQ(at("/onboarding/email"), kNewEmail);
  EXPECT_EQ(at("/onboarding/notice"), kChangedNotice);
  const SecureState on_disk = saved();
  EXPECT_FALSE(on_disk.session.has_value());
  EXPECT_EQ(on_disk.onboarding_email, kNewEmail);
  EXPECT_FALSE(cloud_.session_live(kToken));
  EXPECT_TRUE(cloud_.account(kNewEmail).has_value());
  expect_nowhere_shown(code);
  expect_nowhere_shown(kToken);
}

TEST_F(AccountProfile, MalformedCodesAreRefusedBeforeAnythingIsStoppedOrSent) {
  ASSERT_TRUE(request_change().ok);
  const std::string challenge = at("/security/pendingEmailChange/challengeId");
  const auto dictation = register_dictation();
  for (const char* code : {"12345", "12 456", "１２３４５６", "1234567"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(verify_change(code, challenge).value, kSixDigits);
  }
  EXPECT_EQ(verify_change("", challenge).value, failure("invalid_request", "The 'code' value is required."));
  EXPECT_FALSE(dictation->cancelled.load());
  EXPECT_TRUE(requests_to("v1/auth/email/change/verify").empty());
  state_->lock()->dictation.finish(dictation);
  // A well-formed wrong code is the cloud's to refuse.
  const std::string wrong = change_code() == "000000" ? "111111" : "000000";
  EXPECT_EQ(verify_change(wrong, challenge).value,
            failure("invalid_or_expired_code",
                    "That code is incorrect or expired. Use the newest code, or request another."));
  EXPECT_TRUE(signed_in());
}

TEST_F(AccountProfile, AnAnswerThatDoesNotConfirmTheChangeKeepsTheSession) {
  struct Case {
    const char* what;
    FakeProfileSwitches switches;
  };
  const std::vector<Case> cases = {
      {"a pending status", {.change_pending = true}},
      {"another account", {.change_for_other_account = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.set_profile_switches(c.switches);
    ASSERT_TRUE(request_change().ok);
    const std::string challenge = at("/security/pendingEmailChange/challengeId");
    const Reply reply = verify_change(change_code(), challenge);
    EXPECT_EQ(reply.value, kChangeNotConfirmed);
    EXPECT_TRUE(signed_in());
    EXPECT_TRUE(saved().session.has_value());
    EXPECT_EQ(at("/account/authenticated"), true);
    EXPECT_EQ(at("/security/pendingEmailChange/challengeId"), challenge);
  }
}

// ----- account deletion ---------------------------------------------------------------------------

class AccountDeletion : public AccountProfile {
 protected:
  fs::path account_dir(std::string_view id) { return account_runtime_dir(*state_->lock()->app_data_dir, id); }
  static void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // The account's stores, and another account's directory beside them.
  void plant_stores() {
    write_file(account_dir(kAccountId) / std::string(kPersonalizationStateFile), "sealed");
    write_file(account_dir(kAccountId) / "snippets.state", "sealed");
    write_file(account_dir(kAccountId) / "privacy-journal", "journal");
    write_file(account_dir("acct-other") / std::string(kPersonalizationStateFile), "other");
  }
  Reply delete_account(nlohmann::json extra = {{"password", kPassword}}) {
    return action("account.delete", with(binding(), extra));
  }
};

TEST_F(AccountDeletion, ARefusalLeavesEverythingInPlace) {
  plant_stores();
  const SecureState before = saved();
  const Reply reply = delete_account({{"password", "Wrong-Password-1"}});
  EXPECT_EQ(reply.value, failure("invalid_credentials", "The email or password is incorrect."));
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(saved().device_id, before.device_id);
  EXPECT_TRUE(saved().session.has_value());
  EXPECT_TRUE(fs::exists(account_dir(kAccountId) / std::string(kPersonalizationStateFile)));
  EXPECT_TRUE(fs::exists(account_dir(kAccountId) / "privacy-journal"));
  EXPECT_TRUE(cloud_.account(kEmail).has_value());
  EXPECT_EQ(delete_account(nlohmann::json::object()).value,
            failure("invalid_request", "The 'password' value is required."));
  EXPECT_EQ(action("account.delete", {{"password", kPassword}}).value, kAuthCancelled);
  EXPECT_TRUE(cloud_.account(kEmail).has_value());
}

TEST_F(AccountDeletion, ARunningDictationRefusesBeforeThePasswordIsRead) {
  {
    auto inner = state_->lock();
    inner->native.desktop.activity = DictationActivity::Recording;
  }
  // Straight into the handler, to see the payload it leaves behind.
  ZuvCommandRequest request{.action = "account.delete", .payload = with(binding(), {{"password", kPassword}})};
  auto refused = handle_delete_account(request, *state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CommandFailure("dictation_active", "Finish the current dictation before deleting your account."));
  EXPECT_EQ(request.payload["password"], kPassword);
  // And through the command entry.
  EXPECT_EQ(delete_account().value["code"], "dictation_active");
  EXPECT_TRUE(requests_to("v1/account/delete").empty());
  EXPECT_TRUE(signed_in());
}

TEST_F(AccountDeletion, SuccessLeavesAFreshDevice) {
  plant_stores();
  testing::FakeDevice device;
  device.id = "device-a";
  device.account_id = kAccountId;
  device.status = "active";
  cloud_.seed_device(device);
  const SecureState before = saved();
  const std::uint64_t wake_before = state_->lock()->wake.generation();

  const Reply reply = delete_account({{"password", kPassword}, {"totp", "  \t "}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(bodies_to("v1/account/delete"), std::vector<nlohmann::json>({{{"password", kPassword}}}));

  // The cloud forgot the account, its sessions and devices.
  EXPECT_FALSE(cloud_.account(kEmail).has_value());
  EXPECT_FALSE(cloud_.session_live(kToken));
  EXPECT_FALSE(cloud_.device("device-a").has_value());
  // This device: a fresh protected state on disk.
  const SecureState after = saved();
  EXPECT_FALSE(after.session.has_value());
  EXPECT_NE(after.device_id, before.device_id);
  EXPECT_NE(after.telemetry_installation_id, before.telemetry_installation_id);
  EXPECT_FALSE(after.sync_key.has_value());
  EXPECT_FALSE(after.onboarding_email.has_value());
  // The account's directory is gone, another account's is untouched.
  EXPECT_FALSE(fs::exists(account_dir(kAccountId)));
  EXPECT_TRUE(fs::exists(account_dir("acct-other") / std::string(kPersonalizationStateFile)));
  // The snapshot is a fresh one apart from the notice.
  nlohmann::json expected = initial_snapshot(true, true);
  set_value(expected, "/onboarding/notice", std::string(kAccountDeletedNotice));
  EXPECT_EQ(snapshot(), expected);
  // The command body emitted it and reconciled the wake listener: the handler stopped the listener
  // once, the reconciliation (the wake phrase is off in a fresh state) once more.
  const auto emitted = last_emitted_snapshot();
  ASSERT_TRUE(emitted.has_value());
  EXPECT_EQ((*emitted)["onboarding"]["notice"], kAccountDeletedNotice);
  EXPECT_EQ((*emitted)["account"]["authenticated"], false);
  EXPECT_GE(state_->lock()->wake.generation(), wake_before + 2);
  expect_nowhere_shown(kPassword);
}

TEST_F(AccountDeletion, AStoreThatCannotBeRemovedIsReportedNotFailed) {
  plant_stores();
  // A directory where a store file belongs: the store removal refuses it.
  fs::create_directories(account_dir(kAccountId) / std::string(kContextGraphStateFile) / "inside");
  const Reply reply = delete_account();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/startupError"), kAccountFilesRemainMessage);
  EXPECT_EQ(at("/onboarding/notice"), kAccountDeletedNotice);
  EXPECT_FALSE(saved().session.has_value());
}

TEST_F(AccountDeletion, AFailedSaveFailsWithTheMemoryClearedAndTheSnapshotKept) {
  ASSERT_EQ(at("/account/authenticated"), true);
  const nlohmann::json notice_before = at("/onboarding/notice");
  break_saves();
  const Reply reply = delete_account();
  EXPECT_EQ(reply.value, kSaveFailed);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(at("/account/authenticated"), true);
  EXPECT_EQ(at("/onboarding/notice"), notice_before);
  EXPECT_FALSE(cloud_.account(kEmail).has_value());
}

}  // namespace
}  // namespace zuv::app
