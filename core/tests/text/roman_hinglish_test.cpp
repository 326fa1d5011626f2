#include "zuv/text/roman_hinglish.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "zuv/base/unicode.hpp"

namespace zuv::roman_hinglish {
namespace {

using Words = std::vector<std::string>;
using Answer = std::function<Result<Words>(const Words&)>;

// Records every batch it is asked for and answers from a function of the batch.
class RecordingRomanizer : public HindiRomanizer {
 public:
  explicit RecordingRomanizer(Answer answer) : answer_(std::move(answer)) {}
  Result<Words> romanize_words(const Words& words) const override {
    calls.push_back(words);
    return answer_(words);
  }
  mutable std::vector<Words> calls;

 private:
  Answer answer_;
};

// A spelling for the words the cases use; "x" for any other.
Result<Words> spell(const Words& words) {
  Words out;
  for (const std::string& word : words) out.push_back(word == "फटाफट" ? "phataphat" : "x");
  return out;
}

Answer returning(Words answer) {
  return [answer = std::move(answer)](const Words&) -> Result<Words> { return answer; };
}

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

Result<std::string> limit() { return std::unexpected(ZuvError::invalid_input(std::string(kInputLimitMessage))); }
Result<std::string> unsupported_script() {
  return std::unexpected(ZuvError::asr(std::string(kUnsupportedScriptMessage)));
}
Result<std::string> invalid_sequence() {
  return std::unexpected(ZuvError::asr(std::string(kInvalidSequenceMessage)));
}

TEST(RomanHinglishTest, RendersHindiWordsAndLeavesEverythingElseAsItWas) {
  struct Case {
    const char* name;
    std::string input;
    Result<std::string> expected;
    std::vector<Words> calls;  // the batches the model is asked for
    Answer answer = spell;
  };
  const std::string word64 = repeat("क", 64);
  const std::string word65 = repeat("क", 65);
  const std::vector<Case> cases = {
      {"no Devanagari", "send the report today", "send the report today", {}},
      {"table and lexicon, danda", "मैं ठीक हूँ।", "main theek hoon.", {}},
      {"one unknown word", "फटाफट करो", "phataphat karo", {{"फटाफट"}}},
      {"Devanagari digits", "मीटिंग ५ बजे", "meeting 5 baje", {}},
      {"digits and danda only outside words", "कल१२।३", "kal12.3", {}},
      {"the table wins over the lexicon", "नहीं, क्यों? यह वह बाद चाहिए", "nahi, kyon? yeh woh baad chahiye", {}},
      {"English kept with its case and marks", "Kal मीटिंग at 3pm, OK?", "Kal meeting at 3pm, OK?", {}},
      {"e-mail address", "मेल a.मेल@example.com पर", "mail a.मेल@example.com par", {}},
      {"slash", "फाइल docs/मेल.txt में", "file docs/मेल.txt mein", {}},
      {"backslash", "फाइल C:\\मेल में", "file C:\\मेल mein", {}},
      {"address", "देखो https://उदाहरण.भारत/ अभी", "dekho https://उदाहरण.भारत/ abhi", {}},
      {"www. at the start", "देखो www.उदाहरण.com अभी", "dekho www.उदाहरण.com abhi", {}},
      {"www. inside a piece is not an address", "xwww.मेल", "xwww.mail", {}},
      {"inline code", "कल `मेल` भेजो", "kal `मेल` bhejo", {}},
      {"two backticks closed by two", "कल ``मेल ` मेल`` भेजो", "kal ``मेल ` मेल`` bhejo", {}},
      {"two backticks not closed by one", "कल ``मेल` भेजो", "kal ``मेल` भेजो", {}},
      {"unmatched run reaches the end", "कल ` मेल भेजो ॰", "kal ` मेल भेजो ॰", {}},
      {"joiner inside a word", "क\u200Dल फटा\u200Cफट", "kal phataphat", {{"फटाफट"}}},
      {"joiner after a word goes to other text", "कल\u200D है", "kal\u200D hai", {}},
      {"decomposed nukta and composed letter meet in NFC", "\u095Eाइल", "file", {}},
      {"double danda is Common", "कल॥", "kal॥", {}},
      {"Arabic", "कल سلام", unsupported_script(), {}},
      {"Gurmukhi", "ਸਤ ਸ੍ਰੀ", unsupported_script(), {}},
      {"abbreviation sign", "कल॰", unsupported_script(), {}},
      {"a repeated unknown word is asked each time", "फटाफट फटाफट", "phataphat phataphat", {{"फटाफट", "फटाफट"}}},
      {"512 model words in one call", repeat("फटाफट ", 512), repeat("phataphat ", 512), {Words(512, "फटाफट")}},
      {"513 model words", repeat("फटाफट ", 513), limit(), {}},
      {"a word of 64 characters", word64, "x", {{word64}}},
      {"a word of 65 characters", word65, limit(), {}},
      {"exactly 65,536 bytes", repeat("a", 65'536), repeat("a", 65'536), {}},
      {"one byte more", repeat("a", 65'537), limit(), {}},
      {"one spelling fewer", "फटाफट झटपट", invalid_sequence(), {{"फटाफट", "झटपट"}}, returning({"phataphat"})},
      {"an empty spelling", "फटाफट", invalid_sequence(), {{"फटाफट"}}, returning({""})},
      {"a digit", "फटाफट", invalid_sequence(), {{"फटाफट"}}, returning({"phat4"})},
      {"a hyphen", "फटाफट", invalid_sequence(), {{"फटाफट"}}, returning({"phata-phat"})},
      {"a non-ASCII letter", "फटाफट", invalid_sequence(), {{"फटाफट"}}, returning({"phatāphat"})},
      {"only apostrophes", "फटाफट", invalid_sequence(), {{"फटाफट"}}, returning({"''"})},
      {"apostrophe and capitals pass", "फटाफट", "Phat'a", {{"फटाफट"}}, returning({"Phat'a"})},
      {"the model's own error unchanged", "फटाफट",
       std::unexpected(ZuvError::asr("local Roman Hindi rendering failed: boom")), {{"फटाफट"}},
       [](const Words&) -> Result<Words> { return std::unexpected(ZuvError::asr("local Roman Hindi rendering failed: boom")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordingRomanizer model(c.answer);
    EXPECT_EQ(render_roman_hinglish(c.input, model), c.expected);
    EXPECT_EQ(model.calls, c.calls);
  }
}

TEST(RomanHinglishTest, SegmentsCodeAddressesWordsAndOtherText) {
  using K = Span::Kind;
  struct Case {
    const char* input;
    std::vector<Span> expected;
  };
  const std::vector<Case> cases = {
      {"कल a`b`c", {{K::HindiWord, "कल"}, {K::OtherText, " "}, {K::OtherText, "a"}, {K::Verbatim, "`b`"},
                   {K::OtherText, "c"}}},
      {"क\u200Dल\u200D x", {{K::HindiWord, "कल"}, {K::OtherText, "\u200D "}, {K::OtherText, "x"}}},
      {"\u200Dक", {{K::OtherText, "\u200D"}, {K::HindiWord, "क"}}},
      {"a@मेल\tb", {{K::Verbatim, "a@मेल\t"}, {K::OtherText, "b"}}},
      {"``a```b``", {{K::Verbatim, "``a```b``"}}},
      {"``", {{K::Verbatim, "``"}}},
      {"९।", {{K::OtherText, "9."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(segment(c.input), c.expected);
  }
}

TEST(RomanHinglishTest, ParsesLexiconLines) {
  const auto map = parse_lexicon("क\tone\r\nख without a tab\nक\ttwo\nग\tthree\tfour\nघ\tlast");
  const std::unordered_map<std::string, std::string> expected = {{"क", "two"}, {"ग", "three\tfour"}, {"घ", "last"}};
  EXPECT_EQ(map, expected);
}

// The embedded word list keeps the format that lookups rely on: sorted unique keys that
// segmentation produces as whole Hindi words, and lower-case ASCII spellings.
TEST(RomanHinglishTest, EmbeddedLexiconIsWellFormed) {
  const std::string_view text = lexicon_text();
  ASSERT_TRUE(text.ends_with('\n'));
  std::string previous;
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lines;
    SCOPED_TRACE(std::string(line));
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string_view::npos);
    const std::string key(line.substr(0, tab));
    const std::string_view spelling = line.substr(tab + 1);
    EXPECT_GT(key, previous);  // byte order of UTF-8 is code-point order
    previous = key;
    EXPECT_EQ(segment(key), (std::vector<Span>{{Span::Kind::HindiWord, key}}));
    EXPECT_FALSE(spelling.empty());
    for (const char c : spelling) EXPECT_TRUE(c >= 'a' && c <= 'z') << spelling;
  }
  EXPECT_EQ(parse_lexicon(text).size(), lines);
  // Words whose lexicon spelling the built-in table overrides.
  const auto map = parse_lexicon(text);
  EXPECT_EQ(map.at("नहीं"), "nahin");
  EXPECT_EQ(map.at("क्यों"), "kyun");
  EXPECT_EQ(preferred_spelling("नहीं"), "nahi");
  EXPECT_EQ(preferred_spelling("कंप्यूटर"), "computer");
  EXPECT_EQ(preferred_spelling("फटाफट"), std::nullopt);
}

}  // namespace
}  // namespace zuv::roman_hinglish
