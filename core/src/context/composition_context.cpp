#include "zuv/context/composition_context.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "composition_text.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/context/evidence.hpp"
#include "zuv/text/application_behavior.hpp"

namespace zuv {

namespace cg = context_graph;

namespace {

constexpr char kUnitSeparator = '\x1f';
constexpr char kRecordSeparator = '\x1e';
// A label pattern counts only near the start of the label: later it is prose, not a target.
constexpr std::size_t kPatternMaxOffset = 25;
constexpr std::size_t kMaxEmailCollected = 15;

void zero_fill(CompositionUiElement& element) {
  for (std::string* field : {&element.role, &element.title, &element.description, &element.identifier, &element.value}) {
    wipe(*field);
  }
}

bool is_text_entry(std::string_view role) {
  const std::string r = to_lower_ascii(trim_white_space(role));
  for (std::string_view part : {"textarea", "text area", "textfield", "text field", "controltype.edit", "document",
                                "webarea", "web area"}) {
    if (r.find(part) != std::string::npos) return true;
  }
  return r == "edit";
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool title_holds_address(std::string_view title) {
  return contains(title, "@") || (contains(title, "<") && contains(title, ">"));
}

bool is_candidate_trim(char32_t c) {
  return is_white_space(c) || c == U'"' || c == U'\'' || c == U'-' || c == U':' || c == U'\u2013' || c == U'\u2014';
}

struct LabelPattern {
  std::string_view text;
  std::uint16_t plain_confidence;
  bool plain_needs_chat;
};
constexpr std::array<LabelPattern, 4> kLabelPatterns = {{
    {"send a message to ", 970, false},
    {"send message to ", 970, false},
    {"message to ", 960, false},
    {"message ", 950, true},
}};

std::optional<DetectedComposition> detect_in_label(std::string_view text, bool chat) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  const std::string s = collapse_whitespace(trimmed);
  const std::string lowered = to_lower_ascii(s);  // same bytes as s but for ASCII letters
  for (const LabelPattern& pattern : kLabelPatterns) {
    const std::size_t at = lowered.find(pattern.text);
    if (at == std::string::npos || at >= kPatternMaxOffset) continue;
    const std::string_view candidate = trim_scalars(std::string_view(s).substr(at + pattern.text.size()), is_candidate_trim);
    if (candidate.empty() || scalar_count(candidate) > kMaxRecipientNameChars) continue;
    if (candidate.front() == '#') return DetectedComposition{{}, 980, CompositionKind::Channel};
    std::uint16_t confidence = 980;
    if (candidate.front() != '@') {
      if (pattern.plain_needs_chat && !chat) continue;
      confidence = pattern.plain_confidence;
    }
    std::string_view name = trim_white_space(candidate);
    while (!name.empty() && (name.front() == '@' || name.front() == '#')) name.remove_prefix(1);
    name = trim_white_space(name);
    return DetectedComposition{{ObservedRecipient{std::string(name), std::nullopt, confidence}}, confidence,
                               CompositionKind::DirectMessage};
  }
  return std::nullopt;
}

std::optional<DetectedComposition> detect_email(const CompositionUiSnapshot& snapshot) {
  const std::string focus_label = joined_label_semantics(snapshot.focus);
  bool message_body = false;
  for (std::string_view part : {"message body", "email body", "mail body", "compose body", "messagebody"}) {
    message_body = message_body || contains(focus_label, part);
  }
  const bool recipient_fields = std::any_of(snapshot.nearby.begin(), snapshot.nearby.end(), is_recipient_metadata_control);
  const bool subject_field = std::any_of(snapshot.nearby.begin(), snapshot.nearby.end(), [](const auto& element) {
    return contains(joined_label_semantics(element), "subject");
  });
  if (!message_body && !(recipient_fields && subject_field)) return std::nullopt;

  std::vector<ObservedRecipient> recipients;
  for (const CompositionUiElement& element : snapshot.nearby) {
    std::vector<ObservedRecipient> found;
    if (is_recipient_metadata_control(element)) {
      const bool has_value = !trim_white_space(element.value).empty();
      found = parse_recipient_list(has_value ? element.value : element.title, 970);
    } else {
      const std::string role = to_lower_ascii(element.role);
      const bool address_control = contains(role, "button") || contains(role, "listitem") || contains(role, "list item");
      if (address_control && title_holds_address(element.title)) found = parse_recipient_list(element.title, 940);
    }
    for (auto& recipient : found) recipients.push_back(std::move(recipient));
    if (recipients.size() > kMaxEmailCollected) break;
  }
  deduplicate_recipients(recipients);
  if (recipients.size() > kMaxCompositionRecipients) recipients.resize(kMaxCompositionRecipients);
  const std::uint16_t confidence = message_body ? (recipient_fields ? 980 : 920) : 880;
  return DetectedComposition{std::move(recipients), confidence, CompositionKind::Email};
}

// Fields 2 to 6 of a record, each cut to its first 512 characters.
CompositionUiElement element_of(const std::vector<std::string_view>& fields) {
  const auto cut = [](std::string_view field) { return first_scalars(field, kMaxCompositionFieldChars); };
  return CompositionUiElement{cut(fields[1]), cut(fields[2]), cut(fields[3]), cut(fields[4]), cut(fields[5])};
}

}  // namespace

std::vector<std::string> element_semantic_strings(const CompositionUiElement& element) {
  std::vector<std::string> out;
  for (const std::string* field : {&element.title, &element.description, &element.identifier}) {
    const std::string_view trimmed = trim_white_space(*field);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::string joined_label_semantics(const CompositionUiElement& element) {
  std::string joined;
  for (const std::string& part : element_semantic_strings(element)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += part;
  }
  return to_lower_ascii(joined);
}

bool is_recipient_metadata_control(const CompositionUiElement& element) {
  const std::string label = joined_label_semantics(element);
  bool labelled = false;
  std::size_t i = 0;
  while (i < label.size() && !labelled) {
    while (i < label.size() && !std::isalnum(static_cast<unsigned char>(label[i]))) ++i;
    std::size_t end = i;
    while (end < label.size() && std::isalnum(static_cast<unsigned char>(label[end]))) ++end;
    const std::string_view word = std::string_view(label).substr(i, end - i);
    labelled = word == "to" || word == "recipient" || word == "recipients" || word == "cc" || word == "bcc";
    i = end;
  }
  if (!labelled) return false;
  return !trim_white_space(element.value).empty() || title_holds_address(element.title);
}

std::optional<DetectedComposition> detect_message_composition(const CompositionUiSnapshot& snapshot, bool chat) {
  for (const std::string* text : {&snapshot.focus.title, &snapshot.focus.description, &snapshot.focus.identifier}) {
    if (auto found = detect_in_label(*text, chat)) return found;
  }
  return std::nullopt;
}

std::optional<LiveCompositionContext> resolve_composition_ui_snapshot(const CompositionUiSnapshot& snapshot,
                                                                      const FocusedApplication& application,
                                                                      const cg::ContextGraph& graph,
                                                                      std::uint64_t now_ms) {
  if (!is_text_entry(snapshot.focus.role)) return std::nullopt;
  ContextSnapshot identity;
  identity.application_id = application.bundle_id;
  identity.application_name = application.app_name;
  identity.window_title = application.window_title;
  const SurfaceKind surface = ApplicationBehaviorEngine::resolve(identity).surface;

  std::optional<DetectedComposition> detected;
  if (surface == SurfaceKind::Chat) {
    detected = detect_message_composition(snapshot, true);
    if (!detected) detected = detect_message_composition(snapshot, false);
  } else if (surface == SurfaceKind::Email) {
    detected = detect_email(snapshot);
    if (!detected) detected = detect_message_composition(snapshot, false);
  } else {
    detected = detect_message_composition(snapshot, false);
  }
  if (!detected || detected->confidence < kRecipientBindingThreshold) return std::nullopt;

  LiveCompositionContext out;
  const std::optional<std::string_view> application_id =
      application.bundle_id ? std::optional<std::string_view>(*application.bundle_id) : std::nullopt;
  const std::size_t count = std::min(detected->recipients.size(), kMaxCompositionRecipients);
  for (std::size_t i = 0; i < count; ++i) {
    const ObservedRecipient& observed = detected->recipients[i];
    CompositionRecipient recipient{observed.display_name, observed.email, std::nullopt, 0};
    if (auto binding = bind_person(observed, graph, application_id, now_ms)) {
      recipient.display_name = std::move(binding->canonical_name);
      recipient.entity_id = std::move(binding->entity_id);
      recipient.binding_confidence = binding->confidence;
    }
    out.recipients.push_back(std::move(recipient));
  }

  CompositionContext& composition = out.composition;
  composition.is_message_composition = true;
  if (out.recipients.size() == 1) {
    const CompositionRecipient& only = out.recipients.front();
    std::string name = first_scalars(collapse_whitespace(only.display_name), kMaxRecipientNameChars);
    if (!name.empty()) composition.recipient_name = std::move(name);
    composition.recipient_entity_id = only.entity_id;
    composition.recipient_confidence = only.binding_confidence;
    if (detected->kind == CompositionKind::DirectMessage && only.binding_confidence >= kRecipientBindingThreshold &&
        only.entity_id) {
      composition.direct_recipient_confidence = only.binding_confidence;
    }
  }
  return out;
}

std::optional<CompositionUiSnapshot> parse_composition_records(std::string_view output) {
  std::optional<CompositionUiElement> focus;
  std::vector<CompositionUiElement> nearby;
  std::size_t start = 0;
  while (start <= output.size()) {
    const std::size_t end = std::min(output.find(kRecordSeparator, start), output.size());
    std::string_view piece = output.substr(start, end - start);
    start = end + 1;
    while (!piece.empty() && (piece.front() == '\r' || piece.front() == '\n')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n')) piece.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t field_start = 0;
    while (true) {
      const std::size_t field_end = piece.find(kUnitSeparator, field_start);
      fields.push_back(piece.substr(field_start, field_end == std::string_view::npos ? std::string_view::npos
                                                                                      : field_end - field_start));
      if (field_end == std::string_view::npos) break;
      field_start = field_end + 1;
    }
    if (fields.size() < 6) continue;
    if (fields[0] == "near") {
      if (nearby.size() < kMaxCompositionNearby) nearby.push_back(element_of(fields));
    } else if (fields[0] == "focus") {
      if (!focus) focus = element_of(fields);
    }
  }
  if (!focus) {
    for (auto& element : nearby) zero_fill(element);
    return std::nullopt;
  }
  return CompositionUiSnapshot{std::move(*focus), std::move(nearby)};
}

void LiveCompositionContext::enrich_snapshot(ContextSnapshot& snapshot, const LiveRuntimeContext& context,
                                             std::uint64_t now_ms) const {
  snapshot.composition = composition;
  std::vector<ContextEntityHint> added;
  for (const CompositionRecipient& recipient : recipients) {
    if (recipient.binding_confidence < kRecipientBindingThreshold || !recipient.entity_id) continue;
    const auto found = context.graph.entities.find(*recipient.entity_id);
    if (found == context.graph.entities.end()) continue;
    const cg::Entity& entity = found->second;
    if (entity.entity_type != cg::EntityType::Person || !entity_alive(entity, now_ms)) continue;
    const auto existing = std::find_if(snapshot.entity_hints.begin(), snapshot.entity_hints.end(),
                                       [&](const ContextEntityHint& hint) { return hint.id == entity.id; });
    if (existing != snapshot.entity_hints.end()) {
      existing->confidence = std::max(existing->confidence, recipient.binding_confidence);
      continue;
    }
    const bool made = std::any_of(added.begin(), added.end(), [&](const auto& hint) { return hint.id == entity.id; });
    if (!made) added.push_back(ContextEntityHint{entity.id, entity.canonical_name, "person", recipient.binding_confidence});
  }
  if (added.empty()) return;
  added.insert(added.end(), snapshot.entity_hints.begin(), snapshot.entity_hints.end());
  if (added.size() > kMaxCompositionRecipients) added.resize(kMaxCompositionRecipients);
  snapshot.entity_hints = std::move(added);
}

SystemCompositionContextProvider::SystemCompositionContextProvider() : runner_(&system_script_runner()) {}

Result<std::optional<LiveCompositionContext>> SystemCompositionContextProvider::composition_context(
    bool enabled, const FocusedApplication& application, const LiveRuntimeContext& context,
    std::uint64_t now_ms) const {
  if (!enabled) return std::optional<LiveCompositionContext>{};
  auto ran = runner_->run(kCompositionScript);
  if (!ran) return fail(ZuvError::platform(fill_message(kCompositionStartFailed, ran.error().message)));
  if (ran->exit_status != 0) return std::optional<LiveCompositionContext>{};
  std::string text = decode_script_output(ran->standard_output);
  wipe(ran->standard_output);
  auto snapshot = parse_composition_records(text);
  wipe(text);
  if (!snapshot) return std::optional<LiveCompositionContext>{};
  auto out = resolve_composition_ui_snapshot(*snapshot, application, context.graph, now_ms);
  zero_fill(snapshot->focus);
  for (auto& element : snapshot->nearby) zero_fill(element);
  return out;
}

}  // namespace zuv
