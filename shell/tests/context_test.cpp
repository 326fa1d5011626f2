#include "zuv/shell/context.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace zuv::shell;

TEST(Context, WindowsAreMainThenAHiddenUnfocusableOverlay) {
  const AppContext context = build_context();
  ASSERT_EQ(context.windows.size(), 2u);
  const WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Zuv");
  EXPECT_TRUE(main.center);
  EXPECT_EQ(main.width, 1180);
  EXPECT_EQ(main.height, 760);
  EXPECT_EQ(main.min_width, 760);
  EXPECT_EQ(main.min_height, 620);
  EXPECT_TRUE(main.visible && main.focus && main.focusable && main.decorations && main.resizable);
  EXPECT_FALSE(main.always_on_top || main.skip_taskbar || main.transparent);

  const WindowConfig* overlay = context.window("overlay");
  ASSERT_EQ(overlay, &context.windows[1]);
  EXPECT_EQ(overlay->url, "index.html?surface=overlay");
  EXPECT_EQ(overlay->title, "Zuv dictation status");
  EXPECT_EQ(overlay->width, 280);
  EXPECT_EQ(overlay->height, 60);
  EXPECT_FALSE(overlay->min_width.has_value());
  EXPECT_FALSE(overlay->center);
  EXPECT_FALSE(overlay->visible || overlay->focus || overlay->focusable || overlay->decorations || overlay->resizable);
  EXPECT_TRUE(overlay->always_on_top && overlay->skip_taskbar && overlay->shadow);
  EXPECT_EQ(context.window("settings"), nullptr);
}

TEST(Context, PolicyIdentityAndAddOnSettings) {
  const AppContext context = build_context();
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; connect-src 'self' ipc:; font-src 'self'; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(context.package.product_name, "Zuv");
  EXPECT_EQ(context.package.version, "0.1.21");
  EXPECT_EQ(context.package.semantic_version, (SemanticVersion{0, 1, 21}));
  EXPECT_EQ(context.package.identifier, "com.zuv.desktop");
  EXPECT_EQ(context.package.build_unit_name, "zuv-desktop");
  EXPECT_EQ(context.plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["zuv"]}},"updater":{"endpoints":[],"pubkey":""}})");
  EXPECT_EQ(context.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(context.assets, &embedded_assets());
  EXPECT_EQ(context.permissions.allowed_commands.size(), 92u);
}

TEST(Context, DefaultWindowIconIsA32PixelRgbaImageOnTheLightThemeColour) {
  const RgbaImage& icon = build_context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const std::vector<std::uint8_t> corner(icon.rgba.begin(), icon.rgba.begin() + 4);
  EXPECT_EQ(corner, (std::vector<std::uint8_t>{0xF5, 0xF3, 0xEF, 0xFF}));
}

TEST(SemanticVersionParsing, AcceptsOnlyThreePlainNumbers) {
  EXPECT_EQ(parse_semantic_version("0.1.21"), (SemanticVersion{0, 1, 21}));
  EXPECT_EQ(parse_semantic_version("10.0.3"), (SemanticVersion{10, 0, 3}));
  for (const char* bad : {"0.1", "0.1.21.4", "0.01.2", "a.b.c", "0..1", "", "1.2.3-", "-1.2.3", "1.2.99999999999999999999"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(HttpUrlValidation, DevelopmentServerForms) {
  EXPECT_TRUE(is_valid_http_url("http://localhost:1420/"));
  EXPECT_TRUE(is_valid_http_url("https://example.test/app"));
  for (const char* bad : {"localhost:1420/", "http://:1420/", "http://localhost:99999/", "http://localhost:14a0/",
                          "ftp://localhost/", "http://local host/", "http://localhost"}) {
    EXPECT_FALSE(is_valid_http_url(bad)) << bad;
  }
}

TEST(BuilderThread, RunsTheBuilderOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  const AppContext context = build_context_on_builder_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_context();
  });
  EXPECT_GE(stack, kContextBuilderStack);
  EXPECT_EQ(context.windows.size(), 2u);
}

TEST(BuilderThreadDeathTest, ACorruptedConstantEndsTheProcessWithStatus101AndOneLine) {
  EXPECT_EXIT(build_context_on_builder_thread([]() -> AppContext { throw std::logic_error("version does not parse"); }),
              testing::ExitedWithCode(101),
              "^Zuv: the generated application context failed during its creation: version does not parse\n$");
}

}  // namespace
