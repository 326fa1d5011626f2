// One computer running the application headless against a fake Zuv Cloud: its own data
// directory, protected-state key store and shell, set up by the program's own hook with a cloud
// client that trusts the fake's test authority, and driven through the command entry.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "zuv/app/cloud/client.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/startup.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

#include "command_fixtures.hpp"
#include "command_reply.hpp"

namespace zuv::app::fixtures {

// Builds a headless shell on `data_dir` (resources beside it under `root`) and runs the set-up
// hook with audio and permissions faked and a client of `cloud`; `also` runs on the shell right
// after the hook (to manage test doubles).
inline std::unique_ptr<shell::HeadlessShell> start_headless_app(
    const std::filesystem::path& root, const std::filesystem::path& data_dir, testing::FakeLocalKeyStore& keys,
    const testing::FakeCloud& cloud, const std::function<void(shell::Shell&)>& also = {}) {
  using namespace std::chrono_literals;
  auto headless = std::make_unique<shell::HeadlessShell>(shell::build_context(),
                                                         shell::HeadlessOptions{data_dir, root / "resources", {}});
  register_commands(*headless);
  const std::string anchor = cloud.trust_anchor_pem();
  const std::string base = cloud.base_url();
  headless->run([&](shell::Shell& s) {
    set_up(s, StartupPlatform{.key_store = StateKeyStore(keys),
                              .audio = std::make_shared<platform::FakeAudioInput>(),
                              .permissions = NativePermissions(),
                              .cloud_factory = [anchor, base]() -> std::expected<CloudClient, std::string> {
                                HttpSettings settings;
                                settings.connect_timeout = 2s;
                                settings.request_timeout = 10s;
                                settings.read_timeout = 10s;
                                settings.trust_anchor_pem = anchor;
                                return CloudClient::create(base, std::move(settings));
                              }});
    if (also) also(s);
  });
  const auto state = headless->state<AppState>();
  if (!state || !state->lock()->cloud) throw std::runtime_error("the set-up made no cloud client");
  return headless;
}

// The payload members that bind a command to the account and session signed in on `state`.
inline nlohmann::json session_binding(AppState& state) {
  auto inner = state.lock();
  if (!inner->secure.session) throw std::runtime_error("not signed in");
  return {{"expectedEmail", inner->secure.session->account.email},
          {"expectedSession", inner->secure.session_generation}};
}

// The personalisation sync as the approval check sees it: records each restore and answers what
// the test set.
class RestoreRecordingSync final : public PersonalisationSync {
 public:
  CommandResult<void> sync_personalisation_for_session(AppState&, const SecretString&) override { return {}; }
  void record_scoped_sync_failure(AppStateInner&, const SecretString&, const CommandFailure&) override {}
  CommandResult<void> flush(AppState&, const SecretString&) override { return {}; }
  void record_privacy(nlohmann::json&, const CommandFailure&) override {}
  CommandResult<void> handle_retry_local_sync(const ZuvCommandRequest&, AppState&) override { return {}; }
  CommandResult<void> restore_personalisation_for_session(AppState&, const SecretString& token) override {
    restored_tokens.emplace_back(token.view());
    return restore_result;
  }

  std::vector<std::string> restored_tokens;
  CommandResult<void> restore_result;
};

// A computer of its own in a temporary directory, with the restore-recording sync managed.
struct HeadlessComputer {
  explicit HeadlessComputer(const testing::FakeCloud& cloud) {
    char pattern[] = "/tmp/zuv-computer-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
    root = pattern;
    data_dir = root / "data";
    std::filesystem::create_directories(data_dir);
    shell = start_headless_app(root, data_dir, keys, cloud, [&](shell::Shell& s) { s.manage<PersonalisationSync>(sync); });
    state = shell->state<AppState>();
    page.emplace(*shell);
  }
  ~HeadlessComputer() {
    page.reset();
    state.reset();
    shell.reset();
    std::filesystem::remove_all(root);
  }
  HeadlessComputer(const HeadlessComputer&) = delete;
  HeadlessComputer& operator=(const HeadlessComputer&) = delete;

  // Calls a shell command; every answer is kept by `page`.
  Reply call(std::string_view command, const nlohmann::json& args) { return page->call(command, args); }
  Reply action(std::string_view name, const nlohmann::json& payload) { return page->action(name, payload); }
  // The payload members that bind a command to the signed-in account and session.
  nlohmann::json binding() { return session_binding(*state); }
  nlohmann::json at(std::string_view pointer) { return fixtures::snapshot_at(*state, pointer); }
  std::string device_id() { return state->lock()->secure.device_id; }
  std::string session_token() {
    auto inner = state->lock();
    return inner->secure.session ? std::string(inner->secure.session->token.view()) : std::string();
  }
  std::string device_credential() {
    auto inner = state->lock();
    return inner->secure.device_credential ? std::string(inner->secure.device_credential->view()) : std::string();
  }
  // The protected state as saved on disk.
  SecureState saved() {
    auto opened = open_secure_state(data_dir, StateKeyStore(keys));
    if (opened.error) throw std::runtime_error(*opened.error);
    return std::move(opened.state);
  }

  std::filesystem::path root;
  std::filesystem::path data_dir;
  testing::FakeLocalKeyStore keys;
  std::shared_ptr<RestoreRecordingSync> sync = std::make_shared<RestoreRecordingSync>();
  std::unique_ptr<shell::HeadlessShell> shell;
  std::shared_ptr<AppState> state;
  std::optional<PageReplies> page;
};

// A test of one program driven through its command entry as the page drives it: a temporary
// directory named after `name` with the data directory, the key store, the fake cloud, and the
// program started on them by start().
class HeadlessAppTest : public ::testing::Test {
 protected:
  explicit HeadlessAppTest(const std::string& name) {
    std::string pattern = "/tmp/zuv-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
    root_ = pattern;
    data_dir_ = root_ / "data";
    std::filesystem::create_directories(data_dir_);
  }
  ~HeadlessAppTest() override {
    cloud_.release();
    page_.reset();
    shell_.reset();
    std::filesystem::remove_all(root_);
  }

  // Starts the program; `also` runs on its shell right after the set-up hook.
  void start(const std::function<void(shell::Shell&)>& also = {}) {
    shell_ = start_headless_app(root_, data_dir_, keys_, cloud_, also);
    state_ = shell_->state<AppState>();
    page_.emplace(*shell_);
  }

  Reply call(std::string_view command, const nlohmann::json& args) { return page_->call(command, args); }
  Reply action(std::string_view name, const nlohmann::json& payload) { return page_->action(name, payload); }
  // Sends without waiting; finish with await().
  shell::HeadlessShell::PendingReply send(std::string_view command, const nlohmann::json& args) {
    return page_->send(command, args);
  }
  shell::HeadlessShell::PendingReply send_action(std::string_view name, const nlohmann::json& payload) {
    return page_->send_action(name, payload);
  }
  Reply await(const shell::HeadlessShell::PendingReply& pending) { return page_->await(pending); }
  // No reply read and no event emitted carries `secret`.
  void expect_nowhere_shown(std::string_view secret) { page_->expect_nowhere_shown(secret); }

  nlohmann::json snapshot() { return state_->lock()->snapshot; }
  nlohmann::json at(std::string_view pointer) { return snapshot_at(*state_, pointer); }
  // The payload members that bind a command to the signed-in account and session.
  nlohmann::json binding() { return session_binding(*state_); }
  // The protected state as saved on disk.
  SecureState saved() {
    auto reopened = open_secure_state(data_dir_, StateKeyStore(keys_));
    EXPECT_FALSE(reopened.error.has_value()) << *reopened.error;
    return std::move(reopened.state);
  }

  std::vector<testing::FakeCloudRequest> requests_to(std::string_view path) {
    return fixtures::requests_to(cloud_, path);
  }
  // Waits (bounded) until the fake has received `count` requests to `path`.
  void await_requests(std::string_view path, std::size_t count) { fixtures::await_requests(cloud_, path, count); }

  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  testing::FakeLocalKeyStore keys_;
  testing::FakeCloud cloud_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::shared_ptr<AppState> state_;
  std::optional<PageReplies> page_;
};

}  // namespace zuv::app::fixtures
