#include "zuv/base/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace zuv {
namespace {

// 8-4-4-4-12 lower-case hex digits with the version and variant fixed. (No std::regex: GCC 12
// warns inside <regex> under the sanitizers.)
bool has_v4_layout(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Version nibble 4; variant bits 10 make the first digit of the fourth group 8, 9, a or b.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(FillRandom, FillsBuffersLargerThanOneCallEverywhere) {
  // 1000 bytes need four getentropy calls; a chunk skipped or cut short would stay zero.
  std::vector<std::uint8_t> buffer(1000, 0);
  fill_random(buffer);
  for (std::size_t start = 0; start < buffer.size(); start += 40) {
    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = buffer.begin() + static_cast<std::ptrdiff_t>(std::min(start + 40, buffer.size()));
    EXPECT_TRUE(std::any_of(first, last, [](std::uint8_t b) { return b != 0; })) << "bytes from " << start;
  }
}

TEST(FillRandom, EmptySpanIsANoOp) {
  std::vector<std::uint8_t> none;
  fill_random(none);
  EXPECT_TRUE(none.empty());
}

TEST(RandomArray, SuccessiveArraysDiffer) {
  EXPECT_NE(random_array<32>(), random_array<32>());
}

TEST(NewUuidV4, LayoutCheckRejectsNearMisses) {
  EXPECT_TRUE(has_v4_layout("123e4567-e89b-42d3-a456-426614174000"));
  const std::string_view near_misses[] = {
      "123e4567-e89b-12d3-a456-426614174000",   // version 1
      "123e4567-e89b-42d3-c456-426614174000",   // variant 110
      "123E4567-e89b-42d3-a456-426614174000",   // upper case
      "123e4567e89b-42d3-a456-4266141740000",   // hyphen misplaced
      "123e4567-e89b-42d3-a456-42661417400",    // short
  };
  for (auto id : near_misses) EXPECT_FALSE(has_v4_layout(id)) << id;
}

TEST(NewUuidV4, HasTheVersion4LayoutAndIsUnique) {
  std::set<std::string> seen;
  std::set<char> variant_digits;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_TRUE(has_v4_layout(id)) << id;
    variant_digits.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 5000u);
  // The random bits next to the fixed ones still vary.
  EXPECT_EQ(variant_digits, (std::set<char>{'8', '9', 'a', 'b'}));
}

}  // namespace
}  // namespace zuv
