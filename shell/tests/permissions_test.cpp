#include "zuv/shell/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace zuv::shell;

TEST(CoreDefaultGrant, HoldsTheNinetyTwoCoreCommandsForBothWindowsAndNothingElse) {
  const PermissionGrant grant = core_default_grant();
  EXPECT_EQ(grant.allowed_commands.size(), 92u);
  EXPECT_TRUE(grant.denied_commands.empty());
  std::map<std::string, int> per_module;
  for (const auto& [key, records] : grant.allowed_commands) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const std::size_t bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    ++per_module[key.substr(7, bar - 7)];
    ASSERT_EQ(records.size(), 1u) << key;
    EXPECT_EQ(records[0].context, ExecutionContext::Local);
    ASSERT_EQ(records[0].windows.size(), 2u);
    EXPECT_EQ(records[0].windows[0].text(), "main");
    EXPECT_EQ(records[0].windows[1].text(), "overlay");
    EXPECT_TRUE(records[0].webviews.empty());
  }
  const std::map<std::string, int> expected = {{"app", 8},  {"event", 4},     {"image", 5},
                                               {"menu", 22}, {"path", 8},     {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_module, expected);
}

TEST(CoreDefaultGrant, BothWindowsMayCallExactlyTheSameCommands) {
  const PermissionGrant grant = core_default_grant();
  for (const auto& [key, records] : grant.allowed_commands) {
    EXPECT_TRUE(grant.admits(key, "main", ExecutionContext::Local)) << key;
    EXPECT_TRUE(grant.admits(key, "overlay", ExecutionContext::Local)) << key;
  }
}

TEST(CoreDefaultGrant, RefusesAddOnCommandsWindowChangesOtherWindowsAndRemotePages) {
  const PermissionGrant grant = core_default_grant();
  const char* refused[] = {
      "plugin:opener|open_url",          "plugin:opener|reveal_item_in_dir", "plugin:deep-link|get_current",
      "plugin:deep-link|register",       "plugin:global-shortcut|register",  "plugin:updater|check",
      "plugin:updater|download_and_install", "plugin:window|set_position",  "plugin:window|set_size",
      "plugin:window|hide",              "plugin:window|show",               "plugin:window|close",
      "plugin:window|set_focus",         "plugin:window|destroy",            "plugin:webview|set_webview_position",
      "plugin:event|LISTEN",             "plugin:event|listen ",             "event|listen",
  };
  for (const char* key : refused) {
    EXPECT_FALSE(grant.admits(key, "main", ExecutionContext::Local)) << key;
    EXPECT_FALSE(grant.admits(key, "overlay", ExecutionContext::Local)) << key;
  }
  EXPECT_FALSE(grant.admits("plugin:event|listen", "settings", ExecutionContext::Local));
  EXPECT_FALSE(grant.admits("plugin:event|listen", "mainx", ExecutionContext::Local));
  for (const auto& [key, records] : grant.allowed_commands) {
    EXPECT_FALSE(grant.admits(key, "main", ExecutionContext::Remote)) << key;
  }
}

TEST(PermissionGrant, ADenialOverridesAnAllowance) {
  PermissionGrant grant = core_default_grant();
  GrantRecord deny;
  deny.windows.push_back(*GlobPattern::compile("over*"));
  grant.denied_commands["plugin:event|emit"].push_back(deny);
  EXPECT_TRUE(grant.admits("plugin:event|emit", "main", ExecutionContext::Local));
  EXPECT_FALSE(grant.admits("plugin:event|emit", "overlay", ExecutionContext::Local));
}

TEST(GlobPattern, MatchesLikeAShellGlob) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},       {"main", "Main", false},       {"main", "main2", false},
      {"*", "", true},              {"*", "anything", true},       {"over*", "overlay", true},
      {"*lay", "overlay", true},    {"o*r*y", "overlay", true},    {"o*r*y", "overlax", false},
      {"ma?n", "main", true},       {"ma?n", "man", false},        {"[mo]ain", "main", true},
      {"[!m]ain", "main", false},   {"[a-c]x", "bx", true},        {"[a-c]x", "dx", false},
      {"\\*", "*", true},           {"\\*", "a", false},           {"[]]", "]", true},
  };
  for (const Case& c : cases) {
    const auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(GlobPattern, MalformedPatternsDoNotCompile) {
  for (const char* bad : {"[main", "main\\", "[!", "a[b-"}) EXPECT_FALSE(GlobPattern::compile(bad).has_value()) << bad;
}

}  // namespace
