// The parts of a text that must reach the application exactly as dictated: code spans between
// backticks, and prose words that look like addresses, paths, identifiers, numbers or names
// with inner capitals. The pipeline delivers a stage's output only when every literal of its
// input is still there, in order and byte for byte.
#pragma once

#include <string_view>
#include <vector>

namespace zuv::literal_safety {

// The literals of a text in text order, as views into it. An unclosed code span runs to the
// end of the text. Never fails; an empty list when there is none.
std::vector<std::string_view> literals(std::string_view text);

// Appends the literal words of a stretch of prose (text outside code spans) to `out`.
void prose_literals(std::string_view stretch, std::vector<std::string_view>& out);

}  // namespace zuv::literal_safety
