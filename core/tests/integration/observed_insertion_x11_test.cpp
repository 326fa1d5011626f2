// A dictation pasted into the WebKit text area of the GTK test window under Xvfb: the real X11
// clipboard, XTest keystroke, XKB modifiers and layout, and AT-SPI read-back. Another
// application (zuv_clipboard_tool) owns the user's clipboard with three formats, and an
// independent reader checks that they come back byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zuv/accessibility/system_wide.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/insertion/observed_insertion.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/clipboard.hpp"
#include "zuv/platform/keyboard.hpp"
#include "zuv/testing/eventually.hpp"
#include "zuv/testing/test_window_suite.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using zuv::testing::ChildProcess;
using zuv::testing::TestWindow;

using zuv::testing::eventually;

std::string summary(const std::string& bytes) {
  return std::to_string(bytes.size()) + " " + hex_encode(sha256(bytes));
}

class ObservedInsertionX11Test : public zuv::testing::TestWindowSuite<> {
 protected:
  void SetUp() override {
    TestWindowSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string display = session_->display_name();
    auto clipboard = platform::make_x11_clipboard(display);
    ASSERT_TRUE(clipboard) << clipboard.error().message;
    auto keys = platform::make_x11_key_events(display);
    ASSERT_TRUE(keys) << keys.error().message;
    auto modifiers = platform::make_x11_modifier_source(display);
    ASSERT_TRUE(modifiers) << modifiers.error().message;
    auto layout = platform::make_x11_keyboard_layout_source(display);
    ASSERT_TRUE(layout) << layout.error().message;
    platform::set_general_clipboard(*clipboard);
    platform::set_key_events(*keys);
    platform::set_modifier_source(*modifiers);
    platform::set_keyboard_layout_source(*layout);
  }

  void TearDown() override {
    platform::set_keyboard_layout_source(nullptr);
    platform::set_modifier_source(nullptr);
    platform::set_key_events(nullptr);
    platform::set_general_clipboard(nullptr);
  }

  std::unique_ptr<ChildProcess> own(const std::vector<std::pair<std::string, std::string>>& formats) {
    std::vector<std::string> args = {ZUV_CLIPBOARD_TOOL, "own"};
    int n = 0;
    for (const auto& [type, bytes] : formats) {
      const auto path = home_->path() / ("paste-format-" + std::to_string(n++));
      std::ofstream(path, std::ios::binary) << bytes;
      args.push_back(type + "=" + path.string());
    }
    auto child = std::make_unique<ChildProcess>(args, session_->environment(home_->path()), 1, true);
    EXPECT_EQ(child->line(20s), "owned");
    return child;
  }

  // type → "size sha256" as an independent reader finds it.
  std::map<std::string, std::string> read(const std::vector<std::string>& types) {
    std::vector<std::string> args = {ZUV_CLIPBOARD_TOOL, "read"};
    args.insert(args.end(), types.begin(), types.end());
    ChildProcess reader(args, session_->environment(home_->path()));
    std::map<std::string, std::string> out;
    while (auto line = reader.line(30s)) {
      if (*line == "done") break;
      std::istringstream words(*line);
      std::string word, type, rest;
      words >> word;
      if (word != "format") continue;
      words >> type;
      std::getline(words, rest);
      out[type] = rest.empty() ? rest : rest.substr(1);
    }
    return out;
  }

  // The focused field as captured at a dictation's start, once AT-SPI shows the caret there.
  static std::optional<SystemInsertionTarget> capture(const std::string& field, long caret) {
    std::optional<SystemInsertionTarget> captured;
    eventually(
        [&] {
          auto target = SystemInsertionTarget::capture_for_dictation(false);
          if (!target || !*target || (*target)->selection != SelectionRange{caret, 0} ||
              !(*target)->safety_verified || (*target)->route == EditorRoute::unknown) {
            return false;
          }
          captured = std::move(*target);
          return true;
        },
        10s);
    (void)field;
    return captured;
  }
};

TEST_F(ObservedInsertionX11Test, APasteIntoTheWebTextAreaIsConfirmedAndTheClipboardComesBack) {
  const std::string text = "Grüße from the owner";
  const std::string html = "<meta charset=\"utf-8\"><b>Grüße</b> from the owner";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200000, '\x42');
  auto owner = own({{"UTF8_STRING", text}, {"text/html", html}, {"image/png", png}});

  ASSERT_TRUE(window_->focus("web"));
  ASSERT_TRUE(window_->set_text("web", "Dear team, "));
  ASSERT_TRUE(window_->select("web", 5, 5));
  const auto target = capture("web", 5);
  ASSERT_TRUE(target.has_value());
  ASSERT_EQ(target->route, EditorRoute::web);

  bool delivered = false;
  const auto result = insert_observed(*target, "whole ", false, delivered);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->has_value()) << "a paste never leaves a restore receipt";
  EXPECT_TRUE(delivered);
  EXPECT_FALSE(PASTE_QUARANTINED.load());
  const auto report = window_->report("web");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->text, "Dear whole team, ");
  EXPECT_EQ(report->caret, 11);

  EXPECT_EQ(owner->line(10s), "lost");
  const auto after = read({"UTF8_STRING", "text/html", "image/png"});
  EXPECT_EQ(after.at("UTF8_STRING"), summary(text));
  EXPECT_EQ(after.at("text/html"), summary(html));
  EXPECT_EQ(after.at("image/png"), summary(png));
}

}  // namespace
}  // namespace zuv
