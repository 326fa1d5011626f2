// Whether this process may use the accessibility interface. Linux has no per-process
// permission, so both answer true there.
#pragma once

namespace zuv {

bool is_process_trusted();
// The same, asking the system to show its permission prompt when the answer is no.
bool is_process_trusted_with_prompt();

}  // namespace zuv
