// The immediate direct insertion of a dictation into its target, and the injector that inserts
// saved words into whatever field has the focus now.
#include <algorithm>
#include <string>

#include "zuv/base/secret.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/snapshot.hpp"
#include "zuv/insertion/target_capture.hpp"

namespace zuv {

namespace {

namespace msg = snapshot_messages;

ZuvError refusal(std::string_view message) { return ZuvError::platform(std::string(message)); }

// Whether the field shows `text` at `range`; the text read back is wiped.
bool reads_back(const AXUIElement& element, const AXValue& range, std::string_view text) {
  auto read = element.parameterized_attribute("AXStringForRange", range);
  if (!read || !*read) return false;
  auto shown = (*read)->as_string();
  if (!shown) return false;
  const bool same = *shown == text;
  wipe(*shown);
  return same;
}

}  // namespace

Result<void> SystemInsertionTarget::insert(std::string_view text) const {
  if (snapshot::is_blank(text)) return fail(ZuvError::invalid_input(std::string(msg::kEmptyText)));
  if (auto focus = validate_macos_focus(*this); !focus) return fail(focus.error());
  std::optional<AXRange> current;
  if (auto range = element.range_attribute("AXSelectedTextRange"); range && *range) {
    current = **range;
  }
  // Nothing is written unless the caret is still where the dictation started.
  if (selection && (!current || current->location != selection->location ||
                    current->length != selection->length)) {
    return fail(refusal(msg::kCaretMoved));
  }
  if (auto settable = element.is_attribute_settable("AXSelectedText"); !settable || !*settable) {
    return fail(refusal(msg::kNotInsertable));
  }
  if (!element.set_string_attribute("AXSelectedText", text)) {
    return fail(refusal(msg::kWriteFailed));
  }

  // Read back where the text should now stand, when the field can say so; otherwise the write
  // counts as done.
  if (!current || current->location < 0) return {};
  auto names = element.parameterized_attribute_names();
  if (!names || std::find(names->begin(), names->end(), "AXStringForRange") == names->end()) {
    return {};
  }
  const auto length = snapshot::utf16_length(text);
  if (!length) return {};
  const auto range = AXValue::from_range(current->location, *length);
  if (!range) return {};
  for (int read = 1; read <= kConfirmationReads; ++read) {
    if (reads_back(element, *range, text)) return {};
    if (read < kConfirmationReads) route_pause(kConfirmationPause);
  }
  // The text may be there all the same: the message tells the user to look before copying.
  return fail(refusal(msg::kDeliveryUnconfirmed));
}

Result<void> SystemTextInjector::insert(std::string_view text) {
  if (snapshot::is_blank(text)) return fail(ZuvError::invalid_input(std::string(msg::kEmptyText)));
  auto target = capture_dictation_target(false);
  if (!target) return fail(target.error());
  if (!*target) return fail(refusal(editor_messages::kOwnField));
  return (*target)->insert(text);
}

}  // namespace zuv
