// The transliteration model that renders Hindi dictations in Roman script, and the rendering
// itself. Loading checks the bundle through roman_runtime::verify_bundle; without a
// transliteration runtime (this build) every load fails, so "hi-en" dictations stop at model
// preparation. Every failure here is an Asr error, as the dictation reports model failures.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"

namespace zuv::app {

class RomanModel {
 public:
  // The verified bundle of `dir`, shared by handle; Asr with the bundle check's message.
  static Result<std::shared_ptr<const RomanModel>> load(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }

  explicit RomanModel(std::filesystem::path dir) : dir_(std::move(dir)) {}

 private:
  std::filesystem::path dir_;
};

// The text in Roman script, or Asr when it cannot be rendered safely.
Result<std::string> render_roman_hinglish(std::string_view text, const RomanModel& model);

}  // namespace zuv::app
