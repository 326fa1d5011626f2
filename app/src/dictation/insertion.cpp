#include "zuv/app/dictation/insertion.hpp"

namespace zuv::app {

bool is_process_trusted() { return true; }

}  // namespace zuv::app
