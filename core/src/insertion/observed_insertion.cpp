// Observed insertion and the verified paste behind its paste route.
#include "zuv/insertion/observed_insertion.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zuv/base/secret.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/paste_chord.hpp"
#include "zuv/insertion/route_budget.hpp"
#include "zuv/insertion/snapshot.hpp"

namespace zuv {

std::atomic<bool> PASTE_QUARANTINED{false};

namespace {

namespace msg = paste_messages;
using paste_clipboard::MessageResult;
using paste_clipboard::PasteLease;

ZuvError refusal(std::string_view message) { return ZuvError::platform(std::string(message)); }

MessageResult<void> stop(std::string_view message) { return std::unexpected(std::string(message)); }

// Whether the user holds a key that would turn Control+V into another shortcut. A source that
// is missing or cannot be read counts as held: nothing is sent on a guess.
bool modifiers_held() {
  const auto source = platform::modifier_source();
  if (!source) return true;
  const auto held = source->held();
  return !held || held->blocks_paste();
}

// The editor again, under the checks of the delivery's kind.
Result<AXUIElement> revalidated_editor(const SystemInsertionTarget& target, bool cleanup_delivery) {
  return cleanup_delivery ? target.validated_cleanup_paste_editor() : target.validated_paste_editor();
}

// Whether the field shows exactly `text` at the expected range with the caret right after it.
bool shows_pasted_text(const VerifiedPaste& paste) {
  auto read = paste.editor.parameterized_attribute("AXStringForRange", *paste.expected_range);
  if (!read || !*read) return false;
  auto shown = (*read)->as_string();
  if (!shown) return false;
  const bool same = *shown == paste.text;
  wipe(*shown);
  if (!same) return false;
  const auto selection = paste.editor.range_attribute("AXSelectedTextRange");
  if (!selection || !*selection) return false;
  const auto length = snapshot::utf16_length(paste.text);
  if (!length) return false;
  std::int64_t caret = 0;
  if (__builtin_add_overflow(paste.insertion_location, *length, &caret)) return false;
  return (*selection)->length == 0 && (*selection)->location == caret;
}

}  // namespace

bool standard_paste_layout() {
  const auto source = platform::keyboard_layout_source();
  return source && platform::standard_paste_layout(*source);
}

std::string clean_error(const ZuvError& error) {
  if (error.kind == ZuvError::Kind::Platform) return error.message;
  return std::string(msg::kTargetUnverifiable);
}

MessageResult<void> verified_paste(const VerifiedPaste& paste) {
  const auto editor_check = [&]() -> MessageResult<void> {
    auto editor = revalidated_editor(paste.target, paste.cleanup_delivery);
    if (!editor) return std::unexpected(clean_error(editor.error()));
    return {};
  };

  // Everything that could make the keystroke land elsewhere or paste something else, checked
  // twice: nothing has been sent yet.
  if (!standard_paste_layout()) return stop(msg::kLayout);
  if (auto checked = editor_check(); !checked) return checked;
  if (modifiers_held()) return stop(msg::kKeysStillHeld);
  if (!paste.lease.owns()) return stop(msg::kClipboardChangedBefore);
  if (!standard_paste_layout()) return stop(msg::kLayout);
  if (auto checked = editor_check(); !checked) return checked;
  if (!paste.lease.owns()) return stop(msg::kClipboardChangedBefore);
  if (modifiers_held()) return stop(msg::kModifierPressed);
  if (auto marked = paste.lease.mark_dispatched(); !marked) return marked;

  // From here on, text may reach the target.
  const bool was_dispatched = std::exchange(paste.dispatched, true);
  const bool was_delivered = std::exchange(paste.delivered, true);
  if (auto posted = paste.key_events.post_paste(paste.keys, paste.pid); !posted) {
    if (posted.error().status == platform::kKeystrokeFocusChangedStatus) {
      // Refused before anything was sent: not a dispatch. The flags are put back as they
      // were, and the withdrawn lease lets the user's clipboard be restored.
      paste.dispatched = was_dispatched;
      paste.delivered = was_delivered;
      paste.lease.withdraw();
      return stop(editor_messages::kFocusChanged);
    }
    // Part of the keystroke may have gone out: it stays a dispatch that was never confirmed.
    return stop(msg::kInsertionUnconfirmed);
  }

  for (int attempt = 0; attempt < kReadBackAttempts; ++attempt) {
    if (!paste.target.validate_paste_focus()) return stop(msg::kFocusLost);
    bool arrived = false;
    if (paste.cleanup_delivery) {
      const auto matches = paste.target.paste_matches_expected(paste.text);
      if (!matches) return stop(msg::kFocusLost);
      arrived = *matches;
    } else {
      arrived = paste.expected_range != nullptr && shows_pasted_text(paste);
    }
    if (arrived) return {};
    if (attempt == kReadBackAttempts - 1) break;
    route_pause(kPastePause);
  }
  return stop(msg::kInsertionUnconfirmed);
}

namespace {

using Delivery = std::optional<SystemInsertionReceipt>;

// The direct route: the field takes the text through accessibility. A normal delivery is
// checked against the caret captured at the start; a delayed cleanup delivery is written only
// into the field exactly as captured and confirmed by reading the whole field back, with a
// receipt where the editor allows a later targeted restore.
Result<Delivery> insert_direct(const SystemInsertionTarget& target, std::string_view text, bool cleanup_delivery,
                               bool& delivered) {
  delivered = true;
  if (!cleanup_delivery) {
    if (auto inserted = target.insert(text); !inserted) return fail(inserted.error());
    return Delivery{};
  }
  const auto restorable = target.supports_targeted_restore();
  if (!restorable) return fail(restorable.error());
  if (*restorable) {
    auto receipt = target.insert_with_receipt(text);
    if (!receipt) return fail(receipt.error());
    return Delivery{std::move(*receipt)};
  }
  if (auto inserted = target.insert_verified(text); !inserted) return fail(inserted.error());
  return Delivery{};
}

// Everything the paste route prepares before the clipboard is touched.
struct PastePlan {
  AXUIElement editor;
  std::int64_t insertion_location = 0;
  std::int32_t pid = 0;
  std::optional<AXValue> expected_range;
};

Result<PastePlan> prepare_paste(const SystemInsertionTarget& target, std::string_view text, bool cleanup_delivery) {
  if (PASTE_QUARANTINED.load()) return fail(refusal(msg::kPaused));
  if (!standard_paste_layout()) return fail(refusal(msg::kLayout));
  auto editor = revalidated_editor(target, cleanup_delivery);
  if (!editor) return fail(editor.error());

  const auto selection = editor->range_attribute("AXSelectedTextRange");
  if (!selection || !*selection) return fail(refusal(msg::kNoInsertionPoint));
  const std::int64_t location = (*selection)->location;
  const auto pid = editor->pid();
  if (!pid) return fail(refusal(msg::kAppUnavailable));

  PastePlan plan{std::move(*editor), location, *pid, std::nullopt};
  if (cleanup_delivery) return plan;

  const auto names = plan.editor.parameterized_attribute_names();
  if (!names || std::find(names->begin(), names->end(), "AXStringForRange") == names->end()) {
    return fail(refusal(msg::kCannotConfirm));
  }
  const auto probe_range = AXValue::from_range(location, 0);
  if (!probe_range) return fail(refusal(msg::kFieldUnverifiable));
  // The field must answer an empty text at the insertion point, or a read-back proves nothing.
  const auto probe = plan.editor.parameterized_attribute("AXStringForRange", *probe_range);
  if (!probe || !*probe) return fail(refusal(msg::kCannotConfirm));
  auto probed = (*probe)->as_string();
  if (!probed || !probed->empty()) {
    if (probed) wipe(*probed);
    return fail(refusal(msg::kCannotConfirm));
  }
  const auto length = snapshot::utf16_length(text);
  if (!length) return fail(refusal(msg::kVerificationUnprepared));
  plan.expected_range = AXValue::from_range(location, *length);
  if (!plan.expected_range) return fail(refusal(msg::kVerificationUnprepared));
  return plan;
}

// The keystroke that pastes in the planned editor, by its role and its application's name; none
// when neither can be read.
std::optional<platform::PasteChord> paste_chord_of(const PastePlan& plan) {
  const auto role = plan.editor.string_attribute("AXRole");
  std::string application;
  if (const auto app = AXUIElement::from_pid(plan.pid)) {
    if (auto title = app->string_attribute("AXTitle"); title && *title) application = std::move(**title);
  }
  return paste_chord_for(role && *role ? std::string_view(**role) : std::string_view(), application);
}

// Waits, at most 40 checks, for the user to let go of the modifiers, re-proving the editor on
// every check.
Result<void> wait_for_released_modifiers(const SystemInsertionTarget& target, bool cleanup_delivery) {
  for (int check = 1; check <= kModifierChecks; ++check) {
    if (auto editor = revalidated_editor(target, cleanup_delivery); !editor) return fail(editor.error());
    if (!modifiers_held()) return {};
    if (check == kModifierChecks) break;
    route_pause(kPastePause);
  }
  return fail(refusal(msg::kReleaseKeys));
}

Result<void> insert_by_paste(const SystemInsertionTarget& target, std::string_view text, bool cleanup_delivery,
                             bool& delivered) {
  auto plan = prepare_paste(target, text, cleanup_delivery);
  if (!plan) return fail(plan.error());
  if (auto released = wait_for_released_modifiers(target, cleanup_delivery); !released) return released;

  const auto chord = paste_chord_of(*plan);
  if (!chord) return fail(refusal(kNoPasteKeystroke));

  const auto events = platform::key_events();
  if (!events) return fail(refusal(msg::kPasteUnprepared));
  const auto keys = events->prepare_paste(*chord);
  if (!keys) return fail(refusal(msg::kPasteUnprepared));

  bool dispatched = false;
  bool confirmed = false;
  MessageResult<void> outcome;
  bool unexpected = false;
  try {
    outcome = paste_clipboard::with_temporary_text(text, [&](PasteLease& lease) -> MessageResult<void> {
      if (!lease.owns()) return stop(paste_clipboard::kClipboardChanged);
      const VerifiedPaste paste{target,
                                cleanup_delivery,
                                lease,
                                dispatched,
                                delivered,
                                *events,
                                *keys,
                                plan->pid,
                                text,
                                plan->expected_range ? &*plan->expected_range : nullptr,
                                plan->editor,
                                plan->insertion_location};
      if (auto pasted = verified_paste(paste); !pasted) return pasted;
      if (lease.state() != PasteLease::State::Dispatched) return stop(msg::kNoMatchingDispatch);
      lease.mark_consumed();
      confirmed = true;
      return {};
    });
  } catch (...) {
    unexpected = true;
  }

  // A keystroke that went out unconfirmed may still land: no more automatic pastes.
  if (dispatched && !confirmed) PASTE_QUARANTINED.store(true);
  if (unexpected) return fail(refusal(msg::kUnexpected));
  if (!outcome) return fail(refusal(outcome.error()));
  return {};
}

}  // namespace

Result<void> insert_pasted(const SystemInsertionTarget& target, std::string_view text, bool cleanup_delivery,
                           bool& delivered) {
  if (snapshot::is_blank(text)) return fail(ZuvError::invalid_input(std::string(snapshot_messages::kEmptyText)));
  if (cleanup_delivery) {
    if (auto unchanged = target.validate_unchanged(); !unchanged) return fail(unchanged.error());
  }
  return insert_by_paste(target, text, cleanup_delivery, delivered);
}

Result<std::optional<SystemInsertionReceipt>> insert_observed(const SystemInsertionTarget& target,
                                                              std::string_view text, bool cleanup_delivery,
                                                              bool& delivered) {
  if (snapshot::is_blank(text)) return fail(ZuvError::invalid_input(std::string(snapshot_messages::kEmptyText)));
  if (cleanup_delivery) {
    if (auto unchanged = target.validate_unchanged(); !unchanged) return fail(unchanged.error());
  }
  const auto paste = target.prefers_verified_paste();
  if (!paste) return fail(paste.error());
  const auto direct = target.supports_direct_insertion();
  if (!direct) return fail(direct.error());
  if (!*paste && *direct) return insert_direct(target, text, cleanup_delivery, delivered);
  // A paste leaves nothing a later restore could select safely: never a receipt.
  if (auto pasted = insert_by_paste(target, text, cleanup_delivery, delivered); !pasted) return fail(pasted.error());
  return Delivery{};
}

}  // namespace zuv
