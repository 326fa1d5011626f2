#include "zuv/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace zuv::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view page) const {
  std::vector<std::string> out(global_hashes_.begin(), global_hashes_.end());
  for (const PageHashes& entry : page_hashes_) {
    if (entry.page == page) out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // Start with the compressed length and grow as needed.
  std::vector<std::uint8_t> out(std::max<std::size_t>(compressed.size(), 64));
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (written == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - out.data());
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream mean the stored data is not what was written.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape is kept as written: such a path matches no asset and falls back to the page.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},          {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},            {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"},       {".ico", "image/x-icon"},      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},          {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},            {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  for (const Kind& kind : kKinds) {
    if (key.ends_with(kind.extension)) return kind.type;
  }
  return "application/octet-stream";
}

std::string policy_with_script_hashes(std::string_view csp, std::span<const std::string> hashes) {
  std::string out(csp);
  if (hashes.empty()) return out;
  out += "; script-src 'self'";
  for (const std::string& hash : hashes) out += " " + hash;
  return out;
}

std::optional<AssetResponse> resolve_asset_request(const AssetTable& table, std::string_view path,
                                                   std::string_view csp) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  while (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  const std::string key = "/" + decoded;

  const AssetEntry* entry = table.find(key);
  if (entry == nullptr) entry = table.find(key + ".html");
  if (entry == nullptr) entry = table.find(key + "/index.html");
  if (entry == nullptr) entry = table.find("/index.html");
  if (entry == nullptr) return std::nullopt;

  auto body = brotli_decompress(entry->compressed);
  if (!body) return std::nullopt;
  AssetResponse response;
  response.key = std::string(entry->key);
  response.body = std::move(*body);
  response.content_type = std::string(content_type_for(entry->key));
  if (entry->key.ends_with(".html")) {
    const std::vector<std::string> hashes = table.csp_hashes(entry->key);
    response.content_security_policy = policy_with_script_hashes(csp, hashes);
  }
  return response;
}

}  // namespace zuv::shell
