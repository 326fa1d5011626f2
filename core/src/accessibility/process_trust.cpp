#include "zuv/accessibility/process_trust.hpp"

#include "zuv/platform/accessibility.hpp"

namespace zuv {

bool is_process_trusted() { return platform::ax_process_trust_is_trusted(); }

bool is_process_trusted_with_prompt() {
  return platform::ax_process_trust_is_trusted_with_prompt(true);
}

}  // namespace zuv
