// Build-time generator of the embedded interface: compresses every file under a directory with
// brotli and writes a C++ source holding the compressed bytes, a key-sorted table and the
// SHA-256 hashes of each page's inline scripts (for the content security policy).
//
//   zuv_embed_assets <asset directory> <output .cpp> <function name>
//
// The output defines `const zuv::shell::AssetTable& zuv::shell::<function name>()`.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;
  std::vector<std::uint8_t> compressed;
  std::vector<std::string> script_hashes;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "zuv_embed_assets: " << message << '\n';
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every asset is stored compressed, even when that does not pay (already compressed fonts),
// so the server side has one path only.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &size, out.data())) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source_expression(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64)) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Hashes of the inline <script> elements (those without a src attribute) of a page.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  const std::string low = lower(html);
  std::vector<std::string> hashes;
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = low.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = std::string_view(low).substr(at, tag_end - at);
    const std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t p = tag.find("src"); p != std::string::npos; p = tag.find("src", p + 1)) {
      const bool word_start = p > 0 && std::isspace(static_cast<unsigned char>(tag[p - 1]));
      std::size_t q = p + 3;
      while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
      if (word_start && q < tag.size() && tag[q] == '=') has_src = true;
    }
    if (!has_src) hashes.push_back(sha256_source_expression(html.substr(tag_end + 1, close - tag_end - 1)));
    at = close;
  }
  return hashes;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: zuv_embed_assets <asset directory> <output .cpp> <function name>");
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const std::string function_name = argv[3];
  if (!fs::is_directory(root)) die("not a directory: " + root.string());

  std::vector<Asset> assets;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::vector<std::uint8_t> data = read_file(entry.path());
    Asset asset;
    asset.key = "/" + fs::relative(entry.path(), root).generic_string();
    asset.compressed = compress(data);
    if (asset.key.ends_with(".html")) {
      asset.script_hashes =
          inline_script_hashes(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

  std::string out;
  out += "// Generated by zuv_embed_assets from " + root.generic_string() + ". Do not edit.\n";
  out += "#include <cstdint>\n#include <string_view>\n\n#include \"zuv/shell/assets.hpp\"\n\n";
  out += "namespace zuv::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out += "// " + assets[i].key + "\n";
    out += "constexpr std::uint8_t kAsset" + std::to_string(i) + "[] = {";
    const auto& bytes = assets[i].compressed;
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      if (b % 24 == 0) out += "\n ";
      out += std::to_string(bytes[b]);
      out += ',';
    }
    out += "\n};\n";
  }
  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (!assets[i].key.ends_with(".html")) continue;
    pages.push_back(i);
    if (assets[i].script_hashes.empty()) continue;
    out += "constexpr std::string_view kHashes" + std::to_string(i) + "[] = {";
    for (const std::string& hash : assets[i].script_hashes) out += cpp_string(hash) + ", ";
    out += "};\n";
  }
  if (!assets.empty()) {
    out += "\nconstexpr AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      out += "    {" + cpp_string(assets[i].key) + ", kAsset" + std::to_string(i) + "},\n";
    }
    out += "};\n";
  }
  if (!pages.empty()) {
    out += "constexpr PageHashes kPages[] = {\n";
    for (const std::size_t i : pages) {
      out += "    {" + cpp_string(assets[i].key) + ", ";
      out += assets[i].script_hashes.empty() ? "{}" : "kHashes" + std::to_string(i);
      out += "},\n";
    }
    out += "};\n";
  }
  out += "\n}  // namespace\n\n";
  out += "const AssetTable& " + function_name + "() {\n";
  out += "  static constexpr AssetTable table(";
  out += assets.empty() ? "std::span<const AssetEntry>{}" : "kEntries";
  // This shell injects its bridge as a user script, outside the page's policy, so there is no
  // global hash to carry.
  out += ", std::span<const std::string_view>{}, ";
  out += pages.empty() ? "std::span<const PageHashes>{}" : "kPages";
  out += ");\n  return table;\n}\n\n}  // namespace zuv::shell\n";

  // Write through a temporary file so an interrupted build never leaves a half table behind.
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) die("cannot write " + temporary.string());
    file << out;
    if (!file.flush()) die("cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, output, error);
  if (error) die("cannot write " + output.string() + ": " + error.message());
  return 0;
}
