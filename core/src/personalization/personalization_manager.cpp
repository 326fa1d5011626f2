#include "zuv/personalization/personalization_manager.hpp"

#include "zuv/personalization/personalization.hpp"

namespace zuv::personalization {

bool is_single_word(std::string_view text) {
  const std::string collapsed = collapse_whitespace(text);
  return !collapsed.empty() && collapsed.find(' ') == std::string::npos;
}

}  // namespace zuv::personalization
