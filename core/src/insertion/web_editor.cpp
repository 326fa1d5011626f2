#include "zuv/insertion/web_editor.hpp"

#include <optional>
#include <utility>

namespace zuv {

namespace web {

RouteCheck<EditorRoute> classify_detailed(std::int32_t pid, EditorWalker& walker) {
  using Reason = RouteFailureReason;
  if (pid <= 0) return std::unexpected(RouteFailure::decided(Reason::invalid_pid));
  for (unsigned depth = 0; depth < kMaxLevels; ++depth) {
    auto element_pid = walker.pid(depth);
    if (!element_pid) return std::unexpected(element_pid.error());
    auto role = walker.role(depth);
    if (!role) return std::unexpected(role.error());
    if (role->kind == RoleAnswer::Kind::Missing) {
      return std::unexpected(RouteFailure::decided(Reason::role_missing, depth));
    }
    if (role->kind == RoleAnswer::Kind::NotText) {
      return std::unexpected(RouteFailure::decided(Reason::role_type, depth));
    }
    // A remote view of another process is not the target's editor, whatever it says it is.
    if (*element_pid != pid) {
      return std::unexpected(RouteFailure::decided(Reason::pid_mismatch, depth));
    }
    if (role->text == "AXWebArea") return EditorRoute::web;
    if (role->text == "AXWindow" || role->text == "AXApplication") return EditorRoute::native;
    auto parent = walker.parent(depth);
    if (!parent) return std::unexpected(parent.error());
    if (*parent == ParentAnswer::Missing) {
      return std::unexpected(RouteFailure::decided(Reason::parent_missing, depth));
    }
    if (*parent == ParentAnswer::NotElement) {
      return std::unexpected(RouteFailure::decided(Reason::parent_type, depth));
    }
    if (role->text.empty()) {
      return std::unexpected(RouteFailure::decided(Reason::role_missing, depth));
    }
  }
  return std::unexpected(RouteFailure::decided(Reason::depth_limit, kMaxLevels));
}

}  // namespace web

namespace {

class AccessibilityWalker final : public web::EditorWalker {
 public:
  AccessibilityWalker(AXUIElement start, RouteClockTime deadline)
      : cursor_(std::move(start)), deadline_(deadline) {}

  RouteCheck<std::int32_t> pid(unsigned depth) override {
    return MacRouteBudget::query(deadline_, cursor_, RouteFailureReason::pid_error, depth,
                                 [&] { return cursor_.pid(); });
  }

  RouteCheck<web::RoleAnswer> role(unsigned depth) override {
    auto value = MacRouteBudget::query(deadline_, cursor_, RouteFailureReason::role_error, depth,
                                       [&] { return cursor_.attribute("AXRole"); });
    if (!value) return std::unexpected(value.error());
    if (!*value) return web::RoleAnswer{};
    auto text = (*value)->as_string();
    if (!text) return web::RoleAnswer{web::RoleAnswer::Kind::NotText, {}};
    return web::RoleAnswer{web::RoleAnswer::Kind::Text, std::move(*text)};
  }

  RouteCheck<web::ParentAnswer> parent(unsigned depth) override {
    auto value = MacRouteBudget::query(deadline_, cursor_, RouteFailureReason::parent_error,
                                       depth, [&] { return cursor_.attribute("AXParent"); });
    if (!value) return std::unexpected(value.error());
    if (!*value) return web::ParentAnswer::Missing;
    auto element = (*value)->as_element();
    if (!element) return web::ParentAnswer::NotElement;
    cursor_ = std::move(*element);
    return web::ParentAnswer::Moved;
  }

 private:
  AXUIElement cursor_;
  RouteClockTime deadline_;
};

}  // namespace

RouteCheck<EditorRoute> classify_macos_web_editor_detailed(std::int32_t pid,
                                                           const AXUIElement& element,
                                                           RouteClockTime deadline) {
  AccessibilityWalker walker(element, deadline);
  return web::classify_detailed(pid, walker);
}

}  // namespace zuv
