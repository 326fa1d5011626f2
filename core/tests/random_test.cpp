#include "zuv/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <vector>

namespace zuv {
namespace {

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

TEST(NewUuidV4, HasTheVersion4LayoutAndIsUnique) {
  // Version nibble 4; variant bits 10 make the first digit of the fourth group 8, 9, a or b.
  const std::regex layout("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  std::set<char> variant_digits;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, layout)) << id;
    variant_digits.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 5000u);
  // The random bits next to the fixed ones still vary.
  EXPECT_EQ(variant_digits, (std::set<char>{'8', '9', 'a', 'b'}));
}

}  // namespace
}  // namespace zuv
