#include "zuv/shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace zuv::shell {
// Generated at build time from shell/tests/fixtures/assets by the same tool as the real table.
const AssetTable& fixture_assets();
}  // namespace zuv::shell

namespace {

using namespace zuv::shell;
namespace fs = std::filesystem;

const fs::path kFixtureDir = fs::path(ZUV_SHELL_SOURCE_DIR) / "tests" / "fixtures" / "assets";

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    data.data(), &size, out.data()));
  out.resize(size);
  return out;
}

std::string sha256_expression(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char b64[45];
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64)) + "'";
}

TEST(AssetTable, EveryFixtureFileIsEmbeddedCompressedAndRoundTripsByteForByte) {
  const AssetTable& table = fixture_assets();
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kFixtureDir)) {
    if (entry.is_regular_file()) files.push_back("/" + fs::relative(entry.path(), kFixtureDir).generic_string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> keys;
  for (const AssetEntry& entry : table.iter()) keys.emplace_back(entry.key);
  EXPECT_EQ(keys, files);  // exactly the directory's files, in key order

  for (const std::string& key : files) {
    SCOPED_TRACE(key);
    const auto original = read_file(kFixtureDir / key.substr(1));
    const AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr);
    // Stored compressed: the stored bytes are a brotli stream, not the file itself.
    EXPECT_NE(std::vector<std::uint8_t>(entry->compressed.begin(), entry->compressed.end()), original);
    EXPECT_EQ(brotli_decompress(entry->compressed), original);
    EXPECT_EQ(table.get(key), original);
  }
}

TEST(AssetTable, LookupIsExactMatchOnly) {
  const AssetTable& table = fixture_assets();
  for (const std::string_view key : {"index.html", "/INDEX.HTML", "/index.html/", "/assets", "/assets/app", ""}) {
    EXPECT_EQ(table.find(key), nullptr) << key;
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
  EXPECT_NE(table.find("/assets/app.js"), nullptr);
}

TEST(AssetTable, PageHashesCoverInlineScriptsOnly) {
  const AssetTable& table = fixture_assets();
  // The fixture page has one external module script and two inline scripts (one in upper case).
  const std::vector<std::string> expected = {sha256_expression("window.fixtureInline = 1;"),
                                             sha256_expression("window.second = 2;")};
  EXPECT_EQ(table.csp_hashes("/index.html"), expected);
  for (const std::string& hash : expected) EXPECT_EQ(hash.size(), 53u);
  EXPECT_TRUE(table.csp_hashes("/about.html").empty());
  EXPECT_TRUE(table.csp_hashes("/not-a-page.html").empty());
}

TEST(AssetTable, EmbeddedInterfaceHasItsPageWithoutInlineScripts) {
  const AssetTable& table = embedded_assets();
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html = text(*page);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
}

TEST(BrotliDecompress, IncompressibleDataIsStoredLargerAndStillRoundTrips) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(64 * 1024);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  const auto compressed = compress(data);
  EXPECT_GT(compressed.size(), data.size());  // already-compressed fonts grow a few bytes
  EXPECT_EQ(brotli_decompress(compressed), data);
}

TEST(BrotliDecompress, LargeOutputGrowsTheBufferFromTheCompressedLength) {
  const std::vector<std::uint8_t> data(3 * 1024 * 1024, 'z');
  const auto compressed = compress(data);
  EXPECT_LT(compressed.size(), 1024u);
  EXPECT_EQ(brotli_decompress(compressed), data);
}

TEST(BrotliDecompress, DamagedStreamsGiveNothing) {
  const std::vector<std::uint8_t> data(10000, 'a');
  const auto compressed = compress(data);
  std::vector<std::uint8_t> truncated(compressed.begin(), compressed.end() - 1);
  std::vector<std::uint8_t> trailing = compressed;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(truncated).has_value());
  EXPECT_FALSE(brotli_decompress(trailing).has_value());
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
}

TEST(ResolveAssetRequest, PathsResolveAsThePageRulesSay) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},  // one trailing slash removed
      {"/assets/with%20space.txt", "/assets/with space.txt"},
      {"/about", "/about.html"},  // + ".html"
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/missing.js", "/index.html"},  // anything else falls back to the page
      {"/%zz", "/index.html"},
      {"/assets/app.js?x=1", "/index.html"},  // the query is never part of a key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const auto response = resolve_asset_request(fixture_assets(), c.path, "default-src 'self'");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->key, c.key);
    EXPECT_EQ(response->body, fixture_assets().get(c.key));
  }
}

TEST(ResolveAssetRequest, PagesCarryThePolicyWithTheirHashesAndOtherFilesNone) {
  const std::string csp = "default-src 'self'; img-src 'self' data:";
  const auto page = resolve_asset_request(fixture_assets(), "/", csp);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html");
  const auto hashes = fixture_assets().csp_hashes("/index.html");
  EXPECT_EQ(page->content_security_policy, csp + "; script-src 'self' " + hashes[0] + " " + hashes[1]);

  const auto about = resolve_asset_request(fixture_assets(), "/about.html", csp);
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->content_security_policy, csp);  // no inline script: the policy as it is

  const auto script = resolve_asset_request(fixture_assets(), "/assets/app.js", csp);
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_FALSE(script->content_security_policy.has_value());
}

TEST(ResolveAssetRequest, FailsOnlyWhenEvenThePageIsMissingOrDamaged) {
  static constexpr std::uint8_t kBad[] = {0xff, 0xff, 0xff};
  static constexpr AssetEntry kOnlyScript[] = {{"/app.js", kBad}};
  const AssetTable no_page(kOnlyScript, {}, {});
  EXPECT_FALSE(resolve_asset_request(no_page, "/", "").has_value());
  EXPECT_FALSE(resolve_asset_request(no_page, "/app.js", "").has_value());  // present but damaged
  const AssetTable empty({}, {}, {});
  EXPECT_FALSE(resolve_asset_request(empty, "/index.html", "").has_value());
}

TEST(ContentType, ByKind) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-AbC_12-x.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-AbC_12-x.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/zuv-logo-AbC_12-x.png"), "image/png");
  EXPECT_EQ(content_type_for("/assets/inter-latin-wght-normal-AbC_12-x.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/assets/jetbrains-mono-latin-400-normal-AbC_12-x.woff"), "font/woff");
  EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
}

}  // namespace
