// What answers the element calls of the accessibility bridge (accessibility.hpp). A backend
// hands out nodes (its own identity of an element); the bridge wraps each node in an element
// object with its messaging time-out and forwards every element call with that time-out.
//
// Backends: make_atspi_accessibility (Linux, AT-SPI 2) and FakeAccessibility
// (fake_accessibility.hpp). The bridge uses the backend set with set_accessibility_backend;
// elements keep the backend that made them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/platform/accessibility.hpp"

namespace zuv::platform {

// A backend's own handle of one element. Nodes are compared by the backend, never by address.
class AccessibleNode {
 public:
  virtual ~AccessibleNode() = default;
};
using NodePtr = std::shared_ptr<AccessibleNode>;

// How long the caller waits at most; always positive (the bridge replaces 0 by the default).
using AxTimeout = std::chrono::nanoseconds;

// Every method returns a status and writes its out-argument only on success. Values written to
// an AxRef out-argument are owned by the caller. Called from any thread.
class AccessibilityBackend {
 public:
  virtual ~AccessibilityBackend() = default;

  virtual NodePtr system_wide() = 0;
  // The application element of `pid`, made without a call.
  virtual NodePtr application(std::int32_t pid) = 0;

  virtual AxStatus pid(const NodePtr& node, AxTimeout timeout, std::int32_t& out) = 0;
  virtual AxStatus attribute_names(const NodePtr& node, bool parameterized, AxTimeout timeout,
                                   std::vector<std::string>& out) = 0;
  // kAxNoValue when the element has the attribute but no current value.
  virtual AxStatus copy_attribute(const NodePtr& node, std::string_view name, AxTimeout timeout,
                                  AxRef& out) = 0;
  virtual AxStatus copy_parameterized_attribute(const NodePtr& node, std::string_view name,
                                                AxRef parameter, AxTimeout timeout,
                                                AxRef& out) = 0;
  virtual AxStatus is_settable(const NodePtr& node, std::string_view name, AxTimeout timeout,
                               bool& out) = 0;
  virtual AxStatus set_attribute(const NodePtr& node, std::string_view name, AxRef value,
                                 AxTimeout timeout) = 0;
  virtual AxStatus action_names(const NodePtr& node, AxTimeout timeout,
                                std::vector<std::string>& out) = 0;
  virtual AxStatus action_description(const NodePtr& node, std::string_view action,
                                      AxTimeout timeout, std::string& out) = 0;
  virtual AxStatus perform_action(const NodePtr& node, std::string_view action,
                                  AxTimeout timeout) = 0;
  virtual AxStatus element_at_position(const NodePtr& application, float x, float y,
                                       AxTimeout timeout, NodePtr& out) = 0;
  // Whether the accessibility service answers at all.
  virtual bool api_enabled() = 0;
  // Whether two nodes stand for the same element. Makes no call; the default compares handles.
  virtual bool same_node(const NodePtr& a, const NodePtr& b) { return a == b; }

  // Calls `sink` with the source of every `notification` on `node` (on an application node:
  // on any element of its process), on any thread, until the token is removed.
  using NotificationSink = std::function<void(NodePtr source)>;
  virtual AxStatus add_notification(const NodePtr& node, std::string_view notification,
                                    NotificationSink sink, std::uint64_t& token) = 0;
  virtual void remove_notification(std::uint64_t token) = 0;
};

// The backend of the bridge functions that make elements without one (system-wide and
// application elements). Replacing it leaves existing elements with theirs.
void set_accessibility_backend(std::shared_ptr<AccessibilityBackend> backend);
std::shared_ptr<AccessibilityBackend> accessibility_backend();

// For backends: a retained element object around `node`, with a time-out of 0.
AxRef ax_element_create(std::shared_ptr<AccessibilityBackend> backend, NodePtr node);
// The node of an element object; null for anything else.
NodePtr ax_element_node(AxRef element);

// Where the AT-SPI backend runs libatspi, which is not made for concurrent use: every libatspi
// call, and the dispatch of the focus events, happens in one place, and callers wait there at
// most their element's time-out.
enum class AtspiThreading {
  // ToolkitMainContext when GTK's accessibility bridge is linked into the process, else
  // OwnThread.
  Automatic,
  // A thread of its own ("zuv-accessibility") with a GLib main context of its own. Only for
  // processes without a toolkit bridge: the bridge serves the process's own windows over the
  // same connection, and would then answer for them on that thread.
  OwnThread,
  // The default GLib main context, run by the toolkit's main thread. A call made from that
  // thread runs at once; a call from elsewhere waits for the main loop, and times out while
  // it is busy. Queries about the process's own windows are answered on that thread as well.
  ToolkitMainContext,
};

// The AT-SPI 2 backend. Focus follows "object:state-changed:focused" events, checked against
// the element's FOCUSED state, with a bounded walk under the active frame as fallback. Elements
// of processes started by this one (web views render in child processes) report this
// process's id; elements of another application's helper processes (its web content) report
// that application's id: the nearest ancestor process registered as an application. Needs the
// session bus of the user's session (DBUS_SESSION_BUS_ADDRESS).
std::shared_ptr<AccessibilityBackend> make_atspi_accessibility(
    AtspiThreading threading = AtspiThreading::Automatic);

}  // namespace zuv::platform
