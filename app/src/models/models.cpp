#include "zuv/app/models/models.hpp"

#include <algorithm>
#include <system_error>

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

Result<void> verify_bundle(const std::filesystem::path&) {
  return fail(ZuvError::state(std::string(kRuntimeUnavailableMessage)));
}

}  // namespace roman_runtime

}  // namespace zuv::app
