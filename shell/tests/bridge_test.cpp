// The command bridge through the headless shell, which runs the same bridge as the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "zuv/shell/headless_shell.hpp"

namespace {

using namespace zuv::shell;
using namespace std::chrono_literals;

struct Counter {
  std::atomic<int> calls{0};
};

class BridgeTest : public testing::Test {
 protected:
  BridgeTest() : shell(build_context()) {
    shell.register_command("echo", CommandMode::Sync, [](const CommandCall& call) {
      auto text = call.string_arg("text");
      if (!text) return text.error();
      std::string out;
      zuv::json::write_escaped(out, *text);
      return CommandReply::value(out);
    });
    shell.register_command("where", CommandMode::Async, [this](const CommandCall& call) {
      const bool pool_thread = !call.shell.on_main_thread();
      worker_ran.store(pool_thread);
      return CommandReply::value(std::string("{\"window\":\"") + std::string(call.window) + "\"}");
    });
    shell.register_command("fails", CommandMode::Sync, [](const CommandCall&) {
      return CommandReply::failure(zuv::CommandFailure("state_unavailable", "Zuv could not read its current state."));
    });
    shell.register_command("throws", CommandMode::Sync, [](const CommandCall&) -> CommandReply {
      throw std::runtime_error("bug");
    });
    shell.register_command("throws_async", CommandMode::Async, [](const CommandCall&) -> CommandReply {
      throw std::runtime_error("bug");
    });
    shell.register_command("counted", CommandMode::Sync, [](const CommandCall& call) {
      auto counter = call.managed<Counter>();
      if (!counter) return counter.error();
      return CommandReply::value(std::to_string(++(*counter)->calls));
    });
  }

  // The reply as the page sees it: every reply must be JSON.
  static nlohmann::json page_value(const CommandReply& reply) {
    auto parsed = nlohmann::json::parse(reply.json.view(), nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << reply.json.view();
    return parsed;
  }

  HeadlessShell shell;
  std::atomic<bool> worker_ran{false};
};

TEST_F(BridgeTest, MisuseNeverCrashesAndEveryAnswerIsAJsonRejection) {
  struct Case {
    std::string message;
    std::string error;
  };
  const Case cases[] = {
      {"", "malformed command message: EOF while parsing a value at line 1 column 0"},
      {"{", "malformed command message: EOF while parsing an object at line 1 column 1"},
      {"not json", "malformed command message: expected value at line 1 column 2"},
      {R"({"cmd":"echo","args":{"text":"a"}} trailing)", "malformed command message: trailing characters at line 1 column 38"},
      {"42", "malformed command message: invalid type: integer `42`, expected struct CommandMessage at line 1 column 2"},
      {"[\"echo\"]", "malformed command message: invalid type: sequence, expected struct CommandMessage at line 1 column 8"},
      {R"({"args":{}})", "malformed command message: missing field `cmd` at line 1 column 11"},
      {R"({"cmd":7})", "malformed command message: invalid type: integer `7`, expected a string at line 1 column 8"},
      {R"({"cmd":"echo","cmd":"echo"})", "malformed command message: duplicate field `cmd` at line 1 column 19"},
      {R"({"cmd":"echo","args":[1]})", "invalid args for command `echo`: expected an object"},
      {R"({"cmd":"echo","args":"text"})", "invalid args for command `echo`: expected an object"},
      {R"({"cmd":"nope"})", "command `nope` not found"},
      {R"({"cmd":"Echo","args":{"text":"a"}})", "command `Echo` not found"},
      {R"({"cmd":"echo"})", "invalid args `text` for command `echo`: missing required key text"},
      {R"({"cmd":"echo","args":{"text":null}})", "invalid args `text` for command `echo`: missing required key text"},
      {R"({"cmd":"echo","args":{"text":5}})",
       "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string at line 1 column 30"},
      {R"({"cmd":"echo","args":{"text":{"a":1}}})",
       "invalid args `text` for command `echo`: invalid type: map, expected a string at line 1 column 36"},
      {R"({"cmd":"plugin:opener|open_url","args":{"url":"https://example.test/"}})",
       "`plugin:opener|open_url` not allowed on window `main`"},
      {R"({"cmd":"plugin:window|close"})", "`plugin:window|close` not allowed on window `main`"},
      {R"({"cmd":"plugin:menu|popup"})", "`plugin:menu|popup` is not available in this shell"},
      {R"({"cmd":"plugin:event|listen","args":{"event":"bad name\"); alert(1); //"}})",
       "invalid args `event` for command `plugin:event|listen`: invalid event name"},
      {R"({"cmd":"throws"})", "command `throws` failed unexpectedly"},
      {R"({"cmd":"throws_async"})", "command `throws_async` failed unexpectedly"},
      {R"({"cmd":"counted"})", "state not managed for command `counted`"},
      {"{\"cmd\":\"echo\",\"args\":{\"text\":\"\xff\"}}",
       "malformed command message: invalid string at line 1 column 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto reply = shell.post_message(c.message);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(page_value(*reply), c.error);
  }
}

TEST_F(BridgeTest, WellFormedCallsResolveWithTheBodysJson) {
  const auto reply = shell.invoke("echo", R"({"text":"quote \" and \\ and \u2028"})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(page_value(*reply), "quote \" and \\ and \u2028");

  // Extra members of the message and of the arguments are ignored; null args mean none.
  EXPECT_TRUE(shell.post_message(R"({"cmd":"echo","args":{"text":"x","other":1},"id":3})")->ok);
  EXPECT_TRUE(shell.post_message(R"({"cmd":"where","args":null})")->ok);
}

TEST_F(BridgeTest, FailuresRejectWithTheCodeAndMessageObject) {
  const auto reply = shell.invoke("fails");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->json.view(), R"({"code":"state_unavailable","message":"Zuv could not read its current state."})");
}

TEST_F(BridgeTest, AsyncBodiesRunOnTheRuntimeAndAnswerOnTheMainThread) {
  const auto reply = shell.invoke("where", "{}", "overlay");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(worker_ran.load());
  EXPECT_EQ(page_value(*reply), nlohmann::json::parse(R"({"window":"overlay"})"));
}

TEST_F(BridgeTest, BlockingAsyncBodiesDoNotStarveLaterCommands) {
  std::latch release(1);
  std::atomic<int> blocked{0};
  shell.register_command("block", CommandMode::Async, [&](const CommandCall&) {
    ++blocked;
    release.wait();
    return CommandReply::null();
  });
  std::vector<HeadlessShell::PendingReply> pending;
  for (int i = 0; i < 8; ++i) pending.push_back(shell.send(R"({"cmd":"block"})"));
  ASSERT_TRUE(shell.run_until([&] { return blocked.load() == 8; }, 5s));
  EXPECT_FALSE(pending[0]->has_value());  // nothing answers before its body returns

  const auto quick = shell.invoke("where");
  ASSERT_TRUE(quick.has_value());
  EXPECT_TRUE(quick->ok);

  release.count_down();
  ASSERT_TRUE(shell.run_until(
      [&] { return std::all_of(pending.begin(), pending.end(), [](const auto& p) { return p->has_value(); }); }, 5s));
  for (const auto& p : pending) EXPECT_EQ((*p)->json.view(), "null");
}

TEST_F(BridgeTest, PagesFromElsewhereAreRefusedEveryCommand) {
  for (const char* message : {R"({"cmd":"echo","args":{"text":"a"}})", R"({"cmd":"plugin:event|listen","args":{"event":"zuv://snapshot"}})"}) {
    const auto reply = shell.post_message(message, "main", ExecutionContext::Remote);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(page_value(*reply), "commands are answered only for the application's own pages");
  }
}

TEST_F(BridgeTest, BothWindowsSubscribeAndUnsubscribeToTheSnapshotEvent) {
  for (const char* window : {"main", "overlay"}) {
    SCOPED_TRACE(window);
    const auto listen =
        shell.post_message(R"({"cmd":"plugin:event|listen","args":{"event":"zuv://snapshot"}})", window);
    ASSERT_TRUE(listen.has_value());
    ASSERT_TRUE(listen->ok);
    const nlohmann::json id = page_value(*listen);
    ASSERT_TRUE(id.is_number_unsigned());
    const auto unlisten = shell.post_message(
        R"({"cmd":"plugin:event|unlisten","args":{"event":"zuv://snapshot","eventId":)" + id.dump() + "}}", window);
    ASSERT_TRUE(unlisten.has_value());
    EXPECT_TRUE(unlisten->ok);
    EXPECT_EQ(unlisten->json.view(), "null");
  }
  const auto bad = shell.post_message(R"({"cmd":"plugin:event|unlisten","args":{"event":"zuv://snapshot","eventId":-1}})");
  EXPECT_FALSE(bad->ok);
}

TEST_F(BridgeTest, PageEmitsReachEveryWindowOrTheNamedOne) {
  EXPECT_TRUE(shell.post_message(R"({"cmd":"plugin:event|emit","args":{"event":"page-note","payload":{"b":1,"a":[true]}}})")->ok);
  EXPECT_TRUE(shell.post_message(R"({"cmd":"plugin:event|emit_to","args":{"target":"overlay","event":"page-note"}})")->ok);
  const std::vector<RecordedEvent> expected = {{"*", "page-note", R"({"b":1,"a":[true]})"},
                                               {"overlay", "page-note", "null"}};
  EXPECT_EQ(shell.events(), expected);
}

TEST_F(BridgeTest, ManagedStateReachesTheBodyAndOnlyTheFirstValueOfATypeIsKept) {
  auto first = std::make_shared<Counter>();
  EXPECT_TRUE(shell.manage(first));
  EXPECT_FALSE(shell.manage(std::make_shared<Counter>()));
  EXPECT_FALSE(shell.manage(std::shared_ptr<int>()));
  EXPECT_EQ(shell.state<int>(), nullptr);
  EXPECT_EQ(page_value(*shell.invoke("counted")), 1);
  EXPECT_EQ(page_value(*shell.invoke("counted")), 2);
  EXPECT_EQ(first->calls.load(), 2);
}

TEST_F(BridgeTest, RegistrationRefusesTakenAndShellNames) {
  EXPECT_FALSE(shell.register_command("echo", CommandMode::Async, [](const CommandCall&) { return CommandReply::null(); }));
  EXPECT_FALSE(shell.register_command("plugin:event|listen", CommandMode::Sync,
                                      [](const CommandCall&) { return CommandReply::null(); }));
  EXPECT_FALSE(shell.register_command("empty", CommandMode::Sync, nullptr));
  // The first registration still answers.
  EXPECT_EQ(page_value(*shell.invoke("echo", R"({"text":"still"})")), "still");
}

TEST(CommandCallReaders, OptionalArgumentsMayBeAbsentOrNullButNotMistyped) {
  HeadlessShell shell(build_context());
  shell.register_command("opts", CommandMode::Sync, [](const CommandCall& call) {
    auto flag = call.optional_bool_arg("accountLinkOnly");
    if (!flag) return flag.error();
    auto text = call.optional_string_arg("expectedEmail");
    if (!text) return text.error();
    std::string out = "[";
    out += flag->has_value() ? (**flag ? "true" : "false") : "null";
    out += ",";
    if (text->has_value()) {
      zuv::json::write_escaped(out, **text);
    } else {
      out += "null";
    }
    return CommandReply::value(out + "]");
  });
  EXPECT_EQ(shell.invoke("opts")->json.view(), "[null,null]");
  EXPECT_EQ(shell.invoke("opts", R"({"accountLinkOnly":null,"expectedEmail":null})")->json.view(), "[null,null]");
  EXPECT_EQ(shell.invoke("opts", R"({"accountLinkOnly":true,"expectedEmail":"a@b"})")->json.view(), R"([true,"a@b"])");
  const auto bad = shell.invoke("opts", R"({"accountLinkOnly":"yes"})");
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(nlohmann::json::parse(bad->json.view()),
            "invalid args `accountLinkOnly` for command `opts`: invalid type: string, expected a boolean at line 1 column 45");
}

}  // namespace
