#include "zuv/text/composition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_text.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::composition {
namespace {

// A chat with a direct message open to the bound person John (every confidence 850).
ContextSnapshot message_to_john() {
  ContextSnapshot snapshot;
  snapshot.entity_hints = {{"ent-7", "Sam Lee", "person", 900}, {"ent-1", " John ", "Person", 850}};
  snapshot.composition = CompositionContext{.recipient_name = "  John",
                                            .recipient_entity_id = " ent-1 ",
                                            .recipient_confidence = 850,
                                            .direct_recipient_confidence = 850,
                                            .is_message_composition = true};
  return snapshot;
}

std::string compile(std::string_view text, const ContextSnapshot& snapshot = {}, bool skip = false) {
  return IntentPreservingCompositionEngine::compile(text, snapshot, skip);
}

struct Case {
  std::string_view text, expected;
};

TEST(Composition, DropsTheInstructionToTheBoundRecipient) {
  const ContextSnapshot john = message_to_john();
  const Case cases[] = {
      {"tell John the build is green", "the build is green"},
      {"Tell john, the build is green", "the build is green"},
      {"tell  John\tthe   build is green!", "the build is green!"},
      {"tell John that I'm running late", "I'm running late"},
      {"tell John that report is late", "that report is late"},
      {"tell John that", "that"},
      {"tell John the deploy is done. ask him if Friday works", "the deploy is done. Does Friday work?"},
      {"tell John the deploy is done ask him if Friday works", "the deploy is done ask him if Friday works"},
      {"tell John the deploy is done now ask him if FRIDAY WORKS", "the deploy is done now. Does FRIDAY work?"},
      {"tell John the deploy is done. ask him if is the build ready", "the deploy is done. Is the build ready?"},
      {"tell John the deploy is done. ask him if is the build ready?!.", "the deploy is done. Is the build ready?"},
      {"tell John the deploy is done. ask him if he can test it",
       "tell John the deploy is done. Ask him if he can test it."},
      {"tell John the deploy is done. ask him if works", "tell John the deploy is done. Ask him if works."},
      {"tell Johnny the build is green", "tell Johnny the build is green"},
      {"please tell John the build is green", "please tell John the build is green"},
      {"tell John", "tell John"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.text, john), c.expected) << c.text;
}

TEST(Composition, RendersTheEmbeddedQuestionOnlyInADirectMessage) {
  ContextSnapshot group = message_to_john();
  group.composition->direct_recipient_confidence = 849;
  EXPECT_EQ(compile("tell John the deploy is done. ask him if Friday works", group),
            "tell John the deploy is done. Ask him if Friday works.");
  // Without an embedded question the direct-message confidence does not matter.
  EXPECT_EQ(compile("tell John the build is green", group), "the build is green");
}

TEST(Composition, MatchesEveryWordOfTheRecipientName) {
  ContextSnapshot snapshot = message_to_john();
  snapshot.entity_hints = {{"ent-1", "Mary Ann", "person", 900}};
  snapshot.composition->recipient_name = "Mary Ann";
  EXPECT_EQ(compile("tell mary (ann) lunch is ready", snapshot), "lunch is ready");
  EXPECT_EQ(compile("tell mary lunch is ready", snapshot), "tell mary lunch is ready");
  EXPECT_EQ(compile("tell Mary Ann", snapshot), "tell Mary Ann");
}

TEST(Composition, NeedsAConfidentBindingToAPerson) {
  const std::string_view text = "tell John the build is green";
  const auto unchanged_when = [&](auto&& change) {
    ContextSnapshot snapshot = message_to_john();
    change(snapshot);
    EXPECT_EQ(compile(text, snapshot), text);
  };
  unchanged_when([](ContextSnapshot& s) { s.composition.reset(); });
  unchanged_when([](ContextSnapshot& s) { s.composition->recipient_name.reset(); });
  unchanged_when([](ContextSnapshot& s) { s.composition->recipient_name = "  "; });
  unchanged_when([](ContextSnapshot& s) { s.composition->is_message_composition = false; });
  unchanged_when([](ContextSnapshot& s) { s.composition->recipient_confidence = 849; });
  unchanged_when([](ContextSnapshot& s) { s.composition->recipient_entity_id.reset(); });
  unchanged_when([](ContextSnapshot& s) { s.composition->recipient_entity_id = " "; });
  unchanged_when([](ContextSnapshot& s) { s.composition->recipient_entity_id = "ENT-1"; });
  unchanged_when([](ContextSnapshot& s) { s.entity_hints.clear(); });
  unchanged_when([](ContextSnapshot& s) { s.entity_hints[1].entity_type = "project"; });
  unchanged_when([](ContextSnapshot& s) { s.entity_hints[1].confidence = 849; });
  unchanged_when([](ContextSnapshot& s) { s.entity_hints[1].canonical_name = "Johnny"; });
  EXPECT_EQ(compile(text, message_to_john(), true), text);  // the skip flag
}

TEST(Composition, SplitsATellWithOneClearAsk) {
  const Case cases[] = {
      {"tell sam the report is ready today ask her if she approves",
       "tell sam the report is ready today. Ask her if she approves."},
      {"tell sam the report is ready. ask them if it's fine!", "tell sam the report is ready. Ask them if it's fine!"},
      {"Tell sam it is ready; ask him if ok", "Tell sam it is ready; Ask him if ok."},
      {"tell sam the report is ready ask her if she approves", "tell sam the report is ready ask her if she approves"},
      {"tell sam when the report is ready today ask her if she approves",
       "tell sam when the report is ready today ask her if she approves"},
      // A subordinator before an earlier sentence mark does not count.
      {"tell sam if asked. the report is ready today ask her if she approves",
       "tell sam if asked. the report is ready today. Ask her if she approves."},
      {"tell sam it is done. ask her if ok. ask him if fine", "tell sam it is done. ask her if ok. ask him if fine"},
      {"tell sam now ask her if", "tell sam now ask her if"},
      {"tell sam ask her if yes", "tell sam ask her if yes"},
      {"tell sam. ask her if yes", "tell sam. ask her if yes"},  // the ask must come at word 3 or later
      {"tell sam x. ask her if yes", "tell sam x. Ask her if yes."},
      {"tell x. ask her", "tell x. ask her"},
      {"ask sam. ask her if she approves", "ask sam. ask her if she approves"},
      {"tell sam done. ask (her) if: ßo", "tell sam done. Ask (her) if: ßo."},
      {"tell sam done. ask her’s if x", "tell sam done. ask her’s if x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compile(c.text), c.expected) << c.text;
    EXPECT_EQ(compile(c.text, message_to_john(), true), c.expected) << c.text;
  }
  EXPECT_EQ(compile("tell sam done. ßo ask her if x"), "tell sam done. ßo ask her if x");
  EXPECT_EQ(compile("tell sam done.\nask her if ßo"), "tell sam done. Ask her if ßo.");
}

TEST(CompositionProperty, RandomTextsPassThroughOrKeepTheirWords) {
  testing_text::RandomText random(0x5eed'0112);
  const ContextSnapshot john = message_to_john();
  const std::vector<std::string_view> pieces = {"tell", "John", "sam", "ask", "him", "her", "if",  "today",
                                                "that", "I'm",  "works", "is", "done.", "when", "now", "the"};
  for (int round = 0; round < 3000; ++round) {
    const std::string text = round % 4 == 0 ? random.scalars(30) : random.text(14, pieces);
    const std::string out = compile(text, john, random.coin());
    ASSERT_TRUE(is_valid_utf8(out)) << text;
    // Texts without "tell" are never touched.
    if (to_lower_ascii(text).find("tell") == std::string::npos) {
      EXPECT_EQ(out, text) << text;
    }
  }
}

// The text without white space and full stops, ASCII letters lowered, ill-formed bytes as U+FFFD.
std::u32string skeleton(std::string_view text) {
  std::u32string out;
  for (char32_t c : decode_utf8_lossy(text)) {
    if (is_white_space(c) || c == U'.') continue;
    out.push_back(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
  }
  return out;
}

TEST(CompositionProperty, TheSplitOnlyRespacesCapitalisesAndAddsFullStops) {
  testing_text::RandomText random(0x5eed'b112);
  const ContextSnapshot john = message_to_john();
  int split = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::string text = "tell John " + random.bytes(20) + (random.coin() ? " now" : ".") + " ask him if " +
                             random.bytes(10) + "x";
    const std::string out = compile(text, john, true);
    if (out != text) ++split;
    EXPECT_EQ(skeleton(out), skeleton(text)) << text;
  }
  EXPECT_GT(split, 0);
}

}  // namespace
}  // namespace zuv::composition
