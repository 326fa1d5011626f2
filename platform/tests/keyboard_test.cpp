#include "zuv/platform/keyboard.hpp"

#include <gtest/gtest.h>

#include "zuv/platform/fake_keyboard.hpp"

namespace zuv::platform {
namespace {

using namespace std::chrono_literals;

TEST(KeyboardLayoutGate, OnlyPlainUsIsTheStandardPasteLayout) {
  const struct {
    KeyboardLayout layout;
    bool standard;
  } cases[] = {
      {{"us", ""}, true},       {{"us", "dvorak"}, false}, {{"us", "intl"}, false},
      {{"de", ""}, false},      {{"gb", ""}, false},       {{"US", ""}, false},
      {{"", ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_standard_paste_layout(c.layout), c.standard) << c.layout.layout << "(" << c.layout.variant << ")";
  }
}

TEST(KeyboardLayoutGate, AnswersFalseWhenTheLayoutIsLateOrUnreadable) {
  FakeKeyboardLayoutSource source;
  EXPECT_TRUE(standard_paste_layout(source));
  source.set_delay(299ms);
  EXPECT_TRUE(standard_paste_layout(source));
  source.set_delay(300ms);
  EXPECT_FALSE(standard_paste_layout(source));
  source.set_delay(0ms);
  source.fail(true);
  EXPECT_FALSE(standard_paste_layout(source));
  EXPECT_EQ(source.reads(), 4u);
}

TEST(KeyboardModifiers, LocksNeverBlockAPaste) {
  EXPECT_FALSE((ModifierState{.caps_lock = true, .num_lock = true}).blocks_paste());
  EXPECT_TRUE((ModifierState{.shift = true}).blocks_paste());
  EXPECT_TRUE((ModifierState{.alt_gr = true}).blocks_paste());
  EXPECT_TRUE((ModifierState{.super = true, .caps_lock = true}).blocks_paste());
}

TEST(FakeKeyEvents, FocusElsewhereRefusesWithoutPosting) {
  FakeKeyEvents events;
  int sunk = 0;
  events.on_paste([&](std::int32_t) -> PlatformResult<void> {
    ++sunk;
    return {};
  });
  const auto keys = events.prepare_paste();
  ASSERT_TRUE(keys);
  events.set_focus_pid(7);
  const auto refused = events.post_paste(*keys, 8);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, kKeystrokeFocusChangedStatus);
  EXPECT_TRUE(events.post_paste(*keys, 7));
  EXPECT_EQ(events.posted(), std::vector<std::int32_t>{7});
  EXPECT_EQ(sunk, 1);
}

}  // namespace
}  // namespace zuv::platform
