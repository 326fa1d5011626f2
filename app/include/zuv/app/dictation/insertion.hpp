// The accessibility side of text insertion as the application core sees it.
#pragma once

namespace zuv::app {

// Whether this process may use the accessibility interface, without prompting. The Linux
// accessibility bus needs no per-application trust, so this is always true.
bool is_process_trusted();

}  // namespace zuv::app
