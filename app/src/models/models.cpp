#include "zuv/app/models/models.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zuv/base/unicode.hpp"
#include "zuv_roman_model_manifest.hpp"

namespace zuv::app {

namespace model_setup {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 32 hexadecimal digits, or the hyphenated 8-4-4-4-12 form.
bool is_uuid(std::string_view text) {
  if (text.size() == 32) return std::ranges::all_of(text, is_hex);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool is_staging_file_name(const std::filesystem::path& name) {
  const std::string extension = name.extension().string();
  return (extension == ".download" || extension == ".reserve") && is_uuid(name.stem().string());
}

}  // namespace

void cleanup_interrupted(const std::filesystem::path& staging_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(staging_dir, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code entry_ec;
    // The entry's own type: a link is never removed, whatever it points to.
    const std::filesystem::file_status status = it->symlink_status(entry_ec);
    if (entry_ec || status.type() != std::filesystem::file_type::regular) continue;
    if (!is_staging_file_name(it->path().filename())) continue;
    std::filesystem::remove(it->path(), entry_ec);
  }
}

}  // namespace model_setup

namespace roman_runtime {
namespace {

struct ExpectedFile {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// The manifest's "files", in ascending byte order of the names; other members are ignored.
Result<std::map<std::string, ExpectedFile>> read_manifest(std::string_view manifest) {
  try {
    const nlohmann::json document = nlohmann::json::parse(manifest);
    std::map<std::string, ExpectedFile> files;
    for (const auto& [name, expected] : document.at("files").items()) {
      files.insert_or_assign(name, ExpectedFile{expected.at("bytes").get<std::uint64_t>(),
                                                expected.at("sha256").get<std::string>()});
    }
    return files;
  } catch (const nlohmann::json::exception& error) {
    return fail(ZuvError::state(fill_message(kInvalidMetadataMessage, error.what())));
  }
}

}  // namespace

std::string_view bundled_manifest() { return kCompiledManifest; }

Result<void> verify_bundle(const std::filesystem::path& dir, std::string_view manifest) {
  auto files = read_manifest(manifest);
  if (!files) return fail(std::move(files.error()));

  std::error_code ec;
  const std::filesystem::file_status root = std::filesystem::symlink_status(dir, ec);
  if (ec) return fail(ZuvError::from_os(ec));
  if (root.type() != std::filesystem::file_type::directory) {
    return fail(ZuvError::state(std::string(kRootNotDirectoryMessage)));
  }

  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return fail(ZuvError::from_os(ec));
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ZuvError::from_os(ec));
    const std::filesystem::file_status status = it->symlink_status(ec);
    if (ec) return fail(ZuvError::from_os(ec));
    const std::string name = it->path().filename().string();
    if (status.type() != std::filesystem::file_type::regular || !is_valid_utf8(name) || !files->contains(name)) {
      return fail(ZuvError::state(std::string(kUnexpectedEntryMessage)));
    }
  }
  if (ec) return fail(ZuvError::from_os(ec));

  for (const auto& [name, expected] : *files) {
    if (auto verified = verify_artifact(dir / name, ArtifactExpectation{expected.sha256, expected.bytes}); !verified) {
      return verified;
    }
  }
  return {};
}

Result<void> verify_bundle(const std::filesystem::path& dir) { return verify_bundle(dir, bundled_manifest()); }

}  // namespace roman_runtime

}  // namespace zuv::app
