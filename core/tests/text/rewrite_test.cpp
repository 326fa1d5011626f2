#include "zuv/text/rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_text.hpp"
#include "zuv/text/text.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::rewrite {
namespace {

using Strings = std::vector<std::string>;

TEST(RewriteAnalysis, TokenCoreKeepsApostrophesAndInnerCharacters) {
  struct Case {
    std::string_view token, core, lower, leading, trailing;
  };
  const Case cases[] = {
      {"(don't)", "don't", "don't", "(", ")"},
      {"--", "", "", "--", "--"},
      {"'tis", "'tis", "'tis", "'", ""},
      {"rock’n’roll’,", "rock’n’roll’", "rock’n’roll’", "", "’,"},
      {"«Straße»", "Straße", "straße", "«", "»"},
      {"(ΟΔΟΣ)", "ΟΔΟΣ", "οδος", "(", ")"},  // final sigma: the token is lower-cased as a whole
      {"x86-64.", "x86-64", "x86-64", "", "."},
      {"#1", "1", "1", "#", ""},
      {"e\u0301!", "e", "e", "", "\u0301!"},  // a combining mark is not alphanumeric
      {"नहीं", "नहीं", "नहीं", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_core(c.token), c.core) << c.token;
    EXPECT_EQ(token_core_lower(c.token), c.lower) << c.token;
    EXPECT_EQ(leading_punctuation(c.token), c.leading) << c.token;
    EXPECT_EQ(trailing_punctuation(c.token), c.trailing) << c.token;
  }
}

TEST(RewriteAnalysis, LexicalTokensAreWordRunsLowerCasedCharacterByCharacter) {
  struct Case {
    std::string_view text;
    Strings tokens;
  };
  const Case cases[] = {
      {"Can't we re-check it?", {"can't", "we", "re-check", "it"}},
      {"can’t", {"can’t"}},
      {"snake_case, x86!", {"snake_case", "x86"}},
      {"ΟΔΟΣ", {"οδοσ"}},  // per character: no final sigma
      {"İ", {"i\u0307"}},
      {"e\u0301 \u0301x", {"e\u0301", "\u0301x"}},
      {"a/b.c@d", {"a", "b", "c", "d"}},
      {"  ...  ", {}},
      {"नहीं मत", {"नहीं", "मत"}},
      {"a\xFF" "b", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lexical_tokens(c.text), c.tokens) << c.text;
}

TEST(RewriteAnalysis, FillersAreExactWordsOrACapitalisedFirstToken) {
  struct Case {
    std::string_view token;
    bool first, filler;
  };
  const Case cases[] = {
      {"um", false, true},   {"Um,", true, true},   {"Hmm", true, true},   {"(erm)", false, true},
      {"Uh", false, false},  {"UM", true, false},   {"umm", false, false}, {"--", true, false},
      {"Erm…", true, true},  {"uM", true, false},   {"Um'", true, false},  {"", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_removable_filler_surface(c.token, c.first), c.filler) << c.token;
}

TEST(RewriteAnalysis, RemovingFillersKeepsTheirPunctuation) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"We ship, um, today", "We ship,, today"},
      {"Um, I think so", ", I think so"},
      {"Let's go uh.", "Let's go."},
      {"Hmm, okay.", ", okay."},
      {"So UM we go", "So UM we go"},
      {"so um we go", "so we go"},
      {"  a \t\n b\u3000", "a b"},
      {"um uh, (hm)", ",()"},  // the comma stands alone, then "(" and ")" glue to it
      {"x -- um", "x --"},
      {"Uh um", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_fillers(c.text), c.expected) << c.text;
}

TEST(RewriteAnalysis, IntentKindFollowsTheFirstMatchingRule) {
  struct Case {
    std::string_view text;
    IntentKind kind;
  };
  const Case cases[] = {
      {"Could you send it", IntentKind::Request},
      {"would you", IntentKind::Request},
      {"Can you?", IntentKind::Request},
      {"Will you come", IntentKind::Request},
      {"send it please", IntentKind::Request},
      {"Please, what is it?", IntentKind::Request},
      {"Is it ready?", IntentKind::Question},
      {"Is it ready?  \n", IntentKind::Question},
      {"What now", IntentKind::Question},
      {"how", IntentKind::Question},
      {"Could we go", IntentKind::Statement},
      {"you could", IntentKind::Statement},
      {"we shipped", IntentKind::Statement},
      {"", IntentKind::Statement},
      {"?", IntentKind::Question},
      {"um, what time is it", IntentKind::Statement},
  };
  for (const auto& c : cases) EXPECT_EQ(IntentSignature::from_text(c.text).kind, c.kind) << c.text;
}

TEST(RewriteAnalysis, SignatureListsNegationModalAndConstraintWords) {
  const auto signature = IntentSignature::from_text("do not send more than two");
  EXPECT_EQ(signature.negations, Strings{"not"});
  EXPECT_EQ(signature.modals, Strings{});
  EXPECT_EQ(signature.constraints, Strings{"more"});

  const auto many = IntentSignature::from_text("We can't, CANNOT and won't go up before noon, without you, can we? Not now.");
  EXPECT_EQ(many.negations, (Strings{"can't", "cannot", "won't", "without", "not"}));
  EXPECT_EQ(many.modals, (Strings{"can't", "cannot", "won't", "can"}));
  EXPECT_EQ(many.constraints, (Strings{"up", "before", "without"}));
  EXPECT_EQ(many.kind, IntentKind::Statement);  // only the final mark counts

  // The typographic apostrophe makes one token that no list holds.
  EXPECT_EQ(IntentSignature::from_text("I can’t go").negations, Strings{});
  EXPECT_EQ(IntentSignature::from_text("वो नहीं आएगा, mat jao, nahin").negations, (Strings{"नहीं", "mat", "nahin"}));
}

TEST(RewriteAnalysisProperty, RandomTextsGiveWellFormedViews) {
  testing_text::RandomText random(0x5eed'0123);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = round % 2 == 0 ? random.scalars(40) : random.text(20);
    const std::string without = remove_fillers(text);
    ASSERT_TRUE(is_valid_utf8(without)) << text;
    for (const auto& token : lexical_tokens(text)) {
      ASSERT_FALSE(token.empty()) << text;
      ASSERT_TRUE(is_valid_utf8(token)) << text;
    }
    EXPECT_TRUE(is_valid_utf8(token_core_lower(text))) << text;
    // What is left holds no filler word, and white space is single spaces between tokens.
    EXPECT_EQ(without, trim_white_space(without)) << text;
    EXPECT_EQ(without.find("  "), std::string::npos) << text;
    for (std::size_t start = 0; start <= without.size();) {
      const std::size_t space = std::min(without.find(' ', start), without.size());
      EXPECT_FALSE(is_removable_filler_surface(std::string_view(without).substr(start, space - start), false))
          << text;
      start = space + 1;
    }
    IntentSignature::from_text(text);
  }
}

using V = FidelityViolation;

ContextSnapshot snapshot_with(std::vector<std::string> entity_names, std::vector<std::string> vocabulary = {}) {
  ContextSnapshot snapshot;
  for (auto& name : entity_names) snapshot.entity_hints.push_back({"ent-1", std::move(name), "project", 900});
  snapshot.vocabulary_hints = std::move(vocabulary);
  return snapshot;
}

std::vector<V> violations(std::string_view baseline, std::string_view candidate,
                          const ContextSnapshot& snapshot = {}) {
  const auto verdict = validate_fidelity(baseline, candidate, snapshot, IntentSignature::from_text(baseline));
  EXPECT_EQ(verdict.accepted, verdict.violations.empty());
  return verdict.violations;
}

TEST(RewriteFidelity, ListsEveryDifferenceThatCouldChangeTheMeaning) {
  struct Case {
    std::string_view baseline, candidate;
    std::vector<V> expected;
  };
  const std::string many_spaces(32'001, ' ');
  const Case cases[] = {
      {"we ship today", "we ship today", {}},
      {"we ship today", "  we   ship\u3000today ", {}},
      {"what time is it", "What time is it?", {}},
      {"what time is it", "What time is it.", {V::PunctuationChanged}},
      {"what time is it", "What time is it??", {V::PunctuationChanged}},
      {"what is it)", "what is it)?", {V::PunctuationChanged}},  // the mark must follow a word
      {"we ship today", "we ship today?", {V::PunctuationChanged, V::IntentChanged}},
      {"we need three chairs", "we need 3 chairs", {V::NumericAnchorsChanged, V::MeaningChanged}},
      {"set it to -5", "set it to 5", {V::NumericAnchorsChanged, V::MeaningChanged}},
      {"we pay ०१ now", "we pay 01 now", {V::NumericAnchorsChanged, V::MeaningChanged}},
      {"meet at 3:30pm", "meet at 3:30 pm", {V::MeaningChanged}},  // same anchor "3:30"
      {"costs $1,200.", "costs $1,200", {V::PunctuationChanged}},  // same anchor "$1,200"
      {"do not send it", "do send it", {V::MeaningChanged, V::IntentChanged}},
      {"send it today", "please send it today", {V::MeaningChanged, V::IntentChanged}},
      {"we ship today", "we um ship today", {V::MeaningChanged}},
      {"we um ship uh today", "we ship today", {}},
      {"we um ship, uh, today", "we ship, today", {V::PunctuationChanged}},  // "uh," left its comma
      {"um we ship um", "we ship um", {}},
      {"we um ship", "we uh ship", {V::MeaningChanged}},
      {"Hi, there.", "Hi there,.", {V::PunctuationChanged}},
      {"No!? Fine", "No! ?Fine", {}},
      {"No!? Fine", "No! Fine?", {V::PunctuationChanged, V::IntentChanged}},
      {"we ship today", "", {V::EmptyOutput, V::MeaningChanged}},
      {"we ship today", " \u3000 ", {V::EmptyOutput, V::MeaningChanged}},
      {"we ship today", " \t ", {V::UnsafeControlCharacter, V::EmptyOutput, V::MeaningChanged}},
      {"we ship today", "we ship\ntoday", {V::UnsafeControlCharacter}},
      {"we ship today", "we ship\u0085today", {V::UnsafeControlCharacter}},
      {"we ship today", many_spaces, {V::TooLong, V::EmptyOutput, V::MeaningChanged}},
  };
  for (const auto& c : cases) EXPECT_EQ(violations(c.baseline, c.candidate), c.expected) << c.candidate;
}

TEST(RewriteFidelity, RequiresProtectedNamesOnlyWhenTheBaselineHasThem) {
  const ContextSnapshot blue_harbor = snapshot_with({"Blue Harbor"});
  EXPECT_EQ(violations("send it to blue harbor", "send it to the harbor", blue_harbor),
            (std::vector<V>{V::ProtectedNameDropped, V::MeaningChanged}));
  EXPECT_EQ(violations("send it to the dock", "send it to the harbor", blue_harbor),
            (std::vector<V>{V::MeaningChanged}));
  // The name is matched as a run of lexical tokens, whatever its punctuation and case.
  EXPECT_EQ(violations("ask (Blue Harbor) now", "ask Blue-Harbor now", blue_harbor),
            (std::vector<V>{V::ProtectedNameDropped, V::MeaningChanged, V::PunctuationChanged}));

  const ContextSnapshot vocabulary = snapshot_with({"   ", "!!"}, {"Kubernetes", "gRPC"});
  EXPECT_EQ(violations("deploy to kubernetes now", "deploy now", vocabulary),
            (std::vector<V>{V::ProtectedNameDropped, V::MeaningChanged}));
  EXPECT_EQ(violations("deploy to kubernetes now", "deploy to kubernetes now", vocabulary), std::vector<V>{});
}

TEST(RewriteFidelity, ComparesTheCandidateWithTheGivenSignature) {
  // The caller computes the signature once; a candidate is judged against that value.
  IntentSignature question;
  question.kind = IntentKind::Question;
  const auto verdict = validate_fidelity("we ship today", "we ship today?", {}, question);
  EXPECT_EQ(verdict.violations, std::vector<V>{});
  EXPECT_TRUE(verdict.accepted);
}

TEST(RewriteFidelityProperty, RandomCandidatesNeverCrashAndAnIdenticalCandidatePasses) {
  testing_text::RandomText random(0x5eed'0122);
  for (int round = 0; round < 1500; ++round) {
    const std::string baseline = random.text(16);
    const std::string candidate = random.coin() ? random.text(16) : random.scalars(30);
    const auto verdict = validate_fidelity(baseline, candidate, {}, IntentSignature::from_text(baseline));
    EXPECT_EQ(verdict.accepted, verdict.violations.empty());
    for (std::size_t i = 1; i < verdict.violations.size(); ++i) {
      EXPECT_NE(verdict.violations[i - 1], verdict.violations[i]);
    }
    // Any non-blank text without control characters passes when compared with itself.
    std::string safe;
    for (char32_t c : decode_utf8_lossy(baseline)) {
      if (c >= 0x20 && (c < 0x7F || c > 0x9F)) append_utf8(safe, c);
    }
    if (!trim_white_space(safe).empty()) {
      EXPECT_TRUE(validate_fidelity(safe, safe, {}, IntentSignature::from_text(safe)).accepted) << safe;
    }
  }
}

static_assert(TextTransformer<ContextualRewriteEngine>);
static_assert(RewriteBackend<ConservativeRewriteBackend>);

ContextSnapshot with_entities(std::vector<ContextEntityHint> hints) {
  ContextSnapshot snapshot;
  snapshot.entity_hints = std::move(hints);
  return snapshot;
}

TEST(RewriteSafeBaseline, RefusesLongTextsThenControlCharacters) {
  EXPECT_TRUE(ensure_safe_baseline(std::string(32'000, 'a')).has_value());
  std::string long_text;
  for (int i = 0; i < 32'001; ++i) long_text += "é";  // counted in characters, not bytes
  EXPECT_EQ(ensure_safe_baseline(long_text).error(), ZuvError::invalid_input(std::string(kBaselineTooLong)));
  EXPECT_EQ(ensure_safe_baseline(long_text + "\n").error(), ZuvError::invalid_input(std::string(kBaselineTooLong)));
  for (std::string_view text : {"a\nb", "a\rb", "a\tb", "a\x07", "\x7F", "a\u0085b", "a\u009Fb"}) {
    EXPECT_EQ(ensure_safe_baseline(text).error(), ZuvError::invalid_input(std::string(kBaselineUnsafeControl)))
        << text;
  }
  EXPECT_TRUE(ensure_safe_baseline("a\u00A0b\u2028c").has_value());
  EXPECT_TRUE(ensure_safe_baseline("").has_value());
}

TEST(RewriteResolveContext, ResolvesOnlyUnambiguousConfidentReferences) {
  const ContextEntityHint harbor{"ent-1", "Blue Harbor", "project", 800};
  struct Case {
    std::vector<ContextEntityHint> hints;
    std::string_view text, expected;
  };
  const Case cases[] = {
      {{harbor}, "(the project) ships today", "(Blue Harbor) ships today"},
      {{harbor}, "ship THIS Project, now", "ship Blue Harbor, now"},
      {{harbor}, "  ship\tthat  project  ", "ship Blue Harbor"},
      {{harbor, {"ent-2", "Red Dock", "project", 600}}, "the project", "the project"},
      {{harbor, {"ent-2", "Red Dock", "project", 599}}, "the project", "Blue Harbor"},
      {{{"ent-1", "Blue Harbor", "project", 599}}, "the project", "the project"},
      {{{"ent-1", "Blue Harbor", "Project", 900}}, "the project", "the project"},  // type compared exactly
      {{harbor}, "the, project", "the, project"},
      {{harbor}, "the (project", "the (project"},
      {{harbor}, "a project", "a project"},
      {{harbor}, "the projects", "the projects"},
      {{harbor}, "it", "it"},  // pronouns are never resolved
      {{{"ent-3", "Spring launch", "topic", 700}}, "after the launch", "after Spring launch"},
      {{{"ent-3", "SPRING LAUNCH", "topic", 700}, {"ent-4", "Budget", "topic", 900}}, "the launch", "SPRING LAUNCH"},
      {{{"ent-3", "Launches", "topic", 700}}, "the launch", "the launch"},
      {{{"ent-3", "Budget", "topic", 700}}, "the launch", "the launch"},
      {{{"ent-3", "Budget", "topic", 700}}, "the topic", "Budget"},
      {{{"ent-5", "Acme", "company", 900}, {"ent-6", "Widget", "product", 900}}, "that company's this product.",
       "that company's Widget."},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_context(c.text, with_entities(c.hints)), c.expected) << c.text;
}

TEST(RewriteEngine, PolishesConservativelyAndKeepsTheBaselineOtherwise) {
  ContextSnapshot plain;
  ContextSnapshot software;
  software.domain = "software_engineering";
  ContextSnapshot minimal;
  minimal.writing_preferences = {{"punctuation", "Minimal"}};
  ContextSnapshot other_key;
  other_key.writing_preferences = {{"Punctuation", "minimal"}};
  ContextSnapshot padded_value;
  padded_value.writing_preferences = {{"punctuation", " minimal"}};
  const ContextSnapshot harbor = with_entities({{"ent-1", "Blue Harbor", "project", 800}});

  struct Case {
    const ContextSnapshot& snapshot;
    std::string_view text, expected;
  };
  const Case cases[] = {
      {plain, "What time is it", "What time is it?"},
      {plain, "  what   time\tis it ", "What time is it?"},
      {software, "what time is it", "what time is it"},
      {minimal, "What time is it", "What time is it"},
      {other_key, "What time is it", "What time is it?"},
      {padded_value, "What time is it", "What time is it?"},
      {plain, "Could you send it", "Could you send it"},
      {plain, "Is it ready?", "Is it ready?"},
      {plain, "Um, we ship today", ", we ship today"},
      {plain, "Um, what time is it", "Um, what time is it"},  // the candidate would become a question
      {plain, "we um ship uh today", "We ship today"},
      {plain, "Um", "Um"},  // the backend has nothing left and fails; the baseline stays
      {plain, "ßo what", "SSo what"},
      {harbor, "is the project live", "Is Blue Harbor live"},
      {harbor, "what about the project", "What about Blue Harbor?"},
      {harbor, "Um, what is the project", "Um, what is Blue Harbor"},  // rejected, but resolved
  };
  for (const auto& c : cases) {
    const auto result = ContextualRewriteEngine{}.transform(c.text, c.snapshot);
    ASSERT_TRUE(result.has_value()) << c.text;
    EXPECT_EQ(*result, c.expected) << c.text;
  }
}

TEST(RewriteEngine, FailsOnlyForBlankOrUnsafeText) {
  const ContextualRewriteEngine engine;
  for (std::string_view blank : {"", " ", "\t\n\u3000"}) {
    EXPECT_EQ(engine.transform(blank, {}).error(), ZuvError::invalid_input(std::string(text::kEmptyAfterNormalization)));
  }
  EXPECT_EQ(engine.transform("we\x07ship", {}).error(), ZuvError::invalid_input(std::string(kBaselineUnsafeControl)));
  EXPECT_EQ(engine.transform(std::string(32'001, 'a'), {}).error(),
            ZuvError::invalid_input(std::string(kBaselineTooLong)));
  // White space of every kind becomes single spaces before the check.
  EXPECT_EQ(engine.transform("we\r\nship\tit", {}).value(), "We ship it");
}

TEST(RewriteEngineProperty, OutputIsSafeAndPlainTextPassesUnchanged) {
  testing_text::RandomText random(0x5eed'0120);
  const ContextualRewriteEngine engine;
  ContextSnapshot snapshot = with_entities({{"ent-1", "Blue Harbor", "project", 800}});
  for (int round = 0; round < 2000; ++round) {
    const std::string text = round % 2 == 0 ? random.scalars(40) : random.text(20);
    const auto result = engine.transform(text, snapshot);
    if (!result) {
      EXPECT_EQ(result.error().kind, ZuvError::Kind::InvalidInput) << text;
      continue;
    }
    EXPECT_TRUE(is_valid_utf8(*result)) << text;
    EXPECT_TRUE(ensure_safe_baseline(*result).has_value()) << text;
    EXPECT_FALSE(trim_white_space(*result).empty()) << text;
  }

  // Without fillers, references, control characters or a question to mark, and in a
  // technical domain (no capitalisation), single-spaced text comes back byte for byte.
  ContextSnapshot technical;
  technical.domain = "software_engineering";
  const std::vector<std::string_view> words = {"we",  "ship", "the",   "build", "today,", "don't", "x86",  "ß",
                                               "Σ",   "日本", "नहीं", "(beta)", "v2.0",  "--",    "it’s", "👍🏽",
                                               "Öl.", "project", "a/b", "snake_case", "«quoted»", "…"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = 1 + round % 12;
    for (int k = 0; k < n; ++k) {
      if (k > 0) text.push_back(' ');
      text += random.coin() ? words[static_cast<std::size_t>(round * 7 + k) % words.size()]
                            : words[static_cast<std::size_t>(round + k * 3) % words.size()];
    }
    if (IntentSignature::from_text(text).kind == IntentKind::Question) continue;
    EXPECT_EQ(engine.transform(text, technical).value(), text);
  }
}

TEST(RewriteProperty, ArbitraryBytesNeverBreakTheViewsOrTheEngine) {
  testing_text::RandomText random(0x5eed'b120);
  const ContextSnapshot snapshot = with_entities({{"ent-1", "Blue Harbor", "project", 800}});
  for (int round = 0; round < 2000; ++round) {
    const std::string bytes = random.bytes(40);
    for (const auto& token : lexical_tokens(bytes)) EXPECT_TRUE(is_valid_utf8(token));
    remove_fillers(bytes);
    validate_fidelity(bytes, random.bytes(40), snapshot, IntentSignature::from_text(bytes));
    const auto result = ContextualRewriteEngine{}.transform(bytes, snapshot);
    if (!result) {
      EXPECT_EQ(result.error().kind, ZuvError::Kind::InvalidInput);
    }
  }
}

}  // namespace
}  // namespace zuv::rewrite
