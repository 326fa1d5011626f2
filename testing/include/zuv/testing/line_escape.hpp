// The escaping of texts on the test window's line protocol, shared by the window and its client
// so the two sides cannot disagree: "\\" for a backslash and "\n" for a line break, so a text
// always travels on one line.
#pragma once

#include <cstddef>
#include <string>

namespace zuv::testing {

inline std::string escape_line(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string unescape_line(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace zuv::testing
