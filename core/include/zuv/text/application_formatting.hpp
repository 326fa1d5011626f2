// The final, safe shape of a dictation for the application that has the focus: an explicit
// layout for e-mail and issue trackers, one closing mark for a sentence that lacks it (placed
// after its last non-white-space character), and a guard that the result still carries
// exactly the words and characters of its input. The formatter never changes, adds or
// removes a word; whenever its result fails the guard or would be unsafe to insert, the input
// comes back unchanged.
//
// The explicit layouts only move white space and change letter case — no word is added,
// removed or reordered — so the guard can accept their output. Without their pattern they
// return the text unchanged. They work on bytes: the label and greeting boundaries are the
// five ASCII white-space bytes (space, tab, line feed, form feed, carriage return).
//
// Writing preferences are looked up here by the first key in key order that equals the wanted
// key ignoring ASCII case, its value trimmed of white space and lower-cased in ASCII.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/text/application_behavior.hpp"
#include "zuv/context/context.hpp"
#include "zuv/base/error.hpp"

namespace zuv {

inline constexpr std::string_view kFormattingInputEmpty = "application formatting input is empty";
inline constexpr std::string_view kFormattingInputTooLong =
    "application formatting input exceeds the safe insertion limit";
inline constexpr std::string_view kFormattingInputUnsafeControl =
    "application formatting input contains unsafe control characters";

struct SafeApplicationFormatter {
  // The formatted text, or the input unchanged when the surface is literal or the result
  // fails the guard. InvalidInput kFormattingInputEmpty (blank), kFormattingInputTooLong
  // (over 32000 characters) or kFormattingInputUnsafeControl (a control character other than
  // the line feed), checked in that order.
  static Result<std::string> format(std::string_view text, const ContextSnapshot& snapshot);

  // The surface kind that steers the formatter.
  static SurfaceKind profile(const ContextSnapshot& snapshot);

  // The text with one full stop added when it is a short, plain English declarative clause
  // dictated into the program's own window ("com.zuv.desktop"); otherwise unchanged. Reads the
  // snapshot as given (no surface defaults). Never fails.
  static std::string complete_in_app_prose(std::string_view text, const ContextSnapshot& snapshot);
};

namespace application_formatting {

// A spoken issue section label: the form searched for in the ASCII-lowered text and the
// canonical spelling that replaces it (the same length in bytes).
struct SectionLabel {
  std::string_view match;
  std::string_view canonical;
};

// The section labels in scanning order (the order matters: equal start positions keep the
// earlier label, and the closing mark of a tracker text scans them in this order).
inline constexpr std::array<SectionLabel, 12> kSectionLabels = {{
    {"summary:", "Summary:"},
    {"title:", "Title:"},
    {"description:", "Description:"},
    {"steps:", "Steps:"},
    {"steps to reproduce:", "Steps to reproduce:"},
    {"expected:", "Expected:"},
    {"actual:", "Actual:"},
    {"impact:", "Impact:"},
    {"priority:", "Priority:"},
    {"environment:", "Environment:"},
    {"acceptance criteria:", "Acceptance criteria:"},
    {"definition of done:", "Definition of done:"},
}};

// The maximal runs of token characters — alphabetic or numeric, "'", "-", "_" or U+2019 —
// each character replaced by its full lower-case mapping. "Don't re-run it_now!" gives
// "don't", "re-run", "it_now".
std::vector<std::string> lexical_tokens(std::string_view text);

// Each spoken section label ("summary:", "steps to reproduce:", … — only when standing between
// white space or the text's ends) starts its own line in its canonical spelling ("Summary:").
// White space before a label collapses to one line feed; the first label gets no line break
// and loses the white space in front of it. Never fails.
std::string format_explicit_jira_sections(std::string_view text);

// "hi john, can you send it" becomes "hi john," + blank line + "Can you send it": a greeting
// of one to three words opening with "hi", "hello" or "dear" and ending at a comma within
// byte 96 gets its own paragraph, and the body's first word is capitalised when it is a plain
// ASCII lower-case word ("iPhone", "x86", "snake_case" keep their spelling). Never fails.
std::string format_explicit_email_greeting(std::string_view text);

// The looked-up value of a writing preference; nullopt when no key matches.
std::optional<std::string> writing_preference(const ContextSnapshot& snapshot, std::string_view key);

// False when the "punctuation" preference is "raw", "off", "preserve", "minimal" or "literal".
bool punctuation_allows_completion(const ContextSnapshot& snapshot);

// The two word tests of the closing mark, on lower-cased lexical tokens.
bool is_strong_question_request(std::span<const std::string> tokens);
bool starts_with_ambiguous_question_auxiliary(std::span<const std::string> tokens);

// True when the candidate has the reference's lexical tokens and differs from it only in
// white space, or by one "." or "?" added after a final letter, digit or apostrophe.
bool preserves_surface_content(std::string_view reference, std::string_view candidate);

// The text without any Unicode white-space character.
std::string without_whitespace(std::string_view text);

}  // namespace application_formatting
}  // namespace zuv
