#include "zuv/base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zuv {
namespace {

// An upstream allocator that copies each block's bytes just before it frees the block, so a
// test can see what was left in memory at release without touching freed memory.
struct ReleaseLog {
  std::vector<std::vector<std::uint8_t>> blocks;
};

template <class T>
struct InspectingAllocator {
  using value_type = T;
  ReleaseLog* log;

  explicit InspectingAllocator(ReleaseLog* log) : log(log) {}
  template <class U>
  InspectingAllocator(const InspectingAllocator<U>& other) : log(other.log) {}

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
    log->blocks.emplace_back(bytes, bytes + n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const InspectingAllocator& a, const InspectingAllocator<U>& b) {
    return a.log == b.log;
  }
};

using InspectedAllocator = ZeroingAllocator<std::uint8_t, InspectingAllocator<std::uint8_t>>;
using InspectedSecretBytes = std::vector<std::uint8_t, InspectedAllocator>;

InspectedSecretBytes inspected_bytes(ReleaseLog& log) {
  return InspectedSecretBytes(InspectedAllocator(InspectingAllocator<std::uint8_t>(&log)));
}

bool all_zero(const std::vector<std::uint8_t>& block) {
  return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(ZeroingAllocator, InspectorSeesBytesLeftByAPlainAllocator) {
  // Guards the test fixture itself: without zeroing, the secret is visible at release.
  ReleaseLog log;
  {
    std::vector<std::uint8_t, InspectingAllocator<std::uint8_t>> plain{InspectingAllocator<std::uint8_t>(&log)};
    plain.assign(32, 0xAB);
  }
  ASSERT_EQ(log.blocks.size(), 1u);
  EXPECT_FALSE(all_zero(log.blocks[0]));
}

TEST(ZeroingAllocator, WipesTheWholeCapacityOnDestruction) {
  ReleaseLog log;
  {
    InspectedSecretBytes bytes = inspected_bytes(log);
    bytes.assign(64, 0xAB);
    bytes.resize(8);  // the dropped tail still sits in the capacity
  }
  ASSERT_EQ(log.blocks.size(), 1u);
  EXPECT_EQ(log.blocks[0].size(), 64u);
  EXPECT_TRUE(all_zero(log.blocks[0]));
}

TEST(ZeroingAllocator, WipesEveryBufferLeftBehindByGrowth) {
  ReleaseLog log;
  {
    InspectedSecretBytes bytes = inspected_bytes(log);
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<std::uint8_t>(i | 1));
  }
  ASSERT_GT(log.blocks.size(), 3u);
  for (const auto& block : log.blocks) EXPECT_TRUE(all_zero(block)) << "block of " << block.size();
}

TEST(ZeroingAllocator, MoveAssignmentReleasesAndWipesTheTargetsOldBuffer) {
  ReleaseLog log;
  InspectedSecretBytes target = inspected_bytes(log);
  InspectedSecretBytes source = inspected_bytes(log);
  target.assign(16, 0xCD);
  source.assign(24, 0xEF);
  target = std::move(source);
  ASSERT_EQ(log.blocks.size(), 1u);
  EXPECT_EQ(log.blocks[0].size(), 16u);
  EXPECT_TRUE(all_zero(log.blocks[0]));
  EXPECT_EQ(target.size(), 24u);
  EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](std::uint8_t b) { return b == 0xEF; }));
}

TEST(SecretBytes, MovesLeaveTheSourceEmpty) {
  SecretBytes source(32, 0x5A);
  const std::uint8_t* buffer = source.data();
  SecretBytes moved(std::move(source));
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(moved.data(), buffer);  // the buffer itself travelled: no copy was made

  SecretBytes assigned(4, 0x01);
  assigned = std::move(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(assigned.data(), buffer);
  EXPECT_EQ(assigned, SecretBytes(32, 0x5A));
}

TEST(SecretString, BuildsAndEditsText) {
  SecretString s("pass");
  s.append("wörd");
  s.push_back('!');
  EXPECT_EQ(s.view(), "passwörd!");
  EXPECT_EQ(s.size(), std::string_view("passwörd!").size());
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(std::string_view(s.data(), s.size()), "passwörd!");

  s.reserve(100);
  EXPECT_EQ(s.view(), "passwörd!");
  EXPECT_TRUE(SecretString().empty());
  EXPECT_TRUE(SecretString("").view().empty());
}

TEST(SecretString, ClearWipesTheCharactersInPlace) {
  SecretString s("hunter2");
  const char* buffer = s.data();
  s.clear();
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(s.data(), buffer);  // capacity kept, so the old characters are still addressable
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

TEST(SecretString, CopyIsDeepAndMoveLeavesTheSourceEmpty) {
  SecretString original("token-123");
  SecretString copy(original);
  EXPECT_EQ(copy, original);
  EXPECT_NE(copy.data(), original.data());
  copy.push_back('x');
  EXPECT_EQ(original.view(), "token-123");

  SecretString assigned("a much longer previous value");
  assigned = original;
  EXPECT_EQ(assigned.view(), "token-123");

  SecretString moved(std::move(original));
  EXPECT_TRUE(original.empty());
  EXPECT_EQ(moved.view(), "token-123");

  SecretString target("old");
  target = std::move(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(target.view(), "token-123");

  target = std::move(target);  // self-move must not lose the value
  EXPECT_EQ(target.view(), "token-123");
}

TEST(SecretString, EqualityComparesLengthAndEveryByte) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},          {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "abcd", false},
      {"", "a", false},        {"xbc", "abc", false}, {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecretString(c.a) == SecretString(c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(SecretString(c.b) == SecretString(c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(Wipe, ZeroesTheWholeBufferOfShortAndLongStrings) {
  for (std::string text : {std::string("short"), std::string(200, 'k')}) {
    text.resize(3);  // leave secret bytes past size() but inside capacity()
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << "byte " << i;
  }
}

}  // namespace
}  // namespace zuv
