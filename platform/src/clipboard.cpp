#include "zuv/platform/clipboard.hpp"

#include <mutex>
#include <utility>

namespace zuv::platform {

namespace {
std::mutex general_mutex;
std::shared_ptr<Clipboard> general;
}  // namespace

void set_general_clipboard(std::shared_ptr<Clipboard> clipboard) {
  std::lock_guard lock(general_mutex);
  general = std::move(clipboard);
}

std::shared_ptr<Clipboard> general_clipboard() {
  std::lock_guard lock(general_mutex);
  if (!general) {
    if (auto made = make_x11_clipboard()) general = std::move(*made);
  }
  return general;
}

}  // namespace zuv::platform
