#include "zuv/text/application_behavior.hpp"

#include <array>
#include <initializer_list>
#include <vector>

#include "text_scan.hpp"
#include "zuv/text/application_formatting.hpp"
#include "zuv/text/composition.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

using List = std::initializer_list<std::string_view>;

constexpr std::size_t kSafeInsertionLimit = 32000;

const List kDeveloperWords = {"terminal", "iterm",   "warp",  "wezterm",   "alacritty", "visual studio code",
                              "vscode",   "xcode",   "jetbrains", "intellij", "pycharm", "clion",
                              "rustrover", "goland", "webstorm", "rider",    "cursor",  "sublime text"};
const List kDeveloperPrograms = {"cmd",    "zed",     "code",   "idea",    "pwsh",         "codium",
                                 "devenv", "idea64",  "mintty", "vscodium", "conhost",     "powershell",
                                 "sublime_text", "sublime-text", "code-insiders", "code - insiders",
                                 // Linux terminals whose window class or program name says no "terminal"
                                 "xterm", "uxterm", "konsole", "kitty", "foot", "tilix", "urxvt", "rxvt",
                                 "terminator", "kgx"};
// Terminal emulators by identifier or name word, and by exact program name: where Control+V
// types a control character instead of pasting.
const List kTerminalWords = {"terminal", "iterm", "wezterm", "alacritty"};
const List kTerminalPrograms = {"xterm", "uxterm", "konsole", "kitty",      "foot", "tilix",
                                "urxvt", "rxvt",   "terminator", "kgx", "mintty"};
const List kEmailWords = {"outlook", "thunderbird", "superhuman", "gmail"};
const List kDocumentWords = {"microsoft word", "winword", "pages", "textedit", "notion", "obsidian",
                             "libreoffice writer"};
const List kBrowserWords = {"chrome", "chromium", "microsoft edge", "msedge", "firefox", "safari",
                            "brave",  "vivaldi",  "opera",          "arc"};
const List kBrowserSuffixes = {" - google chrome", " — google chrome", " - microsoft edge", " — microsoft edge",
                               " - mozilla firefox", " — mozilla firefox", " - firefox", " — firefox",
                               " - safari", " — safari", " - brave", " — brave", " - vivaldi", " — vivaldi",
                               " - opera", " — opera", " - arc", " — arc"};
const List kBrowserCodeNames = {"visual studio code", "github codespaces", "codespaces"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, List parts) {
  for (std::string_view part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

bool is_one_of(std::string_view text, List words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

std::string identity_text(const std::optional<std::string>& field) {
  return field ? to_lower_ascii(trim_white_space(*field)) : std::string();
}

std::string_view without_exe(std::string_view text) {
  if (text.ends_with(".exe")) text.remove_suffix(4);
  return text;
}

bool has_zed_piece(std::string_view identifier) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= identifier.size(); ++i) {
    const bool cut = i == identifier.size() ||
                     !((identifier[i] >= 'a' && identifier[i] <= 'z') || (identifier[i] >= 'A' && identifier[i] <= 'Z') ||
                       (identifier[i] >= '0' && identifier[i] <= '9'));
    if (!cut) continue;
    if (identifier.substr(start, i - start) == "zed") return true;
    start = i + 1;
  }
  return false;
}

SurfaceKind classify_browser_title(std::string_view title) {
  if (is_browser_developer_title(title)) return SurfaceKind::Developer;
  if (contains(title, "slack")) return SurfaceKind::Chat;
  if (contains_any(title, {"jira", "atlassian"})) return SurfaceKind::Tracker;
  if (contains_any(title, {"gmail", "outlook", "superhuman"})) return SurfaceKind::Email;
  if (contains_any(title, {"google docs", "docs.google.com", "microsoft word", "libreoffice writer"})) {
    return SurfaceKind::Document;
  }
  return SurfaceKind::Other;
}

// Trimmed, ASCII-lowered value of the first preference (key order) whose key equals `key`
// ignoring ASCII case.
std::optional<std::string> first_preference(const ContextSnapshot& snapshot, std::string_view key) {
  for (const auto& [k, v] : snapshot.writing_preferences) {
    if (text_scan::equals_ignore_ascii_case(k, key)) return to_lower_ascii(trim_white_space(v));
  }
  return std::nullopt;
}

// Brings every behaviour key to its lower-case spelling: the exact key's value wins, else
// the first of its case variants in key order.
void normalize_behavior_preference_keys(ContextSnapshot& copy) {
  auto& preferences = copy.writing_preferences;
  for (std::string_view key : {"tone", "structure", "conciseness", "transformation", "punctuation"}) {
    std::vector<std::string> variants;
    for (const auto& [k, v] : preferences) {
      if (text_scan::equals_ignore_ascii_case(k, key)) variants.push_back(k);
    }
    if (variants.empty()) continue;
    const auto exact = preferences.find(std::string(key));
    std::string kept = exact != preferences.end() ? exact->second : preferences.at(variants.front());
    for (const auto& variant : variants) preferences.erase(variant);
    preferences.emplace(std::string(key), std::move(kept));
  }
}

struct Defaults {
  std::string_view tone, structure, conciseness, transformation, punctuation;
};

Defaults defaults_for(SurfaceKind kind) {
  switch (kind) {
    case SurfaceKind::Chat: return {"conversational", "chat", "concise", "standard", {}};
    case SurfaceKind::Email: return {"professional", "email", "balanced", "standard", {}};
    case SurfaceKind::Tracker: return {"direct", "structured", "concise", "standard", {}};
    case SurfaceKind::Developer: return {"literal", "literal", "preserve", "minimal", "minimal"};
    case SurfaceKind::Document:
    case SurfaceKind::Other: break;
  }
  return {"neutral", "prose", "balanced", "standard", {}};
}

}  // namespace

bool is_browser_identity(std::string_view identifier, std::string_view name) {
  return contains_any(identifier, kBrowserWords) || contains_any(name, kBrowserWords);
}

bool is_terminal_identity(std::string_view identifier, std::string_view name) {
  return contains_any(identifier, kTerminalWords) || contains_any(name, kTerminalWords) ||
         is_one_of(identifier, kTerminalPrograms) || is_one_of(name, kTerminalPrograms);
}

bool is_document_identity(std::string_view identifier, std::string_view name) {
  return contains_any(identifier, kDocumentWords) || contains_any(name, kDocumentWords);
}

bool is_browser_developer_title(std::string_view title) {
  for (std::string_view suffix : kBrowserSuffixes) {
    if (title.ends_with(suffix)) {
      title.remove_suffix(suffix.size());
      break;
    }
  }
  const std::string_view rest = trim_white_space(title);
  if (contains(rest, "vscode.dev") || contains(rest, "github.dev")) return true;
  if (is_one_of(rest, kBrowserCodeNames)) return true;
  for (std::string_view name : kBrowserCodeNames) {
    if (!rest.ends_with(name)) continue;
    const std::string_view before = trim_end(rest.substr(0, rest.size() - name.size()));
    if (!before.empty() && (before.ends_with("-") || before.ends_with("—") || before.ends_with("|"))) return true;
  }
  return false;
}

SurfaceKind classify_surface(const ContextSnapshot& snapshot) {
  const std::string identifier = identity_text(snapshot.application_id);
  const std::string name = identity_text(snapshot.application_name);
  if (contains_any(identifier, kDeveloperWords) || contains_any(name, kDeveloperWords)) return SurfaceKind::Developer;
  if (is_one_of(without_exe(identifier), kDeveloperPrograms) || is_one_of(without_exe(name), kDeveloperPrograms)) {
    return SurfaceKind::Developer;
  }
  if (has_zed_piece(identifier)) return SurfaceKind::Developer;
  if (contains(identifier, "slack") || contains(name, "slack")) return SurfaceKind::Chat;
  if (contains_any(identifier, {"jira", "atlassian"}) || contains_any(name, {"jira", "atlassian"})) {
    return SurfaceKind::Tracker;
  }
  if (contains(identifier, "com.apple.mail") || name == "mail" || contains_any(identifier, kEmailWords) ||
      contains_any(name, kEmailWords)) {
    return SurfaceKind::Email;
  }
  if (is_document_identity(identifier, name)) return SurfaceKind::Document;
  if (!is_browser_identity(identifier, name)) return SurfaceKind::Other;
  return classify_browser_title(identity_text(snapshot.window_title));
}

ApplicationBehavior ApplicationBehaviorEngine::resolve(const ContextSnapshot& snapshot) {
  ApplicationBehavior behavior;
  behavior.surface = classify_surface(snapshot);
  behavior.literal = behavior.surface == SurfaceKind::Developer;
  if (const auto transformation = first_preference(snapshot, "transformation")) {
    if (*transformation == "minimal" || *transformation == "literal") behavior.literal = true;
    if (*transformation == "standard" || *transformation == "normal") behavior.literal = false;
  }
  return behavior;
}

ContextSnapshot ApplicationBehaviorEngine::contextualize(const ContextSnapshot& snapshot) {
  ContextSnapshot copy = snapshot;
  normalize_behavior_preference_keys(copy);
  const Defaults defaults = defaults_for(classify_surface(snapshot));
  insert_default(copy, "tone", defaults.tone);
  insert_default(copy, "structure", defaults.structure);
  insert_default(copy, "conciseness", defaults.conciseness);
  insert_default(copy, "transformation", defaults.transformation);
  if (!defaults.punctuation.empty()) insert_default(copy, "punctuation", defaults.punctuation);
  return copy;
}

void insert_default(ContextSnapshot& copy, std::string_view key, std::string_view value) {
  for (const auto& [k, v] : copy.writing_preferences) {
    if (text_scan::equals_ignore_ascii_case(k, key)) return;
  }
  copy.writing_preferences.emplace(std::string(key), std::string(value));
}

Result<std::string> literal_normalize(std::string_view text) {
  const std::string joined = text_scan::join_spaces(text_scan::split_white_space(text));
  if (joined.empty()) return fail(ZuvError::invalid_input(std::string(kLiteralEmpty)));
  if (scalar_count(joined) > kSafeInsertionLimit) return fail(ZuvError::invalid_input(std::string(kLiteralTooLong)));
  for (std::size_t i = 0; i < joined.size();) {
    if (text_scan::is_control(text_scan::next(joined, i))) {
      return fail(ZuvError::invalid_input(std::string(kLiteralUnsafeControl)));
    }
  }
  return joined;
}

Result<std::string> ApplicationBehaviorTransformer::transform(std::string_view text,
                                                             const ContextSnapshot& snapshot) const {
  const ContextSnapshot working = ApplicationBehaviorEngine::contextualize(snapshot);
  const ApplicationBehavior behavior = ApplicationBehaviorEngine::resolve(working);
  if (behavior.literal) return literal_normalize(text);
  const std::string composed =
      composition::IntentPreservingCompositionEngine::compile(text, working, behavior.surface != SurfaceKind::Chat);
  return engine.transform(composed, working);
}

Result<std::string> RuntimeApplicationBehaviorTransformer::transform(std::string_view text,
                                                                    const ContextSnapshot& snapshot) const {
  const ApplicationBehavior behavior = ApplicationBehaviorEngine::resolve(snapshot);
  if (behavior.surface == SurfaceKind::Developer || format_for_application) {
    auto output = inner.transform(text, snapshot);
    if (!output || !format_for_application) return output;
    return SafeApplicationFormatter::format(*output, snapshot);
  }
  const std::string composed = composition::IntentPreservingCompositionEngine::compile(text, snapshot, true);
  return inner.engine.transform(composed, snapshot);
}

}  // namespace zuv
