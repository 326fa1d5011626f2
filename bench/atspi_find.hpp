// Looks an element up by its accessible name in another application's tree, the way the
// benchmarks' baselines reach a field without going through our own accessibility layer.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <string>
#include <thread>

namespace zuv::bench {

// Depth-first; the caller owns the returned reference (g_object_unref) or gets nullptr.
inline AtspiAccessible* find_named(AtspiAccessible* node, const std::string& name, int depth = 0) {
  if (depth > 12) return nullptr;
  gchar* own = atspi_accessible_get_name(node, nullptr);
  const bool match = own && name == own;
  g_free(own);
  if (match) return static_cast<AtspiAccessible*>(g_object_ref(node));
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    AtspiAccessible* found = find_named(child, name, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

// The element named `name` anywhere on the accessibility desktop, looked up again every 100 ms
// for up to 10 s while the application's tree appears; the caller owns the reference or gets
// nullptr. Initialises libatspi on this thread.
inline AtspiAccessible* find_named_on_desktop(const std::string& name) {
  using namespace std::chrono_literals;
  atspi_init();
  AtspiAccessible* root = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  for (int attempt = 0; attempt < 100 && found == nullptr; ++attempt) {
    atspi_accessible_clear_cache(root);
    found = find_named(root, name, 0);
    if (found == nullptr) std::this_thread::sleep_for(100ms);
  }
  g_object_unref(root);
  return found;
}

}  // namespace zuv::bench
