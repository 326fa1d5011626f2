#include "zuv/insertion/clipboard_lease.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zuv/platform/fake_clipboard.hpp"

namespace zuv::paste_clipboard {
namespace {

using platform::ClipboardItemData;
using platform::FakeClipboard;
using namespace std::chrono_literals;

ClipboardItemData item(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  ClipboardItemData out;
  for (const auto& [type, data] : pairs) out.push_back({type, platform::clipboard_bytes(data)});
  return out;
}

std::string text_of(const ClipboardItemData& formats, std::string_view type) {
  for (const auto& f : formats) {
    if (f.type == type) return std::string(f.data.begin(), f.data.end());
  }
  return "<absent>";
}

std::vector<std::string> types_of(const ClipboardItemData& formats) {
  std::vector<std::string> out;
  for (const auto& f : formats) out.push_back(f.type);
  return out;
}

MessageResult<void> succeed(PasteLease&) { return {}; }

// A fresh borrow and a fake clipboard holding a rich item (the user's copy from a browser).
class ClipboardLeaseTest : public ::testing::Test {
 protected:
  ClipboardLeaseTest() : board(std::make_shared<FakeClipboard>()), backend(board, [this] { return board->now(); }) {
    board->copy({original()});
  }

  static ClipboardItemData original() {
    return item({{"UTF8_STRING", "user's words"}, {"text/html", "<b>user's words</b>"}, {"image/png", "\x89PNG\r\n"}});
  }

  MessageResult<void> paste(std::string_view text, const PasteStep& step) {
    return with_backend(borrow, &backend, text, step);
  }
  MessageResult<void> copy(std::string_view text) { return copy_with_backend(borrow, &backend, text); }

  std::shared_ptr<FakeClipboard> board;
  PlatformClipboardBackend backend;
  ClipboardBorrow borrow;
};

// --- snapshot rules ----------------------------------------------------------------------------

TEST(ClipboardSnapshot, TextHoldsTheTwoLinuxPlainTextPairs) {
  const Snapshot s = Snapshot::text("héllo");
  ASSERT_EQ(s.items.size(), 1u);
  ASSERT_EQ(s.items[0].formats.size(), 2u);
  EXPECT_EQ(s.items[0].formats[0].type, "UTF8_STRING");
  EXPECT_EQ(s.items[0].formats[1].type, "text/plain;charset=utf-8");
  for (const auto& f : s.items[0].formats) EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "héllo");
}

TEST(ClipboardSnapshot, TypeNamesAreCheckedForLengthAndPromises) {
  const struct {
    std::string type;
    bool ok;
  } cases[] = {
      {"text/html", true},
      {std::string(4096, 't'), true},
      {std::string(4097, 't'), false},
      {"", false},
      {"com.apple.NSFilePromiseItemMetaData", false},
      {"x-PROMISE-later", false},
      {"promised", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_type(c.type).has_value(), c.ok) << c.type.substr(0, 40);
}

TEST(ClipboardSnapshot, PreservedByAllowsAddedFormatsButNotMissingOrChangedOnes) {
  Snapshot saved;
  saved.items.push_back({{{"a", platform::clipboard_bytes("1")}, {"b", platform::clipboard_bytes("2")}}});
  saved.items.push_back({});  // an item without formats only needs to exist
  const auto with = [](std::vector<std::vector<std::pair<std::string, std::string>>> items) {
    Snapshot s;
    for (const auto& pairs : items) {
      ClipboardItem it;
      for (const auto& [t, d] : pairs) it.formats.push_back({t, platform::clipboard_bytes(d)});
      s.items.push_back(std::move(it));
    }
    return s;
  };
  EXPECT_TRUE(saved.preserved_by(with({{{"a", "1"}, {"b", "2"}}, {}})));
  EXPECT_TRUE(saved.preserved_by(with({{{"b", "2"}, {"c", "3"}, {"a", "1"}}, {{"x", "y"}}})));
  EXPECT_FALSE(saved.preserved_by(with({{{"a", "1"}}, {}})));                // a format missing
  EXPECT_FALSE(saved.preserved_by(with({{{"a", "1"}, {"b", "2 "}}, {}})));   // its bytes differ
  EXPECT_FALSE(saved.preserved_by(with({{{"a", "1"}, {"b", "2"}}})));        // an item missing
  EXPECT_FALSE(saved.preserved_by(with({{}, {{"a", "1"}, {"b", "2"}}})));    // formats moved item
}

// Clipboards over a limit fail the paste with the preservation message before anything is
// written, and the user's clipboard stays as it was.
TEST_F(ClipboardLeaseTest, ClipboardsOverALimitAreNeverTouched) {
  const auto many_items = [] {
    std::vector<ClipboardItemData> items(65, item({{"UTF8_STRING", "x"}}));
    return items;
  };
  const auto many_pairs = [] {
    std::vector<ClipboardItemData> items;
    for (int i = 0; i < 2; ++i) {
      ClipboardItemData one;
      for (int j = 0; j < 129; ++j) one.push_back({"type-" + std::to_string(j), platform::clipboard_bytes("x")});
      items.push_back(std::move(one));
    }
    return items;  // 258 pairs over two items
  };
  const auto big = [] {
    ClipboardItemData one;
    one.push_back({"image/png", platform::ClipboardBytes(16 * 1024 * 1024, 7)});
    one.push_back({"image/bmp", platform::ClipboardBytes(16 * 1024 * 1024 + 1, 7)});
    return std::vector<ClipboardItemData>{one};
  };
  const struct {
    const char* name;
    std::vector<ClipboardItemData> content;
    std::function<void(FakeClipboard&)> setup;
  } cases[] = {
      {"65 items", many_items(), nullptr},
      {"257+ pairs", many_pairs(), nullptr},
      {"over 32 MiB", big(), nullptr},
      {"promise type", {item({{"UTF8_STRING", "x"}, {"org.example.Promise", ""}})}, nullptr},
      {"long type name", {item({{std::string(4097, 'a'), "x"}})}, nullptr},
      {"item without formats", {ClipboardItemData{}}, nullptr},
      {"refused format", {original()}, [](FakeClipboard& b) { b.refuse("text/html"); }},
      {"slow owner", {original()}, [](FakeClipboard& b) { b.set_read_delay(400ms); }},
      {"unreadable count", {original()}, [](FakeClipboard& b) { b.fail(FakeClipboard::Call::ChangeCount); }},
  };
  for (const auto& c : cases) {
    board = std::make_shared<FakeClipboard>();
    PlatformClipboardBackend local(board, [this] { return board->now(); });
    board->copy(c.content);
    if (c.setup) c.setup(*board);
    bool ran = false;
    const auto result = with_backend(borrow, &local, "dictated", [&](PasteLease&) -> MessageResult<void> {
      ran = true;
      return {};
    });
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), kPreserveFailed) << c.name;
    EXPECT_FALSE(ran) << c.name;
    EXPECT_EQ(board->calls(FakeClipboard::Call::Clear), 0u) << c.name;
    EXPECT_EQ(board->items(), c.content) << c.name;
  }
}

TEST_F(ClipboardLeaseTest, SlowReadsWithinOneSecondAreFine) {
  board->set_read_delay(300ms);  // three formats: 900 ms
  EXPECT_TRUE(paste("dictated", succeed));
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});
}

// --- with_temporary_text -----------------------------------------------------------------------

TEST_F(ClipboardLeaseTest, StepSeesTheLeaseItemAndEveryFormatComesBack) {
  const auto before = board->count();
  std::vector<std::string> seen_types;
  std::string seen_text;
  std::string seen_marker;
  bool owned = false;
  const auto result = paste("dictated 👋", [&](PasteLease& lease) -> MessageResult<void> {
    const auto now = board->items();
    EXPECT_EQ(now.size(), 1u);
    seen_types = types_of(now.at(0));
    seen_text = text_of(now.at(0), "UTF8_STRING");
    seen_marker = text_of(now.at(0), "org.zuv.private-paste-lease");
    EXPECT_EQ(text_of(now.at(0), "x-kde-passwordManagerHint"), "secret");
    owned = lease.owns();
    return {};
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(seen_types, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8",
                                                  "org.zuv.private-paste-lease", "x-kde-passwordManagerHint"}));
  EXPECT_EQ(seen_text, "dictated 👋");
  EXPECT_EQ(seen_marker.size(), 36u);
  EXPECT_EQ(seen_marker[14], '4');  // a version 4 UUID
  EXPECT_TRUE(owned);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});
  EXPECT_EQ(board->count(), before + 2);  // our takeover, then the restore's
}

TEST_F(ClipboardLeaseTest, EmptyClipboardIsEmptyAgainAfterThePaste) {
  board->copy({});
  ASSERT_TRUE(paste("dictated", succeed));
  EXPECT_TRUE(board->items().empty());
  EXPECT_TRUE(board->written_by_us());
}

TEST_F(ClipboardLeaseTest, TextLengthOutsideOneByteToOneMebibyteIsRefused) {
  EXPECT_EQ(paste("", succeed).error(), kPreserveFailed);
  EXPECT_EQ(paste(std::string(kMaxTextBytes + 1, 'a'), succeed).error(), kPreserveFailed);
  EXPECT_EQ(board->calls(FakeClipboard::Call::Clear), 0u);
  EXPECT_TRUE(paste(std::string(kMaxTextBytes, 'a'), succeed));
}

TEST_F(ClipboardLeaseTest, UserCopyBetweenSnapshotAndWriteStopsThePasteUntouched) {
  const auto theirs = item({{"UTF8_STRING", "copied meanwhile"}});
  // Count reads: C0, the snapshot's own three plus its closing one, then the check after it.
  board->on_change_count([&](FakeClipboard& b, std::size_t call) {
    if (call == 7) b.copy({theirs});
  });
  const auto result = paste("dictated", succeed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kClipboardChanged);
  EXPECT_EQ(board->calls(FakeClipboard::Call::Clear), 0u);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{theirs});
}

TEST_F(ClipboardLeaseTest, UserCopyDuringTheLeaseWinsOverTheRestore) {
  const auto theirs = item({{"UTF8_STRING", "copied during the paste"}});
  bool owned_after = true;
  const auto result = paste("dictated", [&](PasteLease& lease) -> MessageResult<void> {
    board->copy({theirs});
    owned_after = lease.owns();
    return {};
  });
  EXPECT_TRUE(result);
  EXPECT_FALSE(owned_after);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{theirs});
}

TEST_F(ClipboardLeaseTest, LeaseDispatchesOnceAndOnlyWhileOwned) {
  const auto result = paste("dictated", [&](PasteLease& lease) -> MessageResult<void> {
    EXPECT_TRUE(lease.mark_dispatched());
    const auto again = lease.mark_dispatched();
    EXPECT_FALSE(again);
    if (!again) {
      EXPECT_EQ(again.error(), kNoSecondDispatch);
    }
    lease.mark_consumed();
    EXPECT_EQ(lease.state(), PasteLease::State::Consumed);
    EXPECT_FALSE(lease.mark_dispatched());
    return {};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});

  const auto lost = paste("dictated", [&](PasteLease& lease) -> MessageResult<void> {
    board->copy({item({{"UTF8_STRING", "theirs"}})});
    auto dispatched = lease.mark_dispatched();
    EXPECT_EQ(lease.state(), PasteLease::State::NotDispatched);
    return dispatched;
  });
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), kClipboardChanged);
  EXPECT_EQ(text_of(board->items().at(0), "UTF8_STRING"), "theirs");
}

// The two dispatched-but-unconfirmed states leave the clipboard exactly as it is.
TEST_F(ClipboardLeaseTest, DispatchedButUnconfirmedLeavesTheClipboardAlone) {
  const std::string step_message = "Zuv could not confirm insertion.";
  const auto kept = paste("dictated", [&](PasteLease& lease) -> MessageResult<void> {
    EXPECT_TRUE(lease.mark_dispatched());
    return std::unexpected(step_message);
  });
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), step_message + " " + std::string(kQueuedPasteUnconfirmed));
  const auto now = board->items();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(text_of(now[0], "UTF8_STRING"), "dictated");
  EXPECT_NE(text_of(now[0], "org.zuv.private-paste-lease"), "<absent>");

  const auto theirs = item({{"UTF8_STRING", "copied after the keystroke"}});
  const auto moved = paste("dictated", [&](PasteLease& lease) -> MessageResult<void> {
    EXPECT_TRUE(lease.mark_dispatched());
    board->copy({theirs});
    return {};  // a step that "succeeds" without consuming is still unconfirmed
  });
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), kQueuedPasteUnconfirmedNotOwned);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{theirs});

  const auto thrown = paste("dictated", [&](PasteLease& lease) -> MessageResult<void> {
    EXPECT_TRUE(lease.mark_dispatched());
    throw std::runtime_error("bug in the paste step");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), kQueuedPasteUnconfirmed);
  EXPECT_FALSE(borrow.broken());
}

TEST_F(ClipboardLeaseTest, AWithdrawnDispatchRestoresAndNeverDispatchesAgain) {
  const std::string step_message = "The keystroke was refused.";
  const auto refused = paste("dictated", [&](PasteLease& lease) -> MessageResult<void> {
    EXPECT_TRUE(lease.mark_dispatched());
    lease.withdraw();
    EXPECT_EQ(lease.state(), PasteLease::State::Withdrawn);
    EXPECT_EQ(lease.mark_dispatched(), std::unexpected(std::string(kNoSecondDispatch)));
    lease.mark_consumed();
    EXPECT_EQ(lease.state(), PasteLease::State::Withdrawn);
    return std::unexpected(step_message);
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), step_message);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});

  // Only a dispatched lease can be withdrawn.
  PasteLease fresh([] { return true; });
  fresh.withdraw();
  EXPECT_EQ(fresh.state(), PasteLease::State::NotDispatched);
}

TEST_F(ClipboardLeaseTest, StepFailuresAndExceptionsBeforeDispatchRestore) {
  const auto failed = paste("dictated", [](PasteLease&) -> MessageResult<void> {
    return std::unexpected(std::string("The shortcut keys are still held."));
  });
  EXPECT_EQ(failed.error(), "The shortcut keys are still held.");
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});

  const auto thrown =
      paste("dictated", [](PasteLease&) -> MessageResult<void> { throw std::runtime_error("bug in the paste step"); });
  EXPECT_EQ(thrown.error(), kPasteIncomplete);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});
  EXPECT_FALSE(borrow.broken());
}

TEST_F(ClipboardLeaseTest, RestoreAcceptsAddedFormatsAndReportsMissingOnes) {
  int writes = 0;
  board->on_write([&](FakeClipboard& b) {
    if (++writes == 2) b.add_format(0, {"text/x-moz-url", platform::clipboard_bytes("added by the owner")});
  });
  EXPECT_TRUE(paste("dictated", succeed));
  EXPECT_EQ(board->items().at(0).size(), 4u);

  board->copy({original()});
  writes = 0;
  board->on_write([&](FakeClipboard& b) {
    if (++writes == 2) b.refuse("image/png");  // the restored owner no longer gives the image
  });
  const auto failed = paste("dictated", [](PasteLease&) -> MessageResult<void> {
    return std::unexpected(std::string("Step failed."));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Step failed. " + std::string(kRestoreUnconfirmed));
}

TEST_F(ClipboardLeaseTest, FailedWriteRestoresTheSavedClipboard) {
  board->fail(FakeClipboard::Call::Write);
  bool ran = false;
  const auto result = paste("dictated", [&](PasteLease&) -> MessageResult<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kWriteFailed);
  EXPECT_FALSE(ran);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});
}

TEST_F(ClipboardLeaseTest, ReplaceFailuresCarryTheirMessages) {
  const struct {
    const char* name;
    std::function<void(FakeClipboard&)> setup;
    std::string_view message;
  } cases[] = {
      {"clearing throws up", [](FakeClipboard& b) { b.fail(FakeClipboard::Call::Clear); }, kPreparationInterrupted},
      {"another writer while clearing",
       [](FakeClipboard& b) { b.on_clear([](FakeClipboard& c) { c.copy({item({{"UTF8_STRING", "x"}})}); }); },
       kChangedWhilePreparing},
  };
  for (const auto& c : cases) {
    board->copy({original()});
    c.setup(*board);
    const auto result = paste("dictated", succeed);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    board->on_clear(nullptr);
  }
}

// An exception escaping the temporary use (not the paste step) breaks the borrow for good.
TEST_F(ClipboardLeaseTest, EscapingExceptionBreaksTheBorrowForEveryLaterUse) {
  board->throw_on(FakeClipboard::Call::ItemTypes);
  EXPECT_THROW((void)paste("dictated", succeed), std::runtime_error);
  EXPECT_TRUE(borrow.broken());
  EXPECT_EQ(paste("dictated", succeed).error(), kPreserveFailed);
  EXPECT_EQ(copy("original").error(), kClipboardBusy);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});
}

TEST_F(ClipboardLeaseTest, CopyDoesNotWaitForAPasteButAPasteWaitsForTheBorrow) {
  const auto copied = paste("dictated", [&](PasteLease&) -> MessageResult<void> {
    const auto busy = copy("original");
    EXPECT_FALSE(busy);
    if (!busy) {
      EXPECT_EQ(busy.error(), kClipboardBusy);
    }
    return {};
  });
  EXPECT_TRUE(copied);

  auto hold = std::make_optional(borrow.lock());
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_TRUE(paste("dictated", succeed));
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done.load());
  hold.reset();
  waiter.join();
  EXPECT_TRUE(done.load());
}

// --- copy_text ---------------------------------------------------------------------------------

TEST_F(ClipboardLeaseTest, CopyLeavesExactlyTheText) {
  ASSERT_TRUE(copy("the original words"));
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{item(
                                {{"UTF8_STRING", "the original words"}, {"text/plain;charset=utf-8", "the original words"}})});
  EXPECT_EQ(copy("").error(), kCopyUnavailable);
  EXPECT_EQ(copy(std::string(kMaxTextBytes + 1, 'a')).error(), kCopyUnavailable);
}

TEST_F(ClipboardLeaseTest, CopyThatAnOwnerExtendsIsNotConfirmed) {
  board->on_write([](FakeClipboard& b) { b.add_format(0, {"text/html", platform::clipboard_bytes("<p>x</p>")}); });
  const auto result = copy("the original words");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCopyUnconfirmed);
  EXPECT_EQ(text_of(board->items().at(0), "UTF8_STRING"), "the original words");
}

TEST_F(ClipboardLeaseTest, CopyWithFailedWriteRestoresAndSaysWhy) {
  board->fail(FakeClipboard::Call::Write);
  EXPECT_EQ(copy("the original words").error(), kWriteFailed);
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{original()});
}

// --- the program's own entry points on the installed clipboard -----------------------------------

TEST(ClipboardEntryPoints, PasteAndCopyRunOnTheGeneralClipboard) {
  auto board = std::make_shared<FakeClipboard>();
  board->copy({item({{"UTF8_STRING", "before"}})});
  platform::set_general_clipboard(board);
  std::string during;
  const auto pasted = with_temporary_text("dictated", [&](PasteLease& lease) -> MessageResult<void> {
    during = text_of(board->items().at(0), "UTF8_STRING");
    EXPECT_TRUE(lease.owns());
    return {};
  });
  EXPECT_TRUE(pasted);
  EXPECT_EQ(during, "dictated");
  EXPECT_EQ(text_of(board->items().at(0), "UTF8_STRING"), "before");
  EXPECT_TRUE(copy_text("original"));
  EXPECT_EQ(board->items(), std::vector<ClipboardItemData>{
                                item({{"UTF8_STRING", "original"}, {"text/plain;charset=utf-8", "original"}})});
  platform::set_general_clipboard(nullptr);
}

// The process-wide borrow: checked in a child process, since its broken mark is for good.
TEST(ClipboardEntryPointsDeathTest, BrokenProcessBorrowFailsEveryLaterPasteAndCopy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto board = std::make_shared<FakeClipboard>();
        board->copy({item({{"UTF8_STRING", "before"}})});
        platform::set_general_clipboard(board);
        board->throw_on(FakeClipboard::Call::ItemTypes);
        try {
          (void)with_temporary_text("dictated", succeed);
        } catch (const std::runtime_error&) {
        }
        const auto paste = with_temporary_text("dictated", succeed);
        const auto copy = copy_text("original");
        const bool ok = BORROW.broken() && !paste && paste.error() == kPreserveFailed && !copy &&
                        copy.error() == kClipboardBusy;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zuv::paste_clipboard
