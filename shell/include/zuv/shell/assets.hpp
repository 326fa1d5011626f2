// The interface compiled into the executable: every file of the built interface, brotli
// compressed at build time by `zuv_embed_assets`, looked up by exact path and decompressed on
// every request, so no decompressed copy outlives its response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::shell {

// One file: its absolute path in the built interface ("/index.html", "/assets/…") and its
// brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

// The inline-script hashes of one page ("'sha256-…'" source expressions).
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class AssetTable {
 public:
  // `entries` must be sorted by key in byte order, keys unique (the generator writes them so).
  constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> global_hashes,
                       std::span<const PageHashes> page_hashes)
      : entries_(entries), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  // Nothing to prepare for assets held in memory.
  void setup() const {}

  // The entry with exactly this key, or null.
  const AssetEntry* find(std::string_view key) const;

  // The decompressed bytes of the asset with this key; nothing when the key is absent or its
  // stored bytes do not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every key with its stored (compressed) bytes, in key order.
  std::span<const AssetEntry> iter() const { return entries_; }

  // The global hashes followed by the page's own (only the global ones when the page has none).
  std::vector<std::string> csp_hashes(std::string_view page) const;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PageHashes> page_hashes_;
};

// The interface embedded into this executable (generated from ZUV_UI_ASSET_DIR at build time).
const AssetTable& embedded_assets();

// Decompresses brotli data; nothing when the data is not a complete, valid brotli stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

// What the shell answers for one request of its URI scheme.
struct AssetResponse {
  std::string key;  // the asset actually served
  std::vector<std::uint8_t> body;
  std::string content_type;
  // For pages (keys ending in ".html"): the content security policy with the page's script
  // hashes, sent as the "Content-Security-Policy" header.
  std::optional<std::string> content_security_policy;
};

// Resolves a request path: one trailing "/" removed, percent-decoded, an empty path meaning
// "index.html"; the key, then the key + ".html", then the key + "/index.html", then
// "/index.html". Nothing when even the page is absent or an asset fails to decompress.
// `csp` is the policy to which the page's hashes are added.
std::optional<AssetResponse> resolve_asset_request(const AssetTable& table, std::string_view path,
                                                   std::string_view csp);

// The content type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

// `csp` with a "script-src 'self' …" directive carrying `hashes` appended; `csp` unchanged when
// there are no hashes (scripts then fall under default-src).
std::string policy_with_script_hashes(std::string_view csp, std::span<const std::string> hashes);

}  // namespace zuv::shell
