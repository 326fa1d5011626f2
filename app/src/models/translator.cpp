#include "zuv/app/models/translator.hpp"

namespace zuv::app {

TranslatorRuntime system_translator_runtime() {
  TranslatorRuntime runtime;
  runtime.available = false;
  runtime.open = [](const std::filesystem::path&,
                    const TranslatorConfig&) -> std::expected<std::unique_ptr<Translator>, std::string> {
    return std::unexpected(std::string(kTranslatorUnavailableMessage));
  };
  return runtime;
}

}  // namespace zuv::app
