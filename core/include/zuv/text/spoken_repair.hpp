// Spoken self-correction of a quantity: "could you print three, actually four copies of this
// report" becomes "could you print four copies of this report?". The repair is deliberately
// narrow — English request sentences, four cues ("no", "actually", "sorry", "I mean"), whole
// numbers 0 to 999 and a closed list of objects — and a sentence is either repaired as a whole
// or left exactly as it was. Nothing here fails.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::spoken_repair {

// Byte offsets into the input, `end` exclusive.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RepairCue { No, Actually, Sorry, IMean };

// One correction found in the input.
struct QuantityRepair {
  ByteRange withdrawn;  // the withdrawn quantity, without its last token's , . ! or ?
  ByteRange cue_span;   // the cue's tokens, including a comma written as a token of its own
  ByteRange retained;   // the quantity that replaces it, without its last token's , . ! or ?
  ByteRange removed;    // withdrawn.start to retained.start: what the repair deletes
  RepairCue cue = RepairCue::No;

  friend bool operator==(const QuantityRepair&, const QuantityRepair&) = default;
};

// The result of one call. It borrows the input: keep the input alive while using `source` or
// `text()`.
struct QuantityRepairOutcome {
  std::vector<QuantityRepair> repairs;  // in text order; `removed` ranges never overlap
  std::string_view source;              // the input
  std::optional<std::string> repaired;  // engaged exactly when `repairs` is not empty

  // The repaired text, or the input itself (not a copy) when nothing was repaired.
  std::string_view text() const { return repaired ? std::string_view(*repaired) : source; }
};

// Finds and applies the spoken quantity corrections of `transcript`. No term of
// `protected_terms` (compared trimmed, ignoring ASCII case) is ever taken as the withdrawn or
// the retained quantity. `punctuate` allows a "?" after a repaired polite request that has no
// final mark. Never fails: a text over 128,000 bytes, with a character outside the accepted
// set, with ill-formed UTF-8 or in reported speech comes back unchanged with no repairs.
QuantityRepairOutcome resolve_quantity_repairs_with_punctuation(std::string_view transcript,
                                                                std::span<const std::string_view> protected_terms,
                                                                bool punctuate);

}  // namespace zuv::spoken_repair
