// An in-memory accessibility backend for tests: a tree of elements with process ids,
// attributes and settable flags, text fields with a UTF-8 text model answered in UTF-16 units,
// scripted failures, latencies measured against each call's time-out on a clock of its own,
// write behaviours of sloppy applications, and a scripted user who acts between calls.
//
//   auto ax = std::make_shared<FakeAccessibility>();
//   set_accessibility_backend(ax);
//   auto app = ax->add_application(42, "Notes");
//   auto window = ax->add_element(app, "AXWindow");
//   auto field = ax->add_text_field(window, "hello", {5, 0});
//   ax->focus(field);
//
// Text fields answer "AXValue", "AXSelectedText", "AXSelectedTextRange",
// "AXNumberOfCharacters" and "AXStringForRange" from their text; writing "AXSelectedText"
// replaces the selection (by the field's write behaviour), "AXSelectedTextRange" selects and
// "AXValue" replaces the whole text. Every element answers "AXRole", "AXParent" and
// "AXChildren" (its children in the order they were added); the
// system-wide element answers "AXFocusedUIElement", "AXFocusedApplication" (the application
// element of the focused element's process) and "AXFocusedWindow" (the nearest ancestor with
// role "AXWindow"). Anything else comes from set_attribute. Reading an attribute the element
// does not have gives kAxAttributeUnsupported; a removed element gives kAxInvalidUIElement.
// Safe to use from several threads; scripted actions run on the thread of the call they
// precede.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zuv/platform/accessibility.hpp"
#include "zuv/platform/accessibility_backend.hpp"

namespace zuv::platform {

class FakeAccessibility final : public AccessibilityBackend,
                                public std::enable_shared_from_this<FakeAccessibility> {
 public:
  using ElementId = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  // The kinds of call a failure can be scripted for.
  enum class Call {
    Pid,
    AttributeNames,
    ParameterizedAttributeNames,
    Read,               // an attribute read (name: the attribute)
    ParameterizedRead,  // name: the parameterised attribute
    Settable,           // name: the attribute
    Write,              // name: the attribute
    Action,             // action names, descriptions and performing (name: the action)
  };

  // What a text field does with a written "AXSelectedText".
  struct WriteBehaviour {
    enum class Kind {
      ApplyNow,       // replace the selection, caret after the new text
      ApplyLater,     // the same, once `delay` has passed on the fake clock
      Ignore,         // report success, change nothing
      Transform,      // replace with transform(text)
      LeaveSelected,  // replace, and leave the new text selected
      // Two edits, as AT-SPI makes them: a non-empty selection is deleted at once and the text
      // inserted once `delay` has passed; at a plain caret the text goes in at once.
      TwoStep,
    };
    Kind kind = Kind::ApplyNow;
    std::chrono::nanoseconds delay{0};
    std::function<std::string(const std::string&)> transform;
  };

  // One call as the fake saw it.
  struct Record {
    ElementId element;
    Call call;
    std::string name;
    friend bool operator==(const Record&, const Record&) = default;
  };

  FakeAccessibility();
  ~FakeAccessibility() override;

  // --- the tree ---
  // The application element of `pid` ("AXApplication", "AXTitle" = name).
  ElementId add_application(std::int32_t pid, const std::string& name);
  // A child of `parent` in the same process, with that role ("AXRole").
  ElementId add_element(ElementId parent, const std::string& role);
  // A child in another process than its parent (a remote view).
  ElementId add_element_in_process(ElementId parent, const std::string& role, std::int32_t pid);
  // An editable text element (role "AXTextField") with `text` and a selection in UTF-16 units;
  // "AXEditable" and "AXEnabled" true, "AXProtectedContent" false, "AXSelectedText",
  // "AXSelectedTextRange" and "AXValue" settable.
  ElementId add_text_field(ElementId parent, const std::string& text, AxRange selection,
                           const std::string& role = "AXTextField");
  // The element is gone: every call on it gives kAxInvalidUIElement.
  void remove(ElementId element);

  // --- attributes ---
  // Stores a value for `name` (the fake takes over `value`'s reference); null: the attribute
  // exists with no value (reads give kAxNoValue).
  void set_attribute_value(ElementId element, const std::string& name, AxRef value);
  void set_bool(ElementId element, const std::string& name, bool value);
  void set_string(ElementId element, const std::string& name, const std::string& value);
  void remove_attribute(ElementId element, const std::string& name);
  void set_settable(ElementId element, const std::string& name, bool settable);
  void set_parameterized_names(ElementId element, std::vector<std::string> names);
  void set_actions(ElementId element, std::vector<std::string> names);

  // --- text ---
  // The field's text (UTF-8) and selection (UTF-16 units).
  std::string text(ElementId element) const;
  AxRange selection(ElementId element) const;
  void set_text(ElementId element, const std::string& text, AxRange selection);
  void set_write_behaviour(ElementId element, WriteBehaviour behaviour);

  // --- focus ---
  // Gives `element` the focus: its "AXFocused" becomes true (every other element's false), the
  // application of its process becomes frontmost ("AXFrontmost"), others not.
  void focus(ElementId element);
  void clear_focus();

  // --- failures and latency ---
  // The next `times` calls of `call` on `element` (on any element: 0) with that name (any name:
  // empty) fail with `status`; times < 0: every such call.
  void fail(ElementId element, Call call, const std::string& name, AxStatus status,
            int times = -1);
  // Every call on the element takes this long on the fake clock. A call whose latency reaches
  // its time-out fails with kAxCannotComplete after the time-out, and its answer is dropped.
  void set_latency(ElementId element, std::chrono::nanoseconds latency);
  // The fake clock: starts at the real steady clock's now, moves only by latencies and advance.
  Clock::time_point now() const;
  void advance(std::chrono::nanoseconds by);

  // --- the scripted user ---
  // Runs `action` just before the n-th call (counting from 1) that reaches the fake from now.
  void before_call(std::size_t n, std::function<void(FakeAccessibility&)> action);
  // Types `text` into the field as a user would: replaces the selection, caret after it.
  void type(ElementId element, const std::string& text);

  // --- notifications ---
  // Delivers `notification` from `source` to every observer registered for it on that element
  // or on the application element of its process. Any notification name is accepted.
  void post_notification(ElementId source, const std::string& notification);
  // How many notifications are registered now.
  std::size_t notification_count() const;

  // --- inspection ---
  std::vector<Record> calls() const;
  std::size_t call_count() const;
  // The time-out the last call on `element` ran with.
  std::optional<std::chrono::nanoseconds> last_timeout(ElementId element) const;
  // A retained element object for a node of this fake (release it with ax_ui_element_release).
  AxRef element(ElementId id);
  // The id of an element object made by this fake; 0 for anything else.
  ElementId id_of(AxRef element) const;
  // The system-wide element's id.
  static constexpr ElementId kSystemWide = 1;

  // --- AccessibilityBackend ---
  NodePtr system_wide() override;
  NodePtr application(std::int32_t pid) override;
  AxStatus pid(const NodePtr& node, AxTimeout timeout, std::int32_t& out) override;
  AxStatus attribute_names(const NodePtr& node, bool parameterized, AxTimeout timeout,
                           std::vector<std::string>& out) override;
  AxStatus copy_attribute(const NodePtr& node, std::string_view name, AxTimeout timeout,
                          AxRef& out) override;
  AxStatus copy_parameterized_attribute(const NodePtr& node, std::string_view name,
                                        AxRef parameter, AxTimeout timeout, AxRef& out) override;
  AxStatus is_settable(const NodePtr& node, std::string_view name, AxTimeout timeout,
                       bool& out) override;
  AxStatus set_attribute(const NodePtr& node, std::string_view name, AxRef value,
                         AxTimeout timeout) override;
  AxStatus action_names(const NodePtr& node, AxTimeout timeout,
                        std::vector<std::string>& out) override;
  AxStatus action_description(const NodePtr& node, std::string_view action, AxTimeout timeout,
                              std::string& out) override;
  AxStatus perform_action(const NodePtr& node, std::string_view action,
                          AxTimeout timeout) override;
  AxStatus element_at_position(const NodePtr& application, float x, float y, AxTimeout timeout,
                               NodePtr& out) override;
  bool api_enabled() override;
  bool same_node(const NodePtr& a, const NodePtr& b) override { return id_of_node(a) == id_of_node(b); }
  void set_api_enabled(bool enabled);
  AxStatus add_notification(const NodePtr& node, std::string_view notification,
                            NotificationSink sink, std::uint64_t& token) override;
  void remove_notification(std::uint64_t token) override;

 private:
  struct Element;
  struct Failure {
    ElementId element;
    Call call;
    std::string name;
    AxStatus status;
    int times;
  };
  struct Subscription {
    ElementId element;
    std::string notification;
    NotificationSink sink;
  };
  struct PendingWrite {
    ElementId element;
    std::string text;
    Clock::time_point due;
  };

  ElementId id_of_node(const NodePtr& node) const;
  Element* find(ElementId id);
  const Element* find(ElementId id) const;
  ElementId insert(ElementId parent, std::int32_t pid, const std::string& role);
  // Runs the scripted user, records the call, applies due writes, then answers kAxSuccess or
  // the status that ends the call (gone, scripted failure, time-out).
  AxStatus begin(ElementId id, Call call, std::string_view name, AxTimeout timeout);
  AxStatus read_locked(Element& element, std::string_view name, AxRef& out);
  void replace_selection(Element& element, const std::string& text, bool leave_selected);
  void apply_due_writes();

  mutable std::recursive_mutex mutex_;
  std::map<ElementId, std::unique_ptr<Element>> elements_;
  std::map<std::int32_t, ElementId> applications_;
  ElementId next_id_ = 2;
  ElementId focused_ = 0;
  std::vector<Failure> failures_;
  std::vector<PendingWrite> pending_writes_;
  std::map<std::size_t, std::vector<std::function<void(FakeAccessibility&)>>> script_;
  std::vector<Record> calls_;
  std::map<ElementId, std::chrono::nanoseconds> last_timeouts_;
  Clock::time_point now_;
  bool api_enabled_ = true;
  std::map<std::uint64_t, Subscription> subscriptions_;
  std::uint64_t next_token_ = 1;
};

}  // namespace zuv::platform
