// The message being composed in the focused window and to whom it goes. The composition script
// describes the focused element and the elements around it (role, title, description,
// identifier and, for recipient fields, the value); the description is judged (is the focus a
// text entry, is it a message, who are the recipients, from the focus's own label or from the
// To, Cc and Bcc fields of an e-mail); each recipient is bound, when this is unambiguous, to a
// person of the user's context graph. The result goes into the dictation's snapshot.
//
// The recipient helpers (parsing a recipient list, normalising names and addresses,
// de-duplicating, binding to a person) are pure and never fail.
//
// The script text is fixed byte for byte: on Linux the script runner recognises it by its exact
// text and answers natively with the same record stream (script_runner.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context/runtime_context.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/platform/script_runner.hpp"

namespace zuv {

// Confidences are 0 to 1000; a person is bound, and a binding used, only at this or more.
inline constexpr std::uint16_t kRecipientBindingThreshold = 850;
inline constexpr std::size_t kMaxCompositionRecipients = 16;
inline constexpr std::size_t kMaxRecipientNameChars = 256;
inline constexpr std::size_t kMaxEmailBytes = 320;
inline constexpr std::size_t kMaxCompositionFieldChars = 512;
inline constexpr std::size_t kMaxCompositionNearby = 160;

// A recipient as seen in the window.
struct ObservedRecipient {
  std::string display_name;
  std::optional<std::string> email;  // normalised
  std::uint16_t confidence = 0;
  friend bool operator==(const ObservedRecipient&, const ObservedRecipient&) = default;
};

// A person of the graph a recipient may be (candidate) or is taken to be (binding).
struct PersonCandidate {
  std::string entity_id;
  std::string canonical_name;
  std::uint16_t confidence = 0;
  friend bool operator==(const PersonCandidate&, const PersonCandidate&) = default;
};
using PersonBinding = PersonCandidate;

// White-space-separated words joined with single spaces (the context graph's rule).
using context_graph::collapse_whitespace;
// Lower-case ASCII address when the text is one (at most 320 bytes, one "@" with something
// before it, a domain holding a "." neither first nor last, no white space) once trimmed of
// white space, quotes, brackets, leading "mailto:" and trailing punctuation; else nothing.
std::optional<std::string> normalize_email(std::string_view text);
// Collapsed, without leading "@" then "#", without quotes and angle brackets at both ends,
// ASCII-lower-cased. May be empty.
std::string normalize_name(std::string_view text);
// One piece of a recipient list: "Name <address>", a bare address (its local part as the
// name), or a plain name (without leading "to:"/"To:" prefixes).
std::optional<ObservedRecipient> parse_recipient(std::string_view piece, std::uint16_t confidence);
// Cuts at line breaks, commas and semicolons outside double quotes and angle brackets.
std::vector<ObservedRecipient> parse_recipient_list(std::string_view text, std::uint16_t confidence);
// Keeps the first recipient for each address (else normalised name); drops empty names.
void deduplicate_recipients(std::vector<ObservedRecipient>& recipients);

// The highest current confidence of the entity's active, unexpired e-mail facts equal to
// `email`; nothing when none matches.
std::optional<std::uint16_t> exact_email_confidence(const context_graph::Entity& entity, std::string_view email,
                                                    std::uint64_t now_ms);
// The one live person the recipient can be, at the lower of the two confidences; nothing when
// the recipient is below 850, or no person or more than one person matches. A recipient with an
// address is matched by address only, else by canonical name and aliases.
std::optional<PersonBinding> bind_person(const ObservedRecipient& recipient, const context_graph::ContextGraph& graph,
                                         std::optional<std::string_view> application_id, std::uint64_t now_ms);

// --- the composition ------------------------------------------------------------------------

// One element as the script describes it; each field at most 512 characters.
struct CompositionUiElement {
  std::string role;
  std::string title;
  std::string description;  // the description, then a space and the role description when any
  std::string identifier;
  std::string value;        // only for recipient fields; else empty
  friend bool operator==(const CompositionUiElement&, const CompositionUiElement&) = default;
};

struct CompositionUiSnapshot {
  CompositionUiElement focus;
  std::vector<CompositionUiElement> nearby;  // at most 160, in the order printed
  friend bool operator==(const CompositionUiSnapshot&, const CompositionUiSnapshot&) = default;
};

enum class CompositionKind : std::uint8_t { DirectMessage, Channel, Email };

struct DetectedComposition {
  std::vector<ObservedRecipient> recipients;
  std::uint16_t confidence = 0;
  CompositionKind kind = CompositionKind::DirectMessage;
  friend bool operator==(const DetectedComposition&, const DetectedComposition&) = default;
};

// A recipient after binding.
struct CompositionRecipient {
  std::string display_name;  // the bound person's canonical name, else the observed name
  std::optional<std::string> email;
  std::optional<std::string> entity_id;
  std::uint16_t binding_confidence = 0;  // 0 when unbound
  friend bool operator==(const CompositionRecipient&, const CompositionRecipient&) = default;
};

// What one dictation learns of the message being composed. Lives for that dictation only.
struct LiveCompositionContext {
  std::vector<CompositionRecipient> recipients;  // at most 16
  CompositionContext composition;

  // Puts the composition into the snapshot and the bound, still-living people first among its
  // entity hints (an existing hint of the same person is raised instead), cut to 16 hints.
  void enrich_snapshot(ContextSnapshot& snapshot, const LiveRuntimeContext& context, std::uint64_t now_ms) const;

  friend bool operator==(const LiveCompositionContext&, const LiveCompositionContext&) = default;
};

// The element's title, description and identifier, each trimmed, the empty ones left out.
std::vector<std::string> element_semantic_strings(const CompositionUiElement& element);
// Those strings joined with single spaces, ASCII-lower-cased.
std::string joined_label_semantics(const CompositionUiElement& element);
// A To/Cc/Bcc/recipient field holding something: a value, or a title with an address in it.
bool is_recipient_metadata_control(const CompositionUiElement& element);

// The focus label's message patterns ("send a message to ", "message ", …).
std::optional<DetectedComposition> detect_message_composition(const CompositionUiSnapshot& snapshot, bool chat);

// Judges a UI snapshot: nothing unless the focus is a text entry and a message composition is
// found for the focused application's surface kind; recipients bound against `graph`.
std::optional<LiveCompositionContext> resolve_composition_ui_snapshot(const CompositionUiSnapshot& snapshot,
                                                                      const FocusedApplication& application,
                                                                      const context_graph::ContextGraph& graph,
                                                                      std::uint64_t now_ms);

// The record stream the script prints: records ended by character 30, six fields separated by
// character 31 (kind, role, title, description, identifier, value). Nothing without a "focus"
// record; malformed records are skipped one by one.
std::optional<CompositionUiSnapshot> parse_composition_records(std::string_view output);

// The composition script (3504 bytes).
inline constexpr std::string_view kCompositionScript =
    "\n"
    "        set US to ASCII character 31\n"
    "        set RS to ASCII character 30\n"
    "\n"
    "        on attrText(el, attrName)\n"
    "            try\n"
    "                set v to value of attribute attrName of el\n"
    "                if v is missing value then return \"\"\n"
    "                return v as text\n"
    "            on error\n"
    "                return \"\"\n"
    "            end try\n"
    "        end attrText\n"
    "\n"
    "        on recipientLabel(titleText, descriptionText, identifierText)\n"
    "            set labelWords to words of (titleText & \" \" & descriptionText & \" \" & identifierText)\n"
    "            ignoring case\n"
    "                return labelWords contains \"to\" or labelWords contains \"cc\" or labelWords contains \"bcc\" or labelWords contains \"recipient\" or labelWords contains \"recipients\"\n"
    "            end ignoring\n"
    "        end recipientLabel\n"
    "\n"
    "        on sameElement(leftElement, rightElement)\n"
    "            try\n"
    "                return leftElement is rightElement\n"
    "            on error\n"
    "                return false\n"
    "            end try\n"
    "        end sameElement\n"
    "\n"
    "        on elementRecord(kind, el, mayReadValue, US, RS)\n"
    "            set roleName to my attrText(el, \"AXRole\")\n"
    "            set subroleName to my attrText(el, \"AXSubrole\")\n"
    "            if subroleName is \"AXSecureTextField\" then return \"\"\n"
    "            set titleText to my attrText(el, \"AXTitle\")\n"
    "            set descriptionText to my attrText(el, \"AXDescription\")\n"
    "            set roleDescription to my attrText(el, \"AXRoleDescription\")\n"
    "            if roleDescription is not \"\" then set descriptionText to descriptionText & \" \" & roleDescription\n"
    "            set identifierText to my attrText(el, \"AXIdentifier\")\n"
    "            set valueText to \"\"\n"
    "            if mayReadValue and my recipientLabel(titleText, descriptionText, identifierText) then\n"
    "                set valueText to my attrText(el, \"AXValue\")\n"
    "            end if\n"
    "            return kind & US & roleName & US & titleText & US & descriptionText & US & identifierText & US & valueText & RS\n"
    "        end elementRecord\n"
    "\n"
    "        tell application \"System Events\"\n"
    "            set p to first application process whose frontmost is true\n"
    "            try\n"
    "                set focusedElement to value of attribute \"AXFocusedUIElement\" of p\n"
    "            on error\n"
    "                return \"\"\n"
    "            end try\n"
    "            set outputText to my elementRecord(\"focus\", focusedElement, false, US, RS)\n"
    "            set currentElement to focusedElement\n"
    "            repeat with depth from 1 to 6\n"
    "                try\n"
    "                    set currentElement to value of attribute \"AXParent\" of currentElement\n"
    "                on error\n"
    "                    exit repeat\n"
    "                end try\n"
    "                try\n"
    "                    set childrenList to UI elements of currentElement\n"
    "                    set childCount to count of childrenList\n"
    "                    if childCount > 32 then set childCount to 32\n"
    "                    repeat with childIndex from 1 to childCount\n"
    "                        set childElement to item childIndex of childrenList\n"
    "                        if not my sameElement(childElement, focusedElement) then\n"
    "                            set roleName to my attrText(childElement, \"AXRole\")\n"
    "                            set mayReadValue to roleName is \"AXTextField\" or roleName is \"AXComboBox\"\n"
    "                            set outputText to outputText & my elementRecord(\"near\", childElement, mayReadValue, US, RS)\n"
    "                        end if\n"
    "                    end repeat\n"
    "                end try\n"
    "            end repeat\n"
    "        end tell\n"
    "        return outputText\n"
    "    ";

// "{}": the runner's own text of why it could not start (or that it ran out of time).
inline constexpr std::string_view kCompositionStartFailed = "could not query macOS composition metadata: {}";

class CompositionContextProvider {
 public:
  virtual ~CompositionContextProvider() = default;
  // `enabled` false: nothing, and nothing run. A run that cannot start, or that exceeds the
  // runner's time limit: Platform kCompositionStartFailed. A non-zero exit status, no focus
  // record or no message composition: nothing. Only `context.graph` is read.
  virtual Result<std::optional<LiveCompositionContext>> composition_context(bool enabled,
                                                                           const FocusedApplication& application,
                                                                           const LiveRuntimeContext& context,
                                                                           std::uint64_t now_ms) const = 0;
};

// Holds no state: each call runs the script anew.
class SystemCompositionContextProvider final : public CompositionContextProvider {
 public:
  SystemCompositionContextProvider();
  explicit SystemCompositionContextProvider(platform::ScriptRunner& runner) : runner_(&runner) {}

  Result<std::optional<LiveCompositionContext>> composition_context(bool enabled, const FocusedApplication& application,
                                                                   const LiveRuntimeContext& context,
                                                                   std::uint64_t now_ms) const override;

 private:
  platform::ScriptRunner* runner_;
};

}  // namespace zuv
