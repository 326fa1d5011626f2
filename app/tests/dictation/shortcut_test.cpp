#include "zuv/app/dictation/shortcut.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/platform/global_shortcut.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app {
namespace {

using platform::FakeGlobalShortcut;
using Names = std::vector<std::string>;

// --- key names to accelerator ------------------------------------------------------------------------

TEST(ShortcutAccelerator, AcceptedKeyListsGiveTheirWordsInTheGivenOrder) {
  const std::vector<std::pair<Names, std::string>> cases = {
      {{"⌘", "Shift", "Space"}, "Command+Shift+Space"},
      {{"Shift", "A"}, "Shift+A"},
      {{"⌘", "Option", "F13"}, "Command+Alt+F13"},
      {{"Ctrl", "Alt", "Delete"}, "Control+Alt+Delete"},
      {{"A", "Shift"}, "A+Shift"},
      {{"Ctrl", "z"}, "Control+z"},
      {{"Alt", "9"}, "Alt+9"},
      {{"Shift", "F1"}, "Shift+F1"},
      {{"Ctrl", "F24"}, "Control+F24"},
      {{"Ctrl", "Shift", "Alt", "⌘", "ArrowUp"}, "Control+Shift+Alt+Command+ArrowUp"},
      {{"Shift", "Shift", "PageDown"}, "Shift+Shift+PageDown"},
      {{"Option", "Tab"}, "Alt+Tab"},
      {{"⌘", "Backspace"}, "Command+Backspace"},
  };
  for (const auto& [names, expected] : cases) {
    const auto accelerator = shortcut_accelerator(names);
    ASSERT_TRUE(accelerator.has_value()) << expected << ": " << accelerator.error().message;
    EXPECT_EQ(*accelerator, expected);
    // The global-shortcut backend must be able to register every accelerator made here.
    EXPECT_TRUE(platform::parse_accelerator(*accelerator).has_value()) << expected;
  }
}

TEST(ShortcutAccelerator, RefusedKeyListsFailWithTheirMessage) {
  const CommandFailure unknown_key{kInvalidShortcutCode, kShortcutUnknownKeyMessage};
  const CommandFailure shape{kInvalidShortcutCode, kShortcutShapeMessage};
  const std::vector<std::pair<Names, CommandFailure>> cases = {
      {{"⌘", "F25"}, unknown_key},
      {{"⌘", "Plus"}, unknown_key},
      {{"ctrl", "A"}, unknown_key},
      {{"Shift", "f5"}, unknown_key},
      {{"Command", "A"}, unknown_key},
      {{"⌘", "F0"}, unknown_key},
      {{"⌘", "F01"}, unknown_key},
      {{"⌘", "AB"}, unknown_key},
      {{"⌘", "é"}, unknown_key},
      {{"⌘", ""}, unknown_key},
      {{"Shift", " A"}, unknown_key},
      {{"Plus"}, unknown_key},                // an unknown name fails before the count is checked
      {{"Shift", "A", "B", "Plus"}, unknown_key},
      {{}, shape},
      {{"Shift"}, shape},
      {{"A"}, shape},
      {{"A", "B", "Shift"}, shape},
      {{"⌘", "Shift"}, shape},
  };
  for (const auto& [names, expected] : cases) {
    const auto accelerator = shortcut_accelerator(names);
    ASSERT_FALSE(accelerator.has_value()) << testing::PrintToString(names) << " gave " << *accelerator;
    EXPECT_EQ(accelerator.error(), expected) << testing::PrintToString(names);
  }
}

TEST(ShortcutAcceleratorFromValues, EveryElementMustBeATextBeforeTheNamesAreChecked) {
  EXPECT_EQ(shortcut_accelerator_from_values(nlohmann::json{"⌘", "Shift", "Space"}), "Command+Shift+Space");
  const CommandFailure not_text{kInvalidShortcutCode, "The saved keyboard shortcut is invalid."};
  for (const nlohmann::json& values :
       {nlohmann::json::parse(R"(["⌘", 1])"), nlohmann::json::parse(R"(["⌘", null, "A"])"),
        nlohmann::json::parse(R"([["Shift"], "A"])"), nlohmann::json::parse(R"(["Plus", true])"),
        nlohmann::json("⌘+A"), nlohmann::json::object()}) {
    const auto accelerator = shortcut_accelerator_from_values(values);
    ASSERT_FALSE(accelerator.has_value()) << values.dump();
    EXPECT_EQ(accelerator.error(), not_text) << values.dump();
  }
  EXPECT_EQ(shortcut_accelerator_from_values(nlohmann::json::array()).error().message, kShortcutShapeMessage);
  EXPECT_EQ(shortcut_accelerator_from_values(nlohmann::json{"⌘", "Plus"}).error().message,
            kShortcutUnknownKeyMessage);
}

// --- registration at start-up -------------------------------------------------------------------------

class ConfigureGlobalShortcut : public testing::Test {
 protected:
  ConfigureGlobalShortcut() : shell_(shell::build_context()), state_(std::make_shared<AppState>()) {
    auto inner = state_->lock();
    inner->snapshot = initial_snapshot(false, false);
    // Rebuilt by every refresh of the derived state: shows whether one ran.
    inner->snapshot["languages"] = nullptr;
    shell_.manage(state_);
  }

  // Nothing removes the saved shortcut.
  void save_shortcut(std::optional<nlohmann::json> value) {
    auto inner = state_->lock();
    if (value) {
      inner->snapshot["settings"]["shortcut"] = std::move(*value);
    } else {
      inner->snapshot["settings"].erase("shortcut");
    }
  }
  nlohmann::json snapshot() {
    auto inner = state_->lock();
    return inner->snapshot;
  }
  FakeGlobalShortcut& backend() { return shell_.global_shortcut(); }

  shell::HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

TEST_F(ConfigureGlobalShortcut, RegistersTheDefaultShortcutAndMarksItAvailable) {
  ASSERT_EQ(snapshot()["settings"]["shortcut"], (nlohmann::json{"⌘", "Shift", "Space"}));
  const nlohmann::json startup_error = snapshot()["startupError"];
  configure_global_shortcut(shell_);
  EXPECT_THAT(backend().calls(), testing::ElementsAre(FakeGlobalShortcut::Call{
                                     FakeGlobalShortcut::Operation::Register, "Command+Shift+Space", true}));
  EXPECT_EQ(snapshot()["capabilities"]["globalShortcutAvailable"], true);
  EXPECT_EQ(snapshot()["startupError"], startup_error);
  EXPECT_TRUE(snapshot()["languages"].is_array());
  EXPECT_EQ(state_->lock()->registered_shortcut, "Command+Shift+Space");
}

TEST_F(ConfigureGlobalShortcut, AnUnusableSavedShortcutRegistersNothingAndShowsTheStartupError) {
  const std::vector<std::optional<nlohmann::json>> saved = {
      std::nullopt,                      // missing
      nlohmann::json("⌘+Shift+Space"),   // not an array
      nlohmann::json{"⌘", 5},            // holds a number
      nlohmann::json{"⌘", "Plus"},       // an unknown key
      nlohmann::json{"Shift"},           // no key
  };
  for (const auto& value : saved) {
    save_shortcut(value);
    {
      auto inner = state_->lock();
      inner->snapshot["startupError"] = nullptr;
      inner->snapshot["capabilities"]["globalShortcutAvailable"] = false;
    }
    configure_global_shortcut(shell_);
    EXPECT_TRUE(backend().calls().empty()) << (value ? value->dump() : "missing");
    EXPECT_EQ(snapshot()["startupError"], kShortcutRegistrationFailedMessage) << (value ? value->dump() : "missing");
    EXPECT_EQ(snapshot()["capabilities"]["globalShortcutAvailable"], true) << (value ? value->dump() : "missing");
  }
}

TEST_F(ConfigureGlobalShortcut, ARefusedRegistrationShowsTheStartupError) {
  save_shortcut(nlohmann::json{"Ctrl", "Alt", "K"});
  backend().fail_next_register({"`Control+Alt+K` is already in use by another application", 10});
  configure_global_shortcut(shell_);
  EXPECT_THAT(backend().calls(), testing::ElementsAre(FakeGlobalShortcut::Call{
                                     FakeGlobalShortcut::Operation::Register, "Control+Alt+K", false}));
  EXPECT_TRUE(backend().registered().empty());
  EXPECT_EQ(snapshot()["startupError"], kShortcutRegistrationFailedMessage);
  EXPECT_EQ(snapshot()["capabilities"]["globalShortcutAvailable"], true);
  EXPECT_TRUE(snapshot()["languages"].is_array());
  EXPECT_FALSE(state_->lock()->registered_shortcut.has_value());
}

// Start-up may already have said that nothing will be saved in this run; the shortcut's failure
// must not hide that.
TEST_F(ConfigureGlobalShortcut, TheFailureIsAddedAfterWhatStartUpAlreadyReported) {
  const std::string earlier = "Zuv cannot safely save changes because protected local storage is unavailable.";
  {
    auto inner = state_->lock();
    inner->snapshot["startupError"] = earlier;
  }
  save_shortcut(nlohmann::json{"⌘", 5});
  configure_global_shortcut(shell_);
  EXPECT_EQ(snapshot()["startupError"], earlier + " " + std::string(kShortcutRegistrationFailedMessage));
  EXPECT_EQ(snapshot()["capabilities"]["globalShortcutAvailable"], true);
}

TEST_F(ConfigureGlobalShortcut, APoisonedStateRegistersNothingAndWritesNothing) {
  try {
    auto inner = state_->lock();
    inner->snapshot["capabilities"]["globalShortcutAvailable"] = false;
    throw std::runtime_error("a holder died");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state_->is_poisoned());
  const nlohmann::json before = snapshot();
  configure_global_shortcut(shell_);
  EXPECT_TRUE(backend().calls().empty());
  EXPECT_EQ(snapshot(), before);
}

TEST(ConfigureGlobalShortcutWithoutState, DoesNothing) {
  shell::HeadlessShell shell(shell::build_context());
  configure_global_shortcut(shell);
  EXPECT_TRUE(shell.global_shortcut().calls().empty());
}

}  // namespace
}  // namespace zuv::app
