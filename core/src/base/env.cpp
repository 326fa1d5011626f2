#include "zuv/base/env.hpp"

#include <cstdlib>

namespace zuv {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_true_flag(std::string_view value) {
  return value == "1" || value == "true" || value == "TRUE" || value == "yes" || value == "YES";
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && is_true_flag(value);
}

}  // namespace zuv
