#include "zuv/models/model_manifest.hpp"

#include <algorithm>

#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

// A name that is one path component and cannot climb out of its parent.
bool is_path_component(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

}  // namespace

bool ModelManifest::is_structurally_valid() const {
  return is_path_component(model_id) && is_path_component(version) &&
         !trim_white_space(engine).empty() && !trim_white_space(language).empty() &&
         size_bytes != 0 && is_sha256_hex(sha256);
}

ArtifactExpectation ModelManifest::expectation() const { return {sha256, size_bytes}; }

}  // namespace zuv
