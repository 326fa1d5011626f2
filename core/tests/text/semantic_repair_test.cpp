#include "zuv/text/semantic_repair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv::semantic_repair {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMeet = "meet on Monday, no, Tuesday";

// The span of the first `needle` at or after `from`.
SourceSpan span(std::string_view text, std::string_view needle, std::size_t from = 0) {
  const std::size_t at = text.find(needle, from);
  EXPECT_NE(at, std::string_view::npos) << needle;
  return {at, at + needle.size()};
}

std::string span_json(SourceSpan s) { return "[" + std::to_string(s.start) + "," + std::to_string(s.end) + "]"; }

std::string proposal(std::string_view digest, const std::vector<ExplicitRepair>& repairs) {
  std::string out = "{\"source_sha256\":\"" + std::string(digest) + "\",\"repairs\":[";
  for (std::size_t i = 0; i < repairs.size(); ++i) {
    if (i > 0) out += ",";
    out += "[" + span_json(repairs[i].withdrawn) + "," + span_json(repairs[i].cue) + "," + span_json(repairs[i].retained) + "]";
  }
  return out + "]}";
}

ExplicitRepair repair_of(std::string_view text, std::string_view withdrawn, std::string_view cue,
                         std::string_view retained) {
  const SourceSpan w = span(text, withdrawn);
  const SourceSpan c = span(text, cue, w.end);
  return {w, c, span(text, retained, c.end)};
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(SemanticRepair, ValidateProposalAroundOneTranscript) {
  const ExplicitRepair good = repair_of(kMeet, "Monday", "no", "Tuesday");
  const RepairDecision accepted = validate_proposal(kMeet, "en", proposal(source_digest(kMeet), {good}));
  ASSERT_TRUE(accepted.repaired);
  EXPECT_EQ(accepted.text, "meet on Tuesday");
  EXPECT_EQ(accepted.removed, (std::vector<RemovedRange>{{8, 20}}));

  struct Row {
    std::string_view why;
    std::string text;
    std::vector<ExplicitRepair> repairs;
    bool upper_digest = false;
    std::string expected;  // empty: no repair

    Row(std::string_view w, std::string t, std::vector<ExplicitRepair> r, bool u = false, std::string e = {})
        : why(w), text(std::move(t)), repairs(std::move(r)), upper_digest(u), expected(std::move(e)) {}
  };
  const std::string two = "meet on Monday, no, Tuesday at five, sorry, six";
  const std::string accented = "meet on Méndez, no, Tuesday";
  const std::string nine = "send a b c d e f g h i, no, x";
  const std::vector<Row> rows = {
      {"accepted, I MEAN ignores ASCII case", "meet on Monday, I MEAN Tuesday",
       {repair_of("meet on Monday, I MEAN Tuesday", "Monday", "I MEAN", "Tuesday")}, false, "meet on Tuesday"},
      {"two repairs in order", two, {repair_of(two, "Monday", "no", "Tuesday"), repair_of(two, "five", "sorry", "six")},
       false, "meet on Tuesday at six"},
      {"commas around the cue", "meet at five, actually, six",
       {repair_of("meet at five, actually, six", "five", "actually", "six")}, false, "meet at six"},
      {"apostrophe in the transcript", "it's at five, sorry, six",
       {repair_of("it's at five, sorry, six", "five", "sorry", "six")}},
      {"line break in the transcript", "meet on Monday, no,\nTuesday",
       {repair_of("meet on Monday, no,\nTuesday", "Monday", "no", "Tuesday")}},
      {"digest in upper case", std::string(kMeet), {good}, true},
      {"no repairs", std::string(kMeet), {}},
      {"five repairs", std::string(kMeet), {good, good, good, good, good}},
      {"empty span", std::string(kMeet), {{good.withdrawn, good.cue, {20, 20}}}},
      {"span past the end", std::string(kMeet), {{good.withdrawn, good.cue, {20, 28}}}},
      {"span off a character boundary", accented,
       {{{8, 10}, span(accented, "no"), span(accented, "Tuesday")}}},
      {"cue overlapping the withdrawn words", std::string(kMeet), {{good.withdrawn, {12, 18}, good.retained}}},
      {"repairs out of order", two, {repair_of(two, "five", "sorry", "six"), repair_of(two, "Monday", "no", "Tuesday")}},
      {"cue outside the four", "meet on Monday, well, Tuesday",
       {repair_of("meet on Monday, well, Tuesday", "Monday", "well", "Tuesday")}},
      {"cue with two spaces", "meet on Monday, i  mean Tuesday",
       {repair_of("meet on Monday, i  mean Tuesday", "Monday", "i  mean", "Tuesday")}},
      {"nine withdrawn words", nine, {repair_of(nine, "a b c d e f g h i", "no", "x")}},
      {"negation among the withdrawn words", "meet not Monday, no, Tuesday",
       {repair_of("meet not Monday, no, Tuesday", "not Monday", "no", "Tuesday")}},
      {"identical ignoring case", "meet at Five, no, five", {repair_of("meet at Five, no, five", "Five", "no", "five")}},
      {"span cutting a word", std::string(kMeet), {{span(kMeet, "day"), good.cue, good.retained}}},
      {"two commas before the cue", "meet at five,, actually six",
       {repair_of("meet at five,, actually six", "five", "actually", "six")}},
      {"no comma before the cue", "meet at five actually six",
       {repair_of("meet at five actually six", "five", "actually", "six")}},
      {"language not English", std::string(kMeet), {good}},
  };
  for (const Row& row : rows) {
    std::string digest = source_digest(row.text);
    if (row.upper_digest) digest = upper(digest);
    const std::string_view language = row.why == "language not English" ? "hi-en" : "en";
    const RepairDecision d = validate_proposal(row.text, language, proposal(digest, row.repairs));
    EXPECT_EQ(d.repaired, !row.expected.empty()) << row.why;
    if (!row.expected.empty()) {
      EXPECT_EQ(d.text, row.expected) << row.why;
    }
  }

  // The proposal's size bound counts bytes, trailing white space included.
  const std::string valid = proposal(source_digest(kMeet), {good});
  const std::string at_bound = valid + std::string(kMaxProposalBytes - valid.size(), ' ');
  EXPECT_TRUE(validate_proposal(kMeet, "en", at_bound).repaired);
  EXPECT_FALSE(validate_proposal(kMeet, "en", at_bound + " ").repaired);
}

TEST(SemanticRepair, SpanTests) {
  EXPECT_TRUE(words_only("eight words are all fine here for us"));
  EXPECT_FALSE(words_only("nine words are all too many here for us"));
  for (std::string_view bad : {"", " five", "five ", "two  spaces", "well-known", "five.", "NEVER mind", "without"}) {
    EXPECT_FALSE(words_only(bad)) << bad;
  }
  EXPECT_TRUE(token_boundary(kMeet, 8, 14));
  EXPECT_FALSE(token_boundary(kMeet, 11, 14));
  EXPECT_FALSE(token_boundary(kMeet, 8, 12));
  EXPECT_TRUE(separator(" , ", true));
  EXPECT_TRUE(separator("  ", false));
  EXPECT_TRUE(separator(", ", false));
  EXPECT_FALSE(separator("  ", true));
  EXPECT_FALSE(separator(",,", false));
  EXPECT_FALSE(separator("", false));
  EXPECT_FALSE(separator(" ; ", false));
}

TEST(SemanticRepair, ReaderIsStrict) {
  const RepairProposal expected{std::string(64, 'a'), {{{1, 2}, {3, 4}, {5, 6}}}};
  const std::string digest = "\"" + std::string(64, 'a') + "\"";
  const auto object = read_repair_proposal(
      " {\"source_sha256\":" + digest +
      ",\"repairs\":[{\"withdrawn\":{\"start\":1,\"end\":2},\"cue\":[3,4],\"retained\":{\"end\":6,\"start\":5}}]} \n");
  ASSERT_TRUE(object.has_value()) << object.error().text();
  EXPECT_EQ(*object, expected);
  const auto array = read_repair_proposal("[" + digest + ",[[[1,2],[3,4],[5,6]]]]");
  ASSERT_TRUE(array.has_value()) << array.error().text();
  EXPECT_EQ(*array, expected);

  for (const std::string& bad : {
           "{\"source_sha256\":" + digest + ",\"source_sha256\":" + digest + ",\"repairs\":[]}",
           "{\"source_sha256\":" + digest + ",\"repairs\":[],\"confidence\":1}",
           "{\"source_sha256\":" + digest + ",\"repairs\":[[[1,2,9],[3,4],[5,6]]]}",
           "{\"source_sha256\":" + digest + ",\"repairs\":[[[1,2],[3,4]]]}",
           "{\"source_sha256\":" + digest + ",\"repairs\":[[[1,2],[3,4],{\"start\":5,\"end\":6,\"x\":0}]]}",
           "{\"source_sha256\":" + digest + ",\"repairs\":[]} x",
           "{\"source_sha256\":" + digest + ",\"repairs\":[[[-1,2],[3,4],[5,6]]]}",
           "{\"source_sha256\":" + digest + "}",
       }) {
    EXPECT_FALSE(read_repair_proposal(bad).has_value()) << bad;
  }
}

// A planner that answers a fixed text after moving the fake clock forward.
struct ScriptedPlanner : LocalRepairPlanner {
  std::optional<std::string> answer;
  std::chrono::nanoseconds takes{0};
  std::chrono::steady_clock::time_point* now = nullptr;
  bool cancel_on_return = false;
  bool* cancel_flag = nullptr;
  int calls = 0;
  std::string seen_digest;

  std::optional<std::string> propose(std::string_view, std::string_view digest, const CancelCheck&) override {
    ++calls;
    seen_digest = std::string(digest);
    if (now != nullptr) *now += takes;
    if (cancel_on_return && cancel_flag != nullptr) *cancel_flag = true;
    return answer;
  }
};

TEST(SemanticRepair, PlanLocalRepairKeepsOnlyTimelyUncancelledAnswers) {
  std::chrono::steady_clock::time_point now{};
  const MonotonicClock clock = [&] { return now; };
  bool cancelled = false;
  const CancelCheck check = [&] { return cancelled; };
  const std::string good = proposal(source_digest(kMeet), {repair_of(kMeet, "Monday", "no", "Tuesday")});

  auto run = [&](ScriptedPlanner& p, std::string_view text, std::string_view language,
                 std::chrono::nanoseconds budget) {
    p.now = &now;
    p.cancel_flag = &cancelled;
    return plan_local_repair(text, language, &p, check, budget, clock);
  };

  {
    ScriptedPlanner p;
    p.answer = good;
    p.takes = kRepairBudget;
    const RepairDecision d = run(p, kMeet, "en-IN", kRepairBudget);
    EXPECT_TRUE(d.repaired) << "exactly the budget is in time";
    EXPECT_EQ(d.text, "meet on Tuesday");
    EXPECT_EQ(p.seen_digest, source_digest(kMeet));
  }
  {
    ScriptedPlanner p;
    p.answer = good;
    p.takes = kRepairBudget + 1ns;
    EXPECT_FALSE(run(p, kMeet, "en", kRepairBudget).repaired);
    EXPECT_EQ(p.calls, 1);
  }
  {
    ScriptedPlanner p;
    p.answer = good;
    p.cancel_on_return = true;
    EXPECT_FALSE(run(p, kMeet, "en", kRepairBudget).repaired);
    EXPECT_EQ(p.calls, 1);
  }
  {
    ScriptedPlanner p;
    EXPECT_FALSE(run(p, kMeet, "en", kRepairBudget).repaired) << "no proposal";
  }
  // Refusals that never reach the planner.
  cancelled = true;
  {
    ScriptedPlanner p;
    p.answer = good;
    EXPECT_FALSE(run(p, kMeet, "en", kRepairBudget).repaired);
    EXPECT_EQ(p.calls, 0);
  }
  cancelled = false;
  const std::string long_text(32001, 'a');
  struct Refusal {
    std::string_view text;
    std::string_view language;
    std::chrono::nanoseconds budget;
  };
  for (const Refusal& r : {Refusal{kMeet, "en", 0ns}, Refusal{kMeet, "english", kRepairBudget},
                           Refusal{kMeet, "hi-en", kRepairBudget}, Refusal{kMeet, "", kRepairBudget},
                           Refusal{kMeet, "e", kRepairBudget}, Refusal{long_text, "en", kRepairBudget}}) {
    ScriptedPlanner p;
    p.answer = good;
    EXPECT_FALSE(run(p, r.text, r.language, r.budget).repaired) << r.language;
    EXPECT_EQ(p.calls, 0) << r.language;
  }
  EXPECT_FALSE(plan_local_repair(kMeet, "en", nullptr, check, kRepairBudget, clock).repaired);
}

}  // namespace
}  // namespace zuv::semantic_repair
