// What kind of surface a dictation goes to, whether its words pass through literally, and the
// behaviour preferences the later text stages read ("tone", "structure", "conciseness",
// "transformation", "punctuation"), brought to one letter case and given per-surface defaults.
// Classification works on the snapshot's application identifier, name and window title,
// trimmed and lower-cased in ASCII; nothing of it fails. The two behaviour transformers shape
// a transcript for the surface: literal surfaces get the words as spoken, prose goes through
// composition and the contextual rewrite, optionally followed by the safe formatter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zuv/context/context.hpp"
#include "zuv/base/error.hpp"
#include "zuv/text/rewrite.hpp"

namespace zuv {

enum class SurfaceKind : std::uint8_t {
  Chat = 0,       // team chat
  Email = 1,      // mail applications and web mail
  Tracker = 2,    // issue trackers
  Document = 3,   // word processors and note editors
  Developer = 4,  // terminals, code editors and browser-based code editors
  Other = 5,      // everything else, browsers included
};

struct ApplicationBehavior {
  bool literal = false;  // keep the words as spoken
  SurfaceKind surface = SurfaceKind::Other;

  friend bool operator==(const ApplicationBehavior&, const ApplicationBehavior&) = default;
};

inline constexpr std::string_view kLiteralEmpty = "transcript is empty after minimal normalization";
inline constexpr std::string_view kLiteralTooLong = "minimally transformed transcript exceeds the safe insertion limit";
inline constexpr std::string_view kLiteralUnsafeControl =
    "minimally transformed transcript contains unsafe control characters";

// The surface kind by fixed lists of identifiers, names and (for browsers) window titles; an
// empty identity is Other.
SurfaceKind classify_surface(const ContextSnapshot& snapshot);

// Both take the trimmed, ASCII-lowered identifier and name; the title test the lowered title.
bool is_browser_identity(std::string_view identifier, std::string_view name);
bool is_document_identity(std::string_view identifier, std::string_view name);
// A terminal emulator, by the same lower-cased texts (a window class, an application name).
bool is_terminal_identity(std::string_view identifier, std::string_view name);
bool is_browser_developer_title(std::string_view title);

struct ApplicationBehaviorEngine {
  // The surface kind and the literal flag: literal for Developer unless the first
  // "transformation" preference (key ASCII case ignored, in key order) says "standard" or
  // "normal"; any other surface becomes literal with "minimal" or "literal".
  static ApplicationBehavior resolve(const ContextSnapshot& snapshot);

  // A copy whose behaviour preference keys are brought to their lower-case spelling (the
  // exact key's value wins, else the first in key order) and whose missing behaviour
  // preferences get the defaults of the snapshot's surface kind.
  static ContextSnapshot contextualize(const ContextSnapshot& snapshot);
};

// Adds key → value unless a key equal to `key` ignoring ASCII case is already present.
void insert_default(ContextSnapshot& copy, std::string_view key, std::string_view value);

// The words as spoken, joined by single spaces. InvalidInput kLiteralEmpty, kLiteralTooLong
// (over 32000 characters) or kLiteralUnsafeControl (U+0000–U+001F, U+007F–U+009F), checked in
// that order.
Result<std::string> literal_normalize(std::string_view text);

// Literal surfaces: `literal_normalize`. Otherwise composition (recipient rewrite only on Chat)
// and the engine's rewrite, both with the contextualised snapshot. Errors of these stages are
// returned unchanged.
struct ApplicationBehaviorTransformer {
  rewrite::ContextualRewriteEngine engine;

  Result<std::string> transform(std::string_view text, const ContextSnapshot& snapshot) const;
};

// The form the local pipeline uses. On Developer surfaces or with `format_for_application`,
// the inner transformer, then (with formatting) SafeApplicationFormatter::format. Otherwise a
// shorter path: composition without recipient rewrite and the engine's rewrite, with the
// snapshot as given (no preference folding or defaults).
struct RuntimeApplicationBehaviorTransformer {
  bool format_for_application = false;
  ApplicationBehaviorTransformer inner;

  Result<std::string> transform(std::string_view text, const ContextSnapshot& snapshot) const;
};

}  // namespace zuv
