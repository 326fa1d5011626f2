// Whether a text field is a native control of its application or an editor inside a web page:
// the walk from the field up its parents until an element settles it (a web area: web; a
// window or the application: native). Every step stays inside the target's process and under
// the caller's route budget; the walk gives up after 24 levels.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/insertion/route_budget.hpp"

namespace zuv {

namespace web {

inline constexpr unsigned kMaxLevels = 24;

// What a role read gave: nothing, a value that is not text, or text (possibly empty).
struct RoleAnswer {
  enum class Kind { Missing, NotText, Text };
  Kind kind = Kind::Missing;
  std::string text;
};

// What a parent read gave; Moved means the parent now stands in the cursor.
enum class ParentAnswer { Missing, NotElement, Moved };

// The three element operations of the walk, on the element in its cursor at `depth`. A failed
// read is a RouteFailure with the depth given (the caller's budget rules apply).
class EditorWalker {
 public:
  virtual ~EditorWalker() = default;
  virtual RouteCheck<std::int32_t> pid(unsigned depth) = 0;
  virtual RouteCheck<RoleAnswer> role(unsigned depth) = 0;
  virtual RouteCheck<ParentAnswer> parent(unsigned depth) = 0;
};

// web or native, or why the walk stopped (depth: the level it stopped at, 0 = the start).
RouteCheck<EditorRoute> classify_detailed(std::int32_t pid, EditorWalker& walker);

}  // namespace web

// The walk over the accessibility interface from `element` (retained for the walk), each read
// a budgeted query under `deadline` at the level it is made.
RouteCheck<EditorRoute> classify_macos_web_editor_detailed(std::int32_t pid,
                                                           const AXUIElement& element,
                                                           RouteClockTime deadline);

}  // namespace zuv
