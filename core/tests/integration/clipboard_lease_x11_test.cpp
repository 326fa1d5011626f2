// The temporary clipboard and the copy action on a real X server (Xvfb), against clipboard
// owners and readers that are not ours: zuv_clipboard_tool, which uses GTK's clipboard code.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/insertion/clipboard_lease.hpp"
#include "zuv/platform/clipboard.hpp"
#include "zuv/testing/desktop_session.hpp"

namespace zuv::paste_clipboard {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DesktopSession;
using testing::TempHome;

std::string sha_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

// Deterministic bytes that look like what each format holds; the image is larger than one
// X request, so both sides move it in INCR chunks.
std::string png_bytes(std::size_t size) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::uint32_t x = 2463534242u;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>(x & 0xff));
  }
  return out;
}

class ClipboardX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session_.has_display()) GTEST_SKIP() << "Xvfb is not installed";
    session_.join();
    auto clipboard = platform::make_x11_clipboard(session_.display_name());
    ASSERT_TRUE(clipboard) << clipboard.error().message;
    clipboard_ = *clipboard;
    platform::set_general_clipboard(clipboard_);
  }
  void TearDown() override { platform::set_general_clipboard(nullptr); }

  std::string write_file(const std::string& name, const std::string& bytes) {
    const auto path = home_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Another application owns the clipboard with these formats.
  std::unique_ptr<ChildProcess> own(const std::vector<std::pair<std::string, std::string>>& formats) {
    std::vector<std::string> args = {ZUV_CLIPBOARD_TOOL, "own"};
    int n = 0;
    for (const auto& [type, bytes] : formats) args.push_back(type + "=" + write_file("f" + std::to_string(n++), bytes));
    auto child = std::make_unique<ChildProcess>(args, session_.environment(home_.path()), 1, true);
    EXPECT_EQ(child->line(20s), "owned");
    return child;
  }

  std::unique_ptr<ChildProcess> copy_elsewhere(const std::string& text) {
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{ZUV_CLIPBOARD_TOOL, "copy", text},
                                                session_.environment(home_.path()), 1, true);
    EXPECT_EQ(child->line(20s), "copied");
    return child;
  }

  struct Reading {
    std::vector<std::string> targets;         // without the protocol's own
    std::map<std::string, std::string> formats;  // type → "size sha256" or "refused"
  };

  // What an independent reader finds on the clipboard.
  Reading read(const std::vector<std::string>& types) {
    std::vector<std::string> args = {ZUV_CLIPBOARD_TOOL, "read"};
    args.insert(args.end(), types.begin(), types.end());
    ChildProcess reader(args, session_.environment(home_.path()));
    Reading out;
    while (auto line = reader.line(30s)) {
      if (*line == "done") break;
      std::istringstream words(*line);
      std::string word;
      words >> word;
      if (word == "targets") {
        while (words >> word) {
          if (word != "TARGETS" && word != "TIMESTAMP" && word != "MULTIPLE" && word != "SAVE_TARGETS") {
            out.targets.push_back(word);
          }
        }
      } else if (word == "format") {
        std::string type;
        words >> type;
        std::string rest;
        std::getline(words, rest);
        out.formats[type] = rest.empty() ? rest : rest.substr(1);
      }
    }
    return out;
  }

  static std::string summary(const std::string& bytes) { return std::to_string(bytes.size()) + " " + sha_hex(bytes); }

  DesktopSession session_;
  TempHome home_;
  std::shared_ptr<platform::Clipboard> clipboard_;
};

TEST_F(ClipboardX11Test, EveryFormatComesBackByteForByteAfterTheLease) {
  const std::string text = "Grüße from the owner";
  const std::string html = "<meta charset=\"utf-8\"><b>Grüße</b> from the owner";
  const std::string png = png_bytes(3 * 1024 * 1024 + 17);
  auto owner = own({{"UTF8_STRING", text}, {"text/html", html}, {"image/png", png}});

  const auto before = clipboard_->change_count();
  ASSERT_TRUE(before);
  Reading during;
  const auto result = with_temporary_text("dictated words 👋", [&](PasteLease& lease) -> MessageResult<void> {
    EXPECT_TRUE(lease.owns());
    during = read({"UTF8_STRING", "text/plain;charset=utf-8", "org.zuv.private-paste-lease",
                   "x-kde-passwordManagerHint"});
    return {};
  });
  ASSERT_TRUE(result) << result.error();

  // While leased, other applications see the dictated text and the markers.
  EXPECT_EQ(during.targets, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8",
                                                      "org.zuv.private-paste-lease", "x-kde-passwordManagerHint"}));
  EXPECT_EQ(during.formats["UTF8_STRING"], summary("dictated words 👋"));
  EXPECT_EQ(during.formats["x-kde-passwordManagerHint"], summary("secret"));
  EXPECT_EQ(during.formats["org.zuv.private-paste-lease"].substr(0, 3), "36 ");

  // Afterwards an independent reader gets the owner's three formats back exactly; the owner
  // itself lost the clipboard to us, so this is our saved copy being served.
  EXPECT_EQ(owner->line(10s), "lost");
  const Reading after = read({"UTF8_STRING", "text/html", "image/png"});
  EXPECT_EQ(after.targets, (std::vector<std::string>{"UTF8_STRING", "text/html", "image/png"}));  // owner's order
  EXPECT_EQ(after.formats.at("UTF8_STRING"), summary(text));
  EXPECT_EQ(after.formats.at("text/html"), summary(html));
  EXPECT_EQ(after.formats.at("image/png"), summary(png));
  // Two owner changes of ours: the lease and the restore.
  EXPECT_EQ(*clipboard_->change_count(), *before + 2);
}

TEST_F(ClipboardX11Test, CopyByAnotherClientDuringTheLeaseIsLeftAlone) {
  auto owner = own({{"UTF8_STRING", "the user's earlier copy"}});
  std::unique_ptr<ChildProcess> other;
  const auto result = with_temporary_text("dictated words", [&](PasteLease& lease) -> MessageResult<void> {
    other = copy_elsewhere("copied during the paste");
    EXPECT_FALSE(lease.owns());
    return {};
  });
  EXPECT_TRUE(result) << (result ? "" : result.error());
  const Reading after = read({"UTF8_STRING"});
  EXPECT_EQ(after.formats.at("UTF8_STRING"), summary("copied during the paste"));
}

TEST_F(ClipboardX11Test, EmptyClipboardStaysEmpty) {
  // Nobody owns the clipboard on a fresh display.
  ASSERT_TRUE(with_temporary_text("dictated", [](PasteLease&) -> MessageResult<void> { return {}; }));
  const Reading after = read({"UTF8_STRING"});
  EXPECT_TRUE(after.targets.empty());
  EXPECT_EQ(after.formats.at("UTF8_STRING"), "refused");
}

TEST_F(ClipboardX11Test, CopyTextLeavesExactlyTheText) {
  auto owner = own({{"UTF8_STRING", "old"}, {"text/html", "<i>old</i>"}});
  const std::string text = "the original words — kept";
  const auto result = copy_text(text);
  ASSERT_TRUE(result) << result.error();
  const Reading after = read({"UTF8_STRING", "text/plain;charset=utf-8", "text/html"});
  EXPECT_EQ(after.targets, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8"}));
  EXPECT_EQ(after.formats.at("UTF8_STRING"), summary(text));
  EXPECT_EQ(after.formats.at("text/plain;charset=utf-8"), summary(text));
  EXPECT_EQ(after.formats.at("text/html"), "refused");
}

}  // namespace
}  // namespace zuv::paste_clipboard
