#include "zuv/app/dictation/shortcut_setting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/platform/fake_global_shortcut.hpp"

namespace zuv::app {
namespace {

using fixtures::command;
using platform::FakeGlobalShortcut;
using Call = FakeGlobalShortcut::Call;
using Op = FakeGlobalShortcut::Operation;

constexpr std::string_view kDefaultAccelerator = "Command+Shift+Space";

class ShortcutSetting : public fixtures::AppFixture {
 protected:
  // Start-up registered the default shortcut.
  ShortcutSetting() {
    EXPECT_TRUE(backend().register_shortcut(kDefaultAccelerator));
    lock()->registered_shortcut = std::string(kDefaultAccelerator);
    start_calls_ = backend().calls().size();
  }

  CommandResult<void> change(nlohmann::json keys) {
    return handle_local_command(command("settings.set_shortcut", {{"keys", std::move(keys)}}), *state_, shell_);
  }
  FakeGlobalShortcut& backend() { return shell_.global_shortcut(); }
  // The add-on calls made by the change.
  std::vector<Call> calls() {
    auto all = backend().calls();
    return {all.begin() + static_cast<std::ptrdiff_t>(start_calls_), all.end()};
  }
  static platform::PlatformError refused() { return platform::PlatformError{"grabbed by another client", 10}; }

  std::size_t start_calls_ = 0;
};

CommandFailure invalid(std::string_view message) { return CommandFailure("invalid_shortcut", message); }

TEST_F(ShortcutSetting, KeyListsAreCheckedBeforeAnyAddOnCall) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> keys;  // none: no "keys" member
    CommandFailure refusal;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, invalid("Choose a keyboard shortcut.")},
      {"not an array", nlohmann::json("Ctrl+A"), invalid("Choose a keyboard shortcut.")},
      {"one key", nlohmann::json{"A"}, invalid("Use at least one modifier and one key.")},
      {"six keys", nlohmann::json{"⌘", "Ctrl", "Alt", "Shift", "Option", "A"},
       invalid("Use at least one modifier and one key.")},
      {"a number", nlohmann::json{"Ctrl", 5}, invalid("Choose a valid keyboard shortcut.")},
      {"no key", nlohmann::json{"Ctrl", "Shift"}, invalid("Use at least one modifier and exactly one key.")},
      {"unknown name", nlohmann::json{"ctrl", "A"},
       invalid("Choose a standard letter, number, function or navigation key.")},
  };
  const nlohmann::json before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json payload = nlohmann::json::object();
    if (c.keys) payload["keys"] = *c.keys;
    auto result = handle_local_command(command("settings.set_shortcut", payload), *state_, shell_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.refusal);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ShortcutSetting, ReleasesTheCurrentShortcutThenRegistersAndSavesTheNewOne) {
  put("/onboarding/notice", "kept");
  put("/capabilities/globalShortcutAvailable", false);
  lock()->shortcut.press = ShortcutRecording::Press{.started = true, .ticket = 1, .pressed_at = {}};
  lock()->shortcut.activation =
      ShortcutRecording::Activation{.ticket = 1, .control = nullptr, .stop_requested = false};
  ASSERT_TRUE(change({"Ctrl", "Alt", "F5"}));
  EXPECT_THAT(calls(), testing::ElementsAre(Call{Op::Unregister, std::string(kDefaultAccelerator), true},
                                            Call{Op::Register, "Control+Alt+F5", true}));
  EXPECT_THAT(backend().registered(), testing::ElementsAre("Control+Alt+F5"));
  EXPECT_EQ(at("/settings/shortcut"), nlohmann::json({"Ctrl", "Alt", "F5"}));
  EXPECT_EQ(at("/capabilities/globalShortcutAvailable"), true);
  EXPECT_FALSE(lock()->shortcut.press.has_value());
  EXPECT_FALSE(lock()->shortcut.activation.has_value());
  EXPECT_EQ(lock()->secure.settings->at("shortcut"), nlohmann::json({"Ctrl", "Alt", "F5"}));
  // Not the local frame's tail.
  EXPECT_EQ(at("/onboarding/notice"), "kept");
}

TEST_F(ShortcutSetting, ChoosingTheSameShortcutReleasesAndRegistersIt) {
  ASSERT_TRUE(change({"⌘", "Shift", "Space"}));
  EXPECT_THAT(calls(), testing::ElementsAre(Call{Op::Unregister, std::string(kDefaultAccelerator), true},
                                            Call{Op::Register, std::string(kDefaultAccelerator), true}));
  EXPECT_THAT(backend().registered(), testing::ElementsAre(kDefaultAccelerator));
}

TEST_F(ShortcutSetting, AShortcutInUseRestoresThePreviousOne) {
  backend().fail_next_register(refused());
  auto result = change({"Ctrl", "A"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("shortcut_unavailable",
                                           "That keyboard shortcut is already in use. Choose another shortcut."));
  EXPECT_THAT(calls(), testing::ElementsAre(Call{Op::Unregister, std::string(kDefaultAccelerator), true},
                                            Call{Op::Register, "Control+A", false},
                                            Call{Op::Register, std::string(kDefaultAccelerator), true}));
  EXPECT_THAT(backend().registered(), testing::ElementsAre(kDefaultAccelerator));
  EXPECT_EQ(at("/settings/shortcut"), nlohmann::json({"⌘", "Shift", "Space"}));
}

TEST_F(ShortcutSetting, AReleaseTheSystemRefusesFailsBeforeRegistering) {
  backend().fail_next_unregister(refused());
  auto result = change({"Ctrl", "A"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CommandFailure("shortcut_update_failed", "Zuv could not release the previous keyboard shortcut."));
  EXPECT_THAT(calls(), testing::ElementsAre(Call{Op::Unregister, std::string(kDefaultAccelerator), false}));
  EXPECT_EQ(at("/settings/shortcut"), nlohmann::json({"⌘", "Shift", "Space"}));
}

// Start-up asks the user to choose another shortcut when the saved one is missing or invalid,
// and then holds none; that choice must not fail because the saved one cannot be released.
TEST_F(ShortcutSetting, AMissingOrInvalidSavedShortcutIsNotReleased) {
  ASSERT_TRUE(backend().unregister_shortcut(kDefaultAccelerator));
  lock()->registered_shortcut.reset();
  const std::vector<std::optional<nlohmann::json>> saved = {
      std::nullopt, nlohmann::json("⌘+Shift+Space"), nlohmann::json{"⌘", 5}, nlohmann::json{"⌘", "Plus"}};
  for (const auto& value : saved) {
    SCOPED_TRACE(value ? value->dump() : "missing");
    {
      auto inner = lock();
      inner->registered_shortcut.reset();
      if (value) {
        inner->snapshot["settings"]["shortcut"] = *value;
      } else {
        inner->snapshot["settings"].erase("shortcut");
      }
    }
    start_calls_ = backend().calls().size();
    ASSERT_TRUE(change({"Ctrl", "B"}));
    EXPECT_THAT(calls(), testing::ElementsAre(Call{Op::Register, "Control+B", true}));
    EXPECT_EQ(at("/settings/shortcut"), nlohmann::json({"Ctrl", "B"}));
    ASSERT_TRUE(backend().unregister_shortcut("Control+B"));
  }

  // A refused registration then has nothing to restore.
  put("/settings/shortcut", nlohmann::json{"⌘", "Plus"});
  lock()->registered_shortcut.reset();
  start_calls_ = backend().calls().size();
  backend().fail_next_register(refused());
  auto result = change({"Ctrl", "C"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "shortcut_unavailable");
  EXPECT_THAT(calls(), testing::ElementsAre(Call{Op::Register, "Control+C", false}));
}

TEST_F(ShortcutSetting, AShortcutStartUpCouldNotRegisterIsNotReleased) {
  ASSERT_TRUE(backend().unregister_shortcut(kDefaultAccelerator));
  lock()->registered_shortcut.reset();
  start_calls_ = backend().calls().size();
  backend().fail_next_unregister(refused());
  ASSERT_TRUE(change({"Ctrl", "D"}));
  EXPECT_THAT(calls(), testing::ElementsAre(Call{Op::Register, "Control+D", true}));
  EXPECT_EQ(at("/settings/shortcut"), nlohmann::json({"Ctrl", "D"}));
}

// "/settings" replaced as a whole no longer names the grab the add-on holds: the change must
// release that grab, or the old key combination would keep firing.
TEST_F(ShortcutSetting, TheHeldGrabIsReleasedEvenWhenTheSettingsNameAnotherShortcut) {
  for (const nlohmann::json& saved : {nlohmann::json{"Ctrl", "Alt", "K"}, nlohmann::json{"⌘", 5}}) {
    SCOPED_TRACE(saved.dump());
    const std::string held = *lock()->registered_shortcut;
    put("/settings/shortcut", saved);
    start_calls_ = backend().calls().size();
    const nlohmann::json keys = held == "Control+F" ? nlohmann::json{"Ctrl", "G"} : nlohmann::json{"Ctrl", "F"};
    ASSERT_TRUE(change(keys));
    const std::string next = held == "Control+F" ? "Control+G" : "Control+F";
    EXPECT_THAT(calls(), testing::ElementsAre(Call{Op::Unregister, held, true}, Call{Op::Register, next, true}));
    EXPECT_THAT(backend().registered(), testing::ElementsAre(next));
  }
}

// The start-up error stays on screen after a successful change; it must not let a later
// refused release of a really registered shortcut pass as done.
TEST_F(ShortcutSetting, AfterAChangeARefusedReleaseOfTheNewShortcutFailsAgain) {
  put("/startupError", "Zuv could not register the saved keyboard shortcut. Choose another shortcut in Settings.");
  ASSERT_TRUE(backend().unregister_shortcut(kDefaultAccelerator));
  lock()->registered_shortcut.reset();
  ASSERT_TRUE(change({"Ctrl", "D"}));
  EXPECT_EQ(lock()->registered_shortcut, "Control+D");
  backend().fail_next_unregister(refused());
  auto result = change({"Ctrl", "E"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "shortcut_update_failed");
  EXPECT_THAT(backend().registered(), testing::ElementsAre("Control+D"));
}

TEST_F(ShortcutSetting, ASaveFailureKeepsTheNewShortcutRegisteredAndInMemory) {
  break_saves();
  auto result = change({"Alt", "Home"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kProtectedStateUnavailable);
  EXPECT_THAT(backend().registered(), testing::ElementsAre("Alt+Home"));
  EXPECT_EQ(at("/settings/shortcut"), nlohmann::json({"Alt", "Home"}));
}

TEST_F(ShortcutSetting, APoisonedStateChangesNothing) {
  poison();
  auto result = change({"Alt", "Home"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kStateUnavailable);
  EXPECT_TRUE(calls().empty());
}

TEST_F(ShortcutSetting, ConcurrentChangesEndWithTheRegisteredShortcutStored) {
  std::vector<std::thread> threads;
  for (const char* key : {"E", "F", "G", "H"}) {
    threads.emplace_back([this, key] { EXPECT_TRUE(change({"Ctrl", key})); });
  }
  for (auto& thread : threads) thread.join();
  const auto registered = backend().registered();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ("Control+" + at("/settings/shortcut")[1].get<std::string>(), registered[0]);
}

}  // namespace
}  // namespace zuv::app
