#include "zuv/base/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zuv {
namespace {

constexpr const char* kName = "ZUV_ENV_TEST_VARIABLE";

// Leaves the process environment as it found it.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv(kName); }
  void TearDown() override { unsetenv(kName); }
};

TEST_F(EnvTest, VariableIsPresentEvenWhenEmpty) {
  EXPECT_EQ(env_var(kName), std::nullopt);
  ASSERT_EQ(setenv(kName, "", 1), 0);
  EXPECT_EQ(env_var(kName), "");
  ASSERT_EQ(setenv(kName, " https://example.test/ ", 1), 0);
  EXPECT_EQ(env_var(kName), " https://example.test/ ");  // returned as set, not trimmed
}

TEST_F(EnvTest, FlagIsTrueOnlyForTheExactSpellings) {
  struct Case {
    const char* value;
    bool expected;
  };
  const Case cases[] = {
      {"1", true},      {"true", true},   {"TRUE", true},  {"yes", true},   {"YES", true},
      {"True", false},  {"Yes", false},   {"yEs", false},  {" 1", false},   {"1 ", false},
      {"", false},      {"on", false},    {"0", false},    {"false", false}, {"11", false},
      {"y", false},     {"true\n", false}, {"2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_true_flag(c.value), c.expected) << '"' << c.value << '"';
    ASSERT_EQ(setenv(kName, c.value, 1), 0);
    EXPECT_EQ(env_flag(kName), c.expected) << '"' << c.value << '"';
  }
  unsetenv(kName);
  EXPECT_FALSE(env_flag(kName));
}

}  // namespace
}  // namespace zuv
