#include "zuv/app/account/auth_flow.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zuv::app {
namespace {

enum class Slot { Idle, Started, Challenged, Verifying, Committed };

const char* name(Slot s) {
  switch (s) {
    case Slot::Idle: return "Idle";
    case Slot::Started: return "Started";
    case Slot::Challenged: return "Challenged";
    case Slot::Verifying: return "Verifying";
    case Slot::Committed: return "Committed";
  }
  return "?";
}

Slot slot_of(const AuthFlows& flows) {
  if (!flows.active) return Slot::Idle;
  if (flows.active->committed) return Slot::Committed;
  if (flows.active->verifying) return Slot::Verifying;
  if (flows.active->challenge_id) return Slot::Challenged;
  return Slot::Started;
}

// Brings `flows` into `state` through its own operations; the ticket of the flow (empty for Idle).
AuthTicket enter(AuthFlows& flows, Slot state) {
  if (state == Slot::Idle) return {};
  AuthTicket ticket = flows.begin("flow-1", "ada@example.com");
  if (state == Slot::Started) return ticket;
  EXPECT_TRUE(flows.set_challenge(ticket, "ch-1"));
  if (state == Slot::Committed) {
    EXPECT_TRUE(flows.committed(ticket));
    return ticket;
  }
  if (state == Slot::Verifying) {
    EXPECT_TRUE(flows.verify("flow-1", "ch-1").has_value());
  }
  return ticket;
}

std::string shown(bool value) { return value ? "true" : "false"; }
std::string shown(const std::optional<bool>& value) { return value ? shown(*value) : "none"; }
std::string shown(const std::optional<AuthTicket>& ticket) { return ticket ? "ticket" : "none"; }

struct Transition {
  Slot from;
  const char* operation;
  // Runs the operation with the flow's current ticket and answers its result as text.
  std::function<std::string(AuthFlows&, const AuthTicket&)> run;
  std::string result;
  Slot to;
  std::uint64_t counter_moves;
};

AuthTicket stale(AuthTicket ticket) {
  --ticket.generation;
  return ticket;
}

const std::vector<Transition>& transitions() {
  static const std::vector<Transition> table = {
      {Slot::Idle, "begin", [](AuthFlows& f, const AuthTicket&) { return std::string(f.begin("f", "e").flow_id); }, "f",
       Slot::Started, 1},
      {Slot::Committed, "begin", [](AuthFlows& f, const AuthTicket&) { return f.begin("f", "e").email; }, "e",
       Slot::Started, 1},
      {Slot::Started, "set_challenge", [](AuthFlows& f, const AuthTicket& t) { return shown(f.set_challenge(t, "c")); },
       "true", Slot::Challenged, 0},
      {Slot::Verifying, "set_challenge", [](AuthFlows& f, const AuthTicket& t) { return shown(f.set_challenge(t, "c")); },
       "true", Slot::Verifying, 0},
      {Slot::Started, "set_challenge stale",
       [](AuthFlows& f, const AuthTicket& t) { return shown(f.set_challenge(stale(t), "c")); }, "false", Slot::Started,
       0},
      {Slot::Challenged, "verify", [](AuthFlows& f, const AuthTicket&) { return shown(f.verify("flow-1", "ch-1")); },
       "ticket", Slot::Verifying, 0},
      {Slot::Challenged, "verify other challenge",
       [](AuthFlows& f, const AuthTicket&) { return shown(f.verify("flow-1", "ch-2")); }, "none", Slot::Challenged, 0},
      {Slot::Started, "verify", [](AuthFlows& f, const AuthTicket&) { return shown(f.verify("flow-1", "ch-1")); },
       "none", Slot::Started, 0},
      {Slot::Verifying, "verify", [](AuthFlows& f, const AuthTicket&) { return shown(f.verify("flow-1", "ch-1")); },
       "none", Slot::Verifying, 0},
      {Slot::Committed, "verify", [](AuthFlows& f, const AuthTicket&) { return shown(f.verify("flow-1", "ch-1")); },
       "none", Slot::Committed, 0},
      {Slot::Verifying, "retry", [](AuthFlows& f, const AuthTicket& t) { f.retry(t); return std::string("-"); }, "-",
       Slot::Challenged, 0},
      {Slot::Verifying, "retry stale",
       [](AuthFlows& f, const AuthTicket& t) { f.retry(stale(t)); return std::string("-"); }, "-", Slot::Verifying, 0},
      {Slot::Started, "committed", [](AuthFlows& f, const AuthTicket& t) { return shown(f.committed(t)); }, "true",
       Slot::Committed, 0},
      {Slot::Started, "committed stale", [](AuthFlows& f, const AuthTicket& t) { return shown(f.committed(stale(t))); },
       "false", Slot::Started, 0},
      {Slot::Verifying, "finish", [](AuthFlows& f, const AuthTicket& t) { return shown(f.finish(t)); }, "true",
       Slot::Idle, 0},
      {Slot::Committed, "finish stale", [](AuthFlows& f, const AuthTicket& t) { return shown(f.finish(stale(t))); },
       "false", Slot::Committed, 0},
      {Slot::Challenged, "cancel", [](AuthFlows& f, const AuthTicket&) { return shown(f.cancel("flow-1")); }, "false",
       Slot::Idle, 1},
      {Slot::Committed, "cancel", [](AuthFlows& f, const AuthTicket&) { return shown(f.cancel("flow-1")); }, "true",
       Slot::Idle, 1},
      {Slot::Started, "cancel other flow", [](AuthFlows& f, const AuthTicket&) { return shown(f.cancel("flow-2")); },
       "none", Slot::Started, 0},
      {Slot::Idle, "cancel", [](AuthFlows& f, const AuthTicket&) { return shown(f.cancel("flow-1")); }, "none",
       Slot::Idle, 0},
      {Slot::Idle, "invalidate", [](AuthFlows& f, const AuthTicket&) { return shown(f.invalidate()); }, "false",
       Slot::Idle, 1},
      {Slot::Verifying, "invalidate", [](AuthFlows& f, const AuthTicket&) { return shown(f.invalidate()); }, "false",
       Slot::Idle, 1},
      {Slot::Committed, "invalidate", [](AuthFlows& f, const AuthTicket&) { return shown(f.invalidate()); }, "true",
       Slot::Idle, 1},
  };
  return table;
}

// Both slots: the sign-in slot and the flows of the password-reset slot behave alike.
TEST(AuthFlowSlots, TransitionTable) {
  for (const bool reset_slot : {false, true}) {
    for (const auto& row : transitions()) {
      PasswordResetFlows reset;
      AuthFlows sign_in;
      AuthFlows& flows = reset_slot ? reset.flows : sign_in;
      const AuthTicket ticket = enter(flows, row.from);
      const std::uint64_t before = flows.counter;
      SCOPED_TRACE(std::string(reset_slot ? "reset slot: " : "sign-in slot: ") + name(row.from) + " " + row.operation);
      EXPECT_EQ(row.run(flows, ticket), row.result);
      EXPECT_EQ(slot_of(flows), row.to) << name(slot_of(flows));
      EXPECT_EQ(flows.counter - before, row.counter_moves);
      if (row.to != Slot::Idle) {
        EXPECT_EQ(flows.active->generation, row.counter_moves ? flows.counter : before);
      }
    }
  }
}

TEST(AuthFlowSlots, AnOldTicketNeverBecomesCurrentAgain) {
  AuthFlows flows;
  const AuthTicket first = flows.begin("flow-1", "ada@example.com");
  EXPECT_TRUE(flows.is_current(first));
  // Same identifier and e-mail after each way of moving on.
  const std::vector<std::function<void()>> moves = {
      [&] { flows.begin("flow-1", "ada@example.com"); },
      [&] {
        ASSERT_TRUE(flows.cancel("flow-1").has_value());
        flows.begin("flow-1", "ada@example.com");
      },
      [&] {
        flows.invalidate();
        flows.begin("flow-1", "ada@example.com");
      },
  };
  AuthTicket previous = first;
  for (const auto& move : moves) {
    move();
    const AuthTicket now{.flow_id = "flow-1", .email = "ada@example.com", .generation = flows.counter};
    EXPECT_TRUE(flows.is_current(now));
    EXPECT_FALSE(flows.is_current(previous));
    EXPECT_FALSE(flows.is_current(first));
    EXPECT_FALSE(flows.set_challenge(first, "c"));
    EXPECT_FALSE(flows.finish(first));
    previous = now;
  }
  // Every part of the ticket counts, byte for byte.
  const AuthTicket current{.flow_id = "flow-1", .email = "ada@example.com", .generation = flows.counter};
  for (const AuthTicket& other : {AuthTicket{"flow-2", "ada@example.com", flows.counter},
                                  AuthTicket{"flow-1", "Ada@example.com", flows.counter},
                                  AuthTicket{"flow-1", "ada@example.com ", flows.counter}}) {
    EXPECT_FALSE(flows.is_current(other)) << other.flow_id << "|" << other.email;
  }
  EXPECT_TRUE(flows.finish(current));
  EXPECT_FALSE(flows.is_current(current));
}

TEST(PasswordResetSlot, InvalidateEndsTheAttemptAndItsToken) {
  PasswordResetFlows reset;
  const AuthTicket ticket = reset.flows.begin("reset-1", "ada@example.com");
  ASSERT_TRUE(reset.verified(ticket, SecretString("grant-1")));
  ASSERT_TRUE(reset.reset_token.has_value());
  const std::uint64_t counter = reset.flows.counter;

  reset.invalidate();
  EXPECT_FALSE(reset.reset_token.has_value());
  EXPECT_FALSE(reset.flows.active.has_value());
  EXPECT_FALSE(reset.completing);
  EXPECT_EQ(reset.reset_generation, 1u);
  EXPECT_EQ(reset.flows.counter, counter + 1);
  EXPECT_FALSE(reset.verified(ticket, SecretString("grant-2")));
  EXPECT_FALSE(reset.reset_token.has_value());
}

TEST(PasswordResetSlot, RestoreAndVerifiedKeepOnlyACurrentToken) {
  PasswordResetFlows reset;
  const AuthTicket ticket = reset.flows.begin("reset-1", "ada@example.com");
  ASSERT_TRUE(reset.verified(ticket, SecretString("grant-1")));
  // A newer verified code replaces the held token; neither the generation nor completing moves.
  ASSERT_TRUE(reset.verified(ticket, SecretString("grant-2")));
  EXPECT_EQ(reset.reset_token->view(), "grant-2");
  EXPECT_EQ(reset.reset_generation, 0u);

  // A completing request took the token out; it comes back only under the same generation.
  const std::uint64_t generation = reset.reset_generation;
  reset.reset_token.reset();
  reset.completing = true;
  EXPECT_FALSE(reset.restore(generation + 1, SecretString("grant-2")));
  EXPECT_FALSE(reset.reset_token.has_value());
  EXPECT_TRUE(reset.completing);
  EXPECT_TRUE(reset.restore(generation, SecretString("grant-2")));
  EXPECT_EQ(reset.reset_token->view(), "grant-2");
  EXPECT_FALSE(reset.completing);

  // A ticket of an earlier attempt cannot place its token.
  const AuthTicket later = reset.flows.begin("reset-1", "ada@example.com");
  EXPECT_FALSE(reset.verified(ticket, SecretString("stale-grant")));
  EXPECT_EQ(reset.reset_token->view(), "grant-2");
  EXPECT_TRUE(reset.verified(later, SecretString("grant-3")));
  EXPECT_EQ(reset.reset_token->view(), "grant-3");
}

TEST(AuthenticatorCode, OnlySixAsciiDigitsPass) {
  struct Case {
    std::string code;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"123456", true},  {"000000", true},  {"12345", false},    {"1234567", false}, {"12 456", false},
      {" 123456", false}, {"12a456", false}, {"", false},
      {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", false},  // Arabic-Indic digits
  };
  for (const auto& c : cases) {
    const auto result = validate_totp(c.code);
    EXPECT_EQ(result.has_value(), c.valid) << c.code;
    if (!result) {
      EXPECT_EQ(result.error().code, "invalid_mfa");
      EXPECT_EQ(result.error().message, "Enter the 6-digit code from your authenticator app.");
    }
  }
}

TEST(DisplayName, NormalisedOrRejected) {
  const std::string hundred(100, 'a');
  std::string hundred_scalars;
  for (int i = 0; i < 100; ++i) hundred_scalars += "\xC3\xA9";  // é: 200 bytes, 100 characters
  struct Case {
    std::string input;
    std::optional<std::string> expected;  // nullopt: rejected
  };
  const std::vector<Case> cases = {
      {"  Ada Lovelace  ", "Ada Lovelace"},
      {"  " + hundred + " ", hundred},
      {hundred_scalars, hundred_scalars},
      {hundred + "a", std::nullopt},
      {hundred_scalars + "\xC3\xA9", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\tAda", std::nullopt},
      {"Ada\n", std::nullopt},
      {"Ada\x7F", std::nullopt},
      {"Ada\xC2\x85", std::nullopt},        // U+0085
      {"Ada\xE2\x80\xA8" "Byron", std::nullopt},  // U+2028
      {"\xE2\x80\xA9"
       "Ada",
       std::nullopt},  // U+2029
      {"Ada\xC2\xA0" "Byron", "Ada\xC2\xA0" "Byron"},  // a non-breaking space inside
  };
  for (const auto& c : cases) {
    const auto result = normalize_display_name(c.input);
    if (c.expected) {
      ASSERT_TRUE(result) << c.input;
      EXPECT_EQ(*result, c.expected) << c.input;
    } else {
      EXPECT_FALSE(result) << c.input;
    }
  }
  const auto none = normalize_display_name(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace zuv::app
