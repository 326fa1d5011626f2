// Explicit layouts for an issue tracker and an e-mail client. Both only move white space and
// change letter case — no word is added, removed or reordered — so the surface-content guard
// of the formatter can accept their output. Without their pattern they return the text
// unchanged. They work on bytes: the label and greeting boundaries are the five ASCII white-
// space bytes (space, tab, line feed, form feed, carriage return).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuv::application_formatting {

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

}  // namespace zuv::application_formatting
