#include "zuv/app/core/wake_model_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zuv/base/encoding.hpp"
#include "zuv/base/env.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/models/artifact.hpp"

namespace zuv::app {

const std::string_view kWakeModelManifest = R"({
  "schemaVersion": 1,
  "modelId": "sherpa-onnx-kws-zipformer-zh-en-3M-2025-12-20",
  "modelVersion": "2025-12-20-chunk8-int8-hey-zuv-v2",
  "source": "",
  "sourceArchiveSha256": "0000000000000000000000000000000000000000000000000000000000000000",
  "keyword": "Hey, Zuv",
  "keywordLabel": "HEY_ZUV",
  "license": {
    "spdx": "Apache-2.0",
    "modelAuthor": "",
    "sourceRevision": "",
    "modelCard": "",
    "verifiedOn": ""
  },
  "files": {
    "encoder-epoch-13-avg-2-chunk-8-left-64.int8.onnx": {"bytes": 4600657, "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
    "decoder-epoch-13-avg-2-chunk-8-left-64.onnx": {"bytes": 759829, "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
    "joiner-epoch-13-avg-2-chunk-8-left-64.int8.onnx": {"bytes": 86629, "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
    "tokens.txt": {"bytes": 1928, "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
    "zuv.keywords.txt": {"bytes": 24, "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
    "NOTICE.txt": {"bytes": 1380, "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
    "LICENSE-Apache-2.0.txt": {"bytes": 11359, "sha256": "0000000000000000000000000000000000000000000000000000000000000000"}
  }
})";

namespace {

namespace fs = std::filesystem;

// The files tested one by one, in this order.
constexpr std::array<std::string_view, 5> kTestedFiles = {kWakeModelEncoderFile, kWakeModelDecoderFile,
                                                          kWakeModelJoinerFile, kWakeModelTokensFile,
                                                          kWakeModelKeywordsFile};

// A root ("/") or empty path has no parent; std::filesystem would call "/" its own parent.
bool has_parent(const fs::path& path) { return !path.relative_path().empty(); }

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

// A UTF-8 text parsed as one JSON document (no byte-order mark, nothing after it).
std::optional<nlohmann::json> parse_document(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  return value->to_dom();
}

bool is_digest_text(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_text(const nlohmann::json& manifest, const char* key, std::string_view expected) {
  const auto it = manifest.find(key);
  return it != manifest.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool file_matches(const fs::path& dir, std::string_view name, const nlohmann::json& files) {
  const auto entry = files.find(std::string(name));
  if (entry == files.end() || !entry->is_object()) return false;
  const auto bytes = entry->find("bytes");
  const auto digest = entry->find("sha256");
  if (bytes == entry->end() || !bytes->is_number_unsigned()) return false;
  if (digest == entry->end() || !is_digest_text(*digest)) return false;

  const fs::path path = dir / name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) return false;
  const auto size = fs::file_size(path, ec);
  if (ec || size != bytes->get<std::uint64_t>()) return false;

  const auto computed = sha256_file(path);
  return computed && equal_ignoring_ascii_case(*computed, digest->get_ref<const std::string&>());
}

}  // namespace

bool wake_model_layout_is_present(const fs::path& dir) {
  for (const auto name : kTestedFiles) {
    if (!is_regular(dir / name)) return false;
  }
  return is_regular(dir / kWakeModelManifestFile);
}

bool wake_model_integrity_is_valid(const fs::path& dir, std::string_view expected_manifest) {
  if (!wake_model_layout_is_present(dir)) return false;
  const auto expected = parse_document(expected_manifest);
  if (!expected) return false;
  const auto text = read_text(dir / kWakeModelManifestFile);
  if (!text) return false;
  const auto manifest = parse_document(*text);
  if (!manifest || !json::strict_equal(*expected, *manifest)) return false;

  if (!manifest->is_object()) return false;
  const auto version = manifest->find("schemaVersion");
  if (version == manifest->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) return false;
  if (!is_text(*manifest, "modelId", kWakeModelId) || !is_text(*manifest, "keyword", kWakeKeyword) ||
      !is_text(*manifest, "keywordLabel", kWakeKeywordLabel)) {
    return false;
  }
  const auto files = manifest->find("files");
  if (files == manifest->end() || !files->is_object()) return false;
  for (const auto name : kTestedFiles) {
    if (!file_matches(dir, name, *files)) return false;
  }

  const auto keywords = read_text(dir / kWakeModelKeywordsFile);
  return keywords && is_valid_utf8(*keywords) && trim_white_space(*keywords) == kWakeKeywordsLine;
}

std::vector<fs::path> wake_model_candidates(const fs::path& executable) {
  if (!has_parent(executable)) return {};
  const fs::path dir = executable.parent_path();
  std::vector<fs::path> candidates{dir / "resources" / "wake-model" / "current"};
  if (has_parent(dir)) {
    candidates.push_back(dir.parent_path() / "Resources" / "resources" / "wake-model" / "current");
  }
  return candidates;
}

std::optional<fs::path> export_wake_model_dir(const std::optional<fs::path>& executable,
                                              std::string_view expected_manifest) {
  if (std::getenv(kWakeModelDirVariable) != nullptr || !executable) return std::nullopt;
  for (const auto& candidate : wake_model_candidates(*executable)) {
    if (wake_model_integrity_is_valid(candidate, expected_manifest)) {
      ::setenv(kWakeModelDirVariable, candidate.c_str(), 1);
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace zuv::app
