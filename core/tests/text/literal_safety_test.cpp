#include "zuv/text/literal_safety.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv::literal_safety {
namespace {

std::vector<std::string> literal_texts(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view literal : literals(text)) out.emplace_back(literal);
  return out;
}

TEST(Literals, ProseWordsThatMustStayExact) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"Hello there, friend.", {}},  // a sentence-initial capital alone is no literal
      {"we use GitHub and the API", {"GitHub", "API"}},
      {"see https://example.com/a.", {"https://example.com/a"}},
      {"(https://example.com)", {"https://example.com"}},
      {"visit www.example.org today", {"www.example.org"}},
      {"www. is short, WWW.x is not lower", {"WWW.x"}},
      {"mail sam@example.com or ~/notes or C:\\tmp", {"sam@example.com", "~/notes", "C:\\tmp"}},
      {"rename my_var now", {"my_var"}},
      {"we need 3 chairs and ٣ tables and ½ cup", {"3", "٣", "½"}},
      {"note: the summary: here", {}},
      {"it costs $1,200.", {"$1,200"}},
      {"key:value x:1", {"x:1"}},  // a colon is not trimmed
      {"\"'quoted_word'\"", {"quoted_word"}},
      {"éCOLE École", {"éCOLE"}},  // Unicode upper case after the first character
      {"a\u00A0b2\u3000c3", {"b2", "c3"}},  // every White_Space character separates
      {"!?.,;", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(literal_texts(c.text), c.expected) << c.text;
}

TEST(Literals, CodeSpansAreOneLiteralEach) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"run `git status` now", {"`git status`"}},
      {"use ``a ` b`` here", {"``a ` b``"}},  // a run of another length is passed over
      {"open `unclosed code and 42", {"`unclosed code and 42"}},
      {"tail ``", {"``"}},  // an opening run at the end reaches the end
      {"x_1 `a` y2 ```b``` `", {"x_1", "`a`", "y2", "```b```", "`"}},
      {"``a```b``", {"``a```b``"}},
      {"`a``", {"`a``"}},  // never closed by a single backtick
  };
  for (const auto& c : cases) EXPECT_EQ(literal_texts(c.text), c.expected) << c.text;
}

TEST(Literals, AreViewsIntoTheExaminedText) {
  const std::string text = "call foo_bar twice";
  const auto found = literals(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data(), text.data() + 5);
  EXPECT_EQ(found[0].size(), 7u);
}

}  // namespace
}  // namespace zuv::literal_safety
