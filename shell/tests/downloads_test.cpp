#include <gtest/gtest.h>

#include <fstream>

#include "zuv/shell/webkit_shell.hpp"

namespace {

using namespace zuv::shell;
namespace fs = std::filesystem;

TEST(SafeDownloadName, KeepsTheNameInsideTheDownloadFolder) {
  struct Case {
    std::string_view suggested;
    std::string_view saved;
  };
  const Case cases[] = {
      {"Zuv Recovery Kit.txt", "Zuv Recovery Kit.txt"},
      {"kit/a\\b.txt", "kit-a-b.txt"},
      {"../../etc/passwd", "..-..-etc-passwd"},
      {"line\nbreak\x7f.txt", "linebreak.txt"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"\x01\x02", "download"},
      {"Zuvé ✓.txt", "Zuvé ✓.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.saved) << c.suggested;
}

TEST(UniqueDownloadPath, NeverReplacesAnExistingFile) {
  char pattern[] = "/tmp/zuv-downloads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  EXPECT_EQ(unique_download_path(dir, "kit.txt"), dir / "kit.txt");
  std::ofstream(dir / "kit.txt") << "1";
  EXPECT_EQ(unique_download_path(dir, "kit.txt"), dir / "kit (1).txt");
  std::ofstream(dir / "kit (1).txt") << "2";
  EXPECT_EQ(unique_download_path(dir, "kit.txt"), dir / "kit (2).txt");
  std::ofstream(dir / "codes") << "3";
  EXPECT_EQ(unique_download_path(dir, "codes"), dir / "codes (1)");
  fs::remove_all(dir);
}

}  // namespace
