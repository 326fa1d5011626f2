#include "zuv/platform/fake_accessibility.hpp"

#include <algorithm>
#include <utility>

#include "../utf16_text.hpp"

namespace zuv::platform {

namespace {

struct FakeNode final : AccessibleNode {
  explicit FakeNode(FakeAccessibility::ElementId element) : id(element) {}
  FakeAccessibility::ElementId id;
};

std::string string_of(AxRef value) {
  AxRef text = ax_value_copy_string(value);
  std::string out;
  if (text) {
    out.resize(static_cast<std::size_t>(ax_string_len(text)) + 1);
    ax_string_copy_utf8(text, out.data(), static_cast<std::int64_t>(out.size()));
    out.pop_back();
  }
  ax_string_release(text);
  return out;
}

}  // namespace

struct FakeAccessibility::Element {
  ElementId id = 0;
  ElementId parent = 0;
  std::int32_t pid = 0;
  bool gone = false;
  bool application = false;
  std::map<std::string, AxRef, std::less<>> attributes;  // null: present without a value
  std::set<std::string, std::less<>> settable;
  std::vector<std::string> parameterized;
  std::vector<std::string> actions;
  std::optional<std::u32string> text;
  std::size_t selection_start = 0;  // scalar values
  std::size_t selection_end = 0;
  WriteBehaviour write;
  std::chrono::nanoseconds latency{0};

  Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  ~Element() {
    for (auto& [name, value] : attributes) ax_value_release(value);
  }

  AxRange utf16_selection() const {
    const std::int64_t start = utf16_offset(*text, selection_start);
    return {start, utf16_offset(*text, selection_end) - start};
  }
};

FakeAccessibility::FakeAccessibility() : now_(Clock::now()) {
  auto system = std::make_unique<Element>();
  system->id = kSystemWide;
  system->attributes["AXRole"] = ax_value_create_string("AXSystemWide");
  elements_[kSystemWide] = std::move(system);
}

FakeAccessibility::~FakeAccessibility() = default;

FakeAccessibility::Element* FakeAccessibility::find(ElementId id) {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : it->second.get();
}

const FakeAccessibility::Element* FakeAccessibility::find(ElementId id) const {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : it->second.get();
}

FakeAccessibility::ElementId FakeAccessibility::insert(ElementId parent, std::int32_t pid,
                                                       const std::string& role) {
  std::lock_guard lock(mutex_);
  auto element = std::make_unique<Element>();
  element->id = next_id_++;
  element->parent = parent;
  element->pid = pid;
  element->attributes["AXRole"] = ax_value_create_string(role.c_str());
  const ElementId id = element->id;
  elements_[id] = std::move(element);
  return id;
}

FakeAccessibility::ElementId FakeAccessibility::add_application(std::int32_t pid,
                                                                const std::string& name) {
  std::lock_guard lock(mutex_);
  const ElementId id = insert(0, pid, "AXApplication");
  Element* app = find(id);
  app->application = true;
  app->attributes["AXTitle"] = ax_value_create_string(name.c_str());
  applications_[pid] = id;
  return id;
}

FakeAccessibility::ElementId FakeAccessibility::add_element(ElementId parent,
                                                            const std::string& role) {
  std::lock_guard lock(mutex_);
  const Element* above = find(parent);
  return insert(parent, above ? above->pid : 0, role);
}

FakeAccessibility::ElementId FakeAccessibility::add_element_in_process(ElementId parent,
                                                                       const std::string& role,
                                                                       std::int32_t pid) {
  return insert(parent, pid, role);
}

FakeAccessibility::ElementId FakeAccessibility::add_text_field(ElementId parent,
                                                               const std::string& text,
                                                               AxRange selection,
                                                               const std::string& role) {
  std::lock_guard lock(mutex_);
  const ElementId id = add_element(parent, role);
  Element* field = find(id);
  field->attributes["AXEditable"] = ax_value_create_bool(true);
  field->attributes["AXEnabled"] = ax_value_create_bool(true);
  field->attributes["AXProtectedContent"] = ax_value_create_bool(false);
  field->settable = {"AXSelectedText", "AXSelectedTextRange", "AXValue"};
  field->parameterized = {"AXStringForRange"};
  set_text(id, text, selection);
  return id;
}

void FakeAccessibility::remove(ElementId element) {
  std::lock_guard lock(mutex_);
  if (Element* e = find(element)) e->gone = true;
  if (focused_ == element) focused_ = 0;
}

void FakeAccessibility::set_attribute_value(ElementId element, const std::string& name,
                                            AxRef value) {
  std::lock_guard lock(mutex_);
  Element* e = find(element);
  if (e == nullptr) {
    ax_value_release(value);
    return;
  }
  auto [it, inserted] = e->attributes.try_emplace(name, value);
  if (!inserted) {
    ax_value_release(it->second);
    it->second = value;
  }
}

void FakeAccessibility::set_bool(ElementId element, const std::string& name, bool value) {
  set_attribute_value(element, name, ax_value_create_bool(value));
}

void FakeAccessibility::set_string(ElementId element, const std::string& name,
                                   const std::string& value) {
  set_attribute_value(element, name, ax_value_create_string(value.c_str()));
}

void FakeAccessibility::remove_attribute(ElementId element, const std::string& name) {
  std::lock_guard lock(mutex_);
  Element* e = find(element);
  if (e == nullptr) return;
  if (auto it = e->attributes.find(name); it != e->attributes.end()) {
    ax_value_release(it->second);
    e->attributes.erase(it);
  }
}

void FakeAccessibility::set_settable(ElementId element, const std::string& name, bool settable) {
  std::lock_guard lock(mutex_);
  if (Element* e = find(element)) {
    if (settable) {
      e->settable.insert(name);
    } else {
      e->settable.erase(name);
    }
  }
}

void FakeAccessibility::set_parameterized_names(ElementId element, std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  if (Element* e = find(element)) e->parameterized = std::move(names);
}

void FakeAccessibility::set_actions(ElementId element, std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  if (Element* e = find(element)) e->actions = std::move(names);
}

std::string FakeAccessibility::text(ElementId element) const {
  std::lock_guard lock(mutex_);
  const Element* e = find(element);
  return e && e->text ? encode_utf8(*e->text) : std::string();
}

AxRange FakeAccessibility::selection(ElementId element) const {
  std::lock_guard lock(mutex_);
  const Element* e = find(element);
  return e && e->text ? e->utf16_selection() : AxRange{};
}

void FakeAccessibility::set_text(ElementId element, const std::string& text, AxRange selection) {
  std::lock_guard lock(mutex_);
  Element* e = find(element);
  if (e == nullptr) return;
  e->text = decode_utf8_strict(text).value_or(std::u32string());
  const auto start = char_index(*e->text, selection.location);
  const auto end = char_index(*e->text, selection.location + selection.length);
  e->selection_start = start.value_or(e->text->size());
  e->selection_end = std::max(e->selection_start, end.value_or(e->selection_start));
}

void FakeAccessibility::set_write_behaviour(ElementId element, WriteBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  if (Element* e = find(element)) e->write = std::move(behaviour);
}

void FakeAccessibility::focus(ElementId element) {
  std::lock_guard lock(mutex_);
  focused_ = element;
}

void FakeAccessibility::clear_focus() {
  std::lock_guard lock(mutex_);
  focused_ = 0;
}

void FakeAccessibility::fail(ElementId element, Call call, const std::string& name,
                             AxStatus status, int times) {
  std::lock_guard lock(mutex_);
  failures_.push_back({element, call, name, status, times});
}

void FakeAccessibility::set_latency(ElementId element, std::chrono::nanoseconds latency) {
  std::lock_guard lock(mutex_);
  if (Element* e = find(element)) e->latency = latency;
}

FakeAccessibility::Clock::time_point FakeAccessibility::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeAccessibility::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
  apply_due_writes();
}

void FakeAccessibility::before_call(std::size_t n, std::function<void(FakeAccessibility&)> action) {
  std::lock_guard lock(mutex_);
  script_[calls_.size() + n].push_back(std::move(action));
}

void FakeAccessibility::type(ElementId element, const std::string& text) {
  std::lock_guard lock(mutex_);
  Element* e = find(element);
  if (e && e->text) replace_selection(*e, text, false);
}

std::vector<FakeAccessibility::Record> FakeAccessibility::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeAccessibility::call_count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

std::optional<std::chrono::nanoseconds> FakeAccessibility::last_timeout(ElementId element) const {
  std::lock_guard lock(mutex_);
  auto it = last_timeouts_.find(element);
  if (it == last_timeouts_.end()) return std::nullopt;
  return it->second;
}

AxRef FakeAccessibility::element(ElementId id) {
  return ax_element_create(shared_from_this(), std::make_shared<FakeNode>(id));
}

FakeAccessibility::ElementId FakeAccessibility::id_of(AxRef element) const {
  return id_of_node(ax_element_node(element));
}

FakeAccessibility::ElementId FakeAccessibility::id_of_node(const NodePtr& node) const {
  const auto* fake = dynamic_cast<const FakeNode*>(node.get());
  return fake ? fake->id : 0;
}

void FakeAccessibility::replace_selection(Element& element, const std::string& text,
                                          bool leave_selected) {
  const std::u32string inserted = decode_utf8_strict(text).value_or(std::u32string());
  std::u32string& value = *element.text;
  value.replace(element.selection_start, element.selection_end - element.selection_start,
                inserted);
  if (leave_selected) {
    element.selection_end = element.selection_start + inserted.size();
  } else {
    element.selection_start += inserted.size();
    element.selection_end = element.selection_start;
  }
}

void FakeAccessibility::apply_due_writes() {
  auto due = std::stable_partition(pending_writes_.begin(), pending_writes_.end(),
                                   [&](const PendingWrite& w) { return w.due > now_; });
  std::vector<PendingWrite> ready(std::make_move_iterator(due),
                                  std::make_move_iterator(pending_writes_.end()));
  pending_writes_.erase(due, pending_writes_.end());
  for (const auto& write : ready) {
    Element* e = find(write.element);
    if (e && e->text && !e->gone) replace_selection(*e, write.text, false);
  }
}

AxStatus FakeAccessibility::begin(ElementId id, Call call, std::string_view name,
                                  AxTimeout timeout) {
  const std::size_t number = calls_.size() + 1;
  if (auto it = script_.find(number); it != script_.end()) {
    auto actions = std::move(it->second);
    script_.erase(it);
    for (auto& action : actions) action(*this);
  }
  calls_.push_back({id, call, std::string(name)});
  last_timeouts_[id] = timeout;
  apply_due_writes();
  Element* e = find(id);
  if (e == nullptr || e->gone) return kAxInvalidUIElement;
  if (e->latency >= timeout) {
    now_ += timeout;
    return kAxCannotComplete;
  }
  now_ += e->latency;
  apply_due_writes();
  for (auto& failure : failures_) {
    if (failure.times == 0) continue;
    if (failure.element != 0 && failure.element != id) continue;
    if (failure.call != call || (!failure.name.empty() && failure.name != name)) continue;
    if (failure.times > 0) --failure.times;
    return failure.status;
  }
  return kAxSuccess;
}

AxStatus FakeAccessibility::read_locked(Element& e, std::string_view name, AxRef& out) {
  if (auto it = e.attributes.find(name); it != e.attributes.end()) {
    if (it->second == nullptr) return kAxNoValue;
    out = ax_value_retain(it->second);
    return kAxSuccess;
  }
  if (e.id == kSystemWide) {
    const Element* focused = find(focused_);
    if (focused == nullptr || focused->gone) return kAxNoValue;
    ElementId answer = focused_;
    if (name == "AXFocusedApplication") {
      auto app = applications_.find(focused->pid);
      if (app == applications_.end()) return kAxNoValue;
      answer = app->second;
    } else if (name == "AXFocusedWindow") {
      answer = 0;
      for (const Element* at = focused; at; at = find(at->parent)) {
        AxRef role = at->attributes.contains("AXRole") ? at->attributes.at("AXRole") : nullptr;
        if (string_of(role) == "AXWindow") {
          answer = at->id;
          break;
        }
      }
      if (answer == 0) return kAxNoValue;
    } else if (name != "AXFocusedUIElement") {
      return kAxAttributeUnsupported;
    }
    out = element(answer);
    return kAxSuccess;
  }
  if (name == "AXParent" && !e.application) {
    if (e.parent == 0) return kAxNoValue;
    out = element(e.parent);
    return kAxSuccess;
  }
  if (name == "AXChildren") {
    // In the order the elements were added.
    AxRef children = nullptr;
    std::vector<AxRef> items;
    for (const auto& [id, child] : elements_) {
      if (child->parent == e.id && id != e.id) items.push_back(element(id));
    }
    AxRef none = nullptr;
    children = ax_value_create_array(items.empty() ? &none : items.data(), static_cast<std::int64_t>(items.size()));
    for (AxRef item : items) ax_value_release(item);
    out = children;
    return kAxSuccess;
  }
  if (name == "AXFocused" && !e.application) {
    out = ax_value_create_bool(focused_ == e.id);
    return kAxSuccess;
  }
  if (name == "AXFrontmost" && e.application) {
    const Element* focused = find(focused_);
    out = ax_value_create_bool(focused && focused->pid == e.pid);
    return kAxSuccess;
  }
  if (e.text) {
    const AxRange range = e.utf16_selection();
    if (name == "AXValue") {
      out = ax_value_create_string(encode_utf8(*e.text).c_str());
      return kAxSuccess;
    }
    if (name == "AXSelectedText") {
      const std::u32string_view all(*e.text);
      out = ax_value_create_string(
          encode_utf8(all.substr(e.selection_start, e.selection_end - e.selection_start)).c_str());
      return kAxSuccess;
    }
    if (name == "AXSelectedTextRange") {
      out = ax_value_create_range(range.location, range.length);
      return kAxSuccess;
    }
    if (name == "AXNumberOfCharacters") {
      out = ax_value_create_i64(utf16_offset(*e.text, e.text->size()));
      return kAxSuccess;
    }
  }
  return kAxAttributeUnsupported;
}

NodePtr FakeAccessibility::system_wide() { return std::make_shared<FakeNode>(kSystemWide); }

NodePtr FakeAccessibility::application(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  auto it = applications_.find(pid);
  return std::make_shared<FakeNode>(it == applications_.end() ? 0 : it->second);
}

AxStatus FakeAccessibility::pid(const NodePtr& node, AxTimeout timeout, std::int32_t& out) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  if (const AxStatus status = begin(id, Call::Pid, "", timeout); status != kAxSuccess) {
    return status;
  }
  if (id == kSystemWide) return kAxIllegalArgument;
  out = find(id)->pid;
  return kAxSuccess;
}

AxStatus FakeAccessibility::attribute_names(const NodePtr& node, bool parameterized,
                                            AxTimeout timeout, std::vector<std::string>& out) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  const Call call = parameterized ? Call::ParameterizedAttributeNames : Call::AttributeNames;
  if (const AxStatus status = begin(id, call, "", timeout); status != kAxSuccess) return status;
  Element& e = *find(id);
  if (parameterized) {
    out = e.parameterized;
    return kAxSuccess;
  }
  std::set<std::string> names;
  for (const auto& [name, value] : e.attributes) names.insert(name);
  if (e.id != kSystemWide) {
    if (e.application) {
      names.insert("AXFrontmost");
    } else {
      names.insert({"AXParent", "AXFocused"});
    }
  }
  if (e.text) {
    names.insert({"AXValue", "AXSelectedText", "AXSelectedTextRange", "AXNumberOfCharacters"});
  }
  out.assign(names.begin(), names.end());
  return kAxSuccess;
}

AxStatus FakeAccessibility::copy_attribute(const NodePtr& node, std::string_view name,
                                           AxTimeout timeout, AxRef& out) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  if (const AxStatus status = begin(id, Call::Read, name, timeout); status != kAxSuccess) {
    return status;
  }
  return read_locked(*find(id), name, out);
}

AxStatus FakeAccessibility::copy_parameterized_attribute(const NodePtr& node,
                                                         std::string_view name, AxRef parameter,
                                                         AxTimeout timeout, AxRef& out) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  if (const AxStatus status = begin(id, Call::ParameterizedRead, name, timeout);
      status != kAxSuccess) {
    return status;
  }
  Element& e = *find(id);
  if (name != "AXStringForRange" || !e.text ||
      std::find(e.parameterized.begin(), e.parameterized.end(), name) == e.parameterized.end()) {
    return kAxParameterizedAttributeUnsupported;
  }
  AxRange range;
  if (!ax_value_get_range(parameter, &range) || range.length < 0) return kAxIllegalArgument;
  const auto start = char_index(*e.text, range.location);
  const auto end = char_index(*e.text, range.location + range.length);
  if (!start || !end) return kAxIllegalArgument;
  const std::u32string_view all(*e.text);
  out = ax_value_create_string(encode_utf8(all.substr(*start, *end - *start)).c_str());
  return kAxSuccess;
}

AxStatus FakeAccessibility::is_settable(const NodePtr& node, std::string_view name,
                                        AxTimeout timeout, bool& out) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  if (const AxStatus status = begin(id, Call::Settable, name, timeout); status != kAxSuccess) {
    return status;
  }
  out = find(id)->settable.contains(name);
  return kAxSuccess;
}

AxStatus FakeAccessibility::set_attribute(const NodePtr& node, std::string_view name, AxRef value,
                                          AxTimeout timeout) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  if (const AxStatus status = begin(id, Call::Write, name, timeout); status != kAxSuccess) {
    return status;
  }
  Element& e = *find(id);
  if (!e.settable.contains(name)) return kAxAttributeUnsupported;
  if (e.text && name == "AXSelectedText") {
    if (ax_value_kind(value) != static_cast<std::uint32_t>(AxValueKind::String)) {
      return kAxIllegalArgument;
    }
    const std::string text = string_of(value);
    switch (e.write.kind) {
      case WriteBehaviour::Kind::ApplyNow:
        replace_selection(e, text, false);
        break;
      case WriteBehaviour::Kind::ApplyLater:
        pending_writes_.push_back({id, text, now_ + e.write.delay});
        break;
      case WriteBehaviour::Kind::Ignore:
        break;
      case WriteBehaviour::Kind::Transform:
        replace_selection(e, e.write.transform ? e.write.transform(text) : text, false);
        break;
      case WriteBehaviour::Kind::LeaveSelected:
        replace_selection(e, text, true);
        break;
      case WriteBehaviour::Kind::TwoStep:
        if (e.selection_end > e.selection_start) {
          replace_selection(e, std::string(), false);
          pending_writes_.push_back({id, text, now_ + e.write.delay});
        } else {
          replace_selection(e, text, false);
        }
        break;
    }
    return kAxSuccess;
  }
  if (e.text && name == "AXSelectedTextRange") {
    AxRange range;
    if (!ax_value_get_range(value, &range) || range.length < 0) return kAxIllegalArgument;
    const auto start = char_index(*e.text, range.location);
    const auto end = char_index(*e.text, range.location + range.length);
    if (!start || !end) return kAxIllegalArgument;
    e.selection_start = *start;
    e.selection_end = *end;
    return kAxSuccess;
  }
  if (e.text && name == "AXValue") {
    if (ax_value_kind(value) != static_cast<std::uint32_t>(AxValueKind::String)) {
      return kAxIllegalArgument;
    }
    e.text = decode_utf8_strict(string_of(value)).value_or(std::u32string());
    e.selection_start = e.selection_end = e.text->size();
    return kAxSuccess;
  }
  auto [it, inserted] = e.attributes.try_emplace(std::string(name), ax_value_retain(value));
  if (!inserted) {
    ax_value_release(it->second);
    it->second = ax_value_retain(value);
  }
  return kAxSuccess;
}

AxStatus FakeAccessibility::action_names(const NodePtr& node, AxTimeout timeout,
                                         std::vector<std::string>& out) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  if (const AxStatus status = begin(id, Call::Action, "", timeout); status != kAxSuccess) {
    return status;
  }
  out = find(id)->actions;
  return kAxSuccess;
}

AxStatus FakeAccessibility::action_description(const NodePtr& node, std::string_view action,
                                               AxTimeout timeout, std::string& out) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  if (const AxStatus status = begin(id, Call::Action, action, timeout); status != kAxSuccess) {
    return status;
  }
  const auto& actions = find(id)->actions;
  if (std::find(actions.begin(), actions.end(), action) == actions.end()) {
    return kAxActionUnsupported;
  }
  out = std::string(action);
  return kAxSuccess;
}

AxStatus FakeAccessibility::perform_action(const NodePtr& node, std::string_view action,
                                           AxTimeout timeout) {
  std::string ignored;
  return action_description(node, action, timeout, ignored);
}

AxStatus FakeAccessibility::element_at_position(const NodePtr&, float, float, AxTimeout,
                                                NodePtr&) {
  return kAxNoValue;
}

bool FakeAccessibility::api_enabled() {
  std::lock_guard lock(mutex_);
  return api_enabled_;
}

void FakeAccessibility::set_api_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  api_enabled_ = enabled;
}

AxStatus FakeAccessibility::add_notification(const NodePtr& node, std::string_view notification,
                                             NotificationSink sink, std::uint64_t& token) {
  std::lock_guard lock(mutex_);
  const ElementId id = id_of_node(node);
  const Element* e = find(id);
  if (e == nullptr || e->gone) return kAxInvalidUIElement;
  token = next_token_++;
  subscriptions_[token] = {id, std::string(notification), std::move(sink)};
  return kAxSuccess;
}

void FakeAccessibility::remove_notification(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  subscriptions_.erase(token);
}

void FakeAccessibility::post_notification(ElementId source, const std::string& notification) {
  std::vector<NotificationSink> sinks;
  {
    std::lock_guard lock(mutex_);
    const Element* from = find(source);
    if (from == nullptr) return;
    for (const auto& [token, subscription] : subscriptions_) {
      if (subscription.notification != notification) continue;
      const Element* target = find(subscription.element);
      const bool matches = subscription.element == source ||
                           (target && target->application && target->pid == from->pid);
      if (matches) sinks.push_back(subscription.sink);
    }
  }
  for (const auto& sink : sinks) sink(std::make_shared<FakeNode>(source));
}

std::size_t FakeAccessibility::notification_count() const {
  std::lock_guard lock(mutex_);
  return subscriptions_.size();
}

}  // namespace zuv::platform
