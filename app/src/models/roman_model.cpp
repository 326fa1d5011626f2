#include "zuv/app/models/roman_model.hpp"

#include "zuv/app/models/models.hpp"

namespace zuv::app {

Result<std::shared_ptr<const RomanModel>> RomanModel::load(const std::filesystem::path& dir) {
  if (auto verified = roman_runtime::verify_bundle(dir); !verified) {
    return fail(ZuvError::asr(verified.error().message));
  }
  return std::make_shared<const RomanModel>(dir);
}

Result<std::string> render_roman_hinglish(std::string_view, const RomanModel&) {
  return fail(ZuvError::asr(std::string(roman_runtime::kRuntimeUnavailableMessage)));
}

}  // namespace zuv::app
