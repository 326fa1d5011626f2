#include "zuv/platform/global_shortcut.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuv/platform/fake_global_shortcut.hpp"

namespace zuv::platform {
namespace {

using ::testing::ElementsAre;
using Call = FakeGlobalShortcut::Call;
using Operation = FakeGlobalShortcut::Operation;

// --- accelerator texts ----------------------------------------------------------------------------

TEST(ParseAccelerator, SplitsModifiersAndTheKeyInAnyOrder) {
  struct Case {
    std::string_view text;
    Accelerator expected;
  };
  const std::vector<Case> cases = {
      {"Command+Shift+Space", {.command = true, .shift = true, .key = "Space"}},
      {"Control+Alt+F24", {.control = true, .alt = true, .key = "F24"}},
      {"A+Shift", {.shift = true, .key = "A"}},
      {"Shift+a", {.shift = true, .key = "a"}},
      {"Command+0", {.command = true, .key = "0"}},
      {"Alt+ArrowRight", {.alt = true, .key = "ArrowRight"}},
      {"Shift+Shift+PageDown", {.shift = true, .key = "PageDown"}},
      {"Control+F1", {.control = true, .key = "F1"}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseAccelerator, RefusesTextsThatAreNotOneKeyWithModifiers) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"", "accelerator `` has an empty word"},
      {"Shift+", "accelerator `Shift+` has an empty word"},
      {"+A", "accelerator `+A` has an empty word"},
      {"Shift++A", "accelerator `Shift++A` has an empty word"},
      {"Shift", "accelerator `Shift` must name exactly one key"},
      {"Shift+A+B", "accelerator `Shift+A+B` must name exactly one key"},
      {"A", "accelerator `A` has no modifier"},
      {"Command+F25", "accelerator `Command+F25` has an unknown word `F25`"},
      {"Command+F0", "accelerator `Command+F0` has an unknown word `F0`"},
      {"Command+F01", "accelerator `Command+F01` has an unknown word `F01`"},
      {"Command+Plus", "accelerator `Command+Plus` has an unknown word `Plus`"},
      {"command+A", "accelerator `command+A` has an unknown word `command`"},
      {"Ctrl+A", "accelerator `Ctrl+A` has an unknown word `Ctrl`"},
      {"Shift+space", "accelerator `Shift+space` has an unknown word `space`"},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message, message);
  }
}

// --- the fake backend -------------------------------------------------------------------------------

TEST(FakeGlobalShortcut, RecordsEveryCallInOrderAndAppliesOnlyTheSuccessfulOnes) {
  FakeGlobalShortcut fake;
  EXPECT_TRUE(fake.register_shortcut("Command+Shift+Space"));
  fake.fail_next_register({"taken", 10});
  fake.fail_next_register({"still taken", 11});
  const auto first = fake.register_shortcut("Control+K");
  const auto second = fake.register_shortcut("Control+J");
  EXPECT_TRUE(fake.register_shortcut("Control+L"));
  fake.fail_next_unregister({"busy", 3});
  const auto release = fake.unregister_shortcut("Command+Shift+Space");
  EXPECT_TRUE(fake.unregister_shortcut("Control+L"));
  EXPECT_FALSE(fake.register_shortcut("Control"));

  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), (PlatformError{"taken", 10}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (PlatformError{"still taken", 11}));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), (PlatformError{"busy", 3}));
  EXPECT_THAT(fake.calls(), ElementsAre(Call{Operation::Register, "Command+Shift+Space", true},
                                        Call{Operation::Register, "Control+K", false},
                                        Call{Operation::Register, "Control+J", false},
                                        Call{Operation::Register, "Control+L", true},
                                        Call{Operation::Unregister, "Command+Shift+Space", false},
                                        Call{Operation::Unregister, "Control+L", true},
                                        Call{Operation::Register, "Control", false}));
  EXPECT_THAT(fake.registered(), ElementsAre("Command+Shift+Space"));
}

TEST(FakeGlobalShortcut, ReleasingAShortcutThatIsNotRegisteredSucceeds) {
  FakeGlobalShortcut fake;
  EXPECT_TRUE(fake.unregister_shortcut("Shift+A"));
  EXPECT_TRUE(fake.registered().empty());
}

TEST(FakeGlobalShortcut, FiresOnlyRegisteredShortcutsToTheListener) {
  FakeGlobalShortcut fake;
  std::vector<std::pair<std::string, KeyState>> seen;
  EXPECT_FALSE(fake.fire("Shift+A", KeyState::Pressed)) << "no listener yet";
  fake.set_listener([&](std::string_view accelerator, KeyState state) { seen.emplace_back(accelerator, state); });
  ASSERT_TRUE(fake.register_shortcut("Shift+A"));
  EXPECT_TRUE(fake.fire("Shift+A", KeyState::Pressed));
  EXPECT_TRUE(fake.fire("Shift+A", KeyState::Released));
  EXPECT_FALSE(fake.fire("Shift+B", KeyState::Pressed));
  ASSERT_TRUE(fake.unregister_shortcut("Shift+A"));
  EXPECT_FALSE(fake.fire("Shift+A", KeyState::Pressed));
  EXPECT_THAT(seen, ElementsAre(std::pair<std::string, KeyState>{"Shift+A", KeyState::Pressed},
                                std::pair<std::string, KeyState>{"Shift+A", KeyState::Released}));
}

// --- the X11 backend without a display ------------------------------------------------------------------

// Sets an environment variable for the scope of a test and restores it afterwards.
class ScopedDisplayVariable {
 public:
  explicit ScopedDisplayVariable(std::optional<std::string> value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value) {
      ::setenv("DISPLAY", value->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  ~ScopedDisplayVariable() {
    if (old_) {
      ::setenv("DISPLAY", old_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A display number with no server behind it.
std::string unused_display() {
  for (int n = 4000;; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock")) {
      return ":" + number;
    }
  }
}

TEST(X11GlobalShortcut, WithoutDisplayVariableRegistrationFailsAndReleaseStillSucceeds) {
  const ScopedDisplayVariable no_display(std::nullopt);
  auto backend = make_x11_global_shortcut();
  const auto registered = backend->register_shortcut("Command+Shift+Space");
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, kX11NoDisplay);
  // A shortcut that never got registered can be replaced.
  EXPECT_TRUE(backend->unregister_shortcut("Command+Shift+Space"));
  // A later attempt tries again and fails the same way.
  EXPECT_FALSE(backend->register_shortcut("Control+K"));
}

TEST(X11GlobalShortcut, ADisplayThatCannotBeOpenedFailsRegistrationWithItsName) {
  const std::string display = unused_display();
  const ScopedDisplayVariable variable(display);
  std::vector<std::unique_ptr<GlobalShortcutBackend>> backends;
  backends.push_back(make_x11_global_shortcut());          // from the variable
  backends.push_back(make_x11_global_shortcut(display));   // named
  for (const auto& backend : backends) {
    const auto registered = backend->register_shortcut("Control+Alt+Delete");
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, "could not open the X display `" + display + "`");
  }
}

TEST(X11GlobalShortcut, RefusesAnInvalidAcceleratorBeforeLookingForADisplay) {
  const ScopedDisplayVariable no_display(std::nullopt);
  auto backend = make_x11_global_shortcut();
  const auto registered = backend->register_shortcut("Command+Plus");
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, "accelerator `Command+Plus` has an unknown word `Plus`");
  const auto released = backend->unregister_shortcut("Shift");
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().message, "accelerator `Shift` must name exactly one key");
}

}  // namespace
}  // namespace zuv::platform
